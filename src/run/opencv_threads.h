// OpenCV's own parallel loops (its blur) on threads the tool starts up front.
#pragma once

#include <string>

// Routes OpenCV's parallel loops to `threads` threads of our own (0: every
// hardware thread; 1: the calling thread), started now. OpenCV's built-in
// pool would start its threads in the middle of a frame and end the process
// when it cannot. Empty, or the reason the threads cannot be had. Call it
// before any other use of OpenCV.
std::string runOpenCvOnOwnThreads(int threads);
