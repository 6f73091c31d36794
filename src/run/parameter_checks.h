// The rules a run's parameters must meet before anything is allocated.
#pragma once

struct RunParameters;

// Prints every violated rule to standard error, naming the value and the
// rule; true when the run may go on.
bool validateRunParameters(const RunParameters &run);
