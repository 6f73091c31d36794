// The instructions the fast filters use beyond the baseline the project is
// built for, chosen at run time.
#pragma once

enum class InstructionSet { baseline, avx2 };

// AVX2 with the operating system's support for its registers.
bool processorHasAvx2();

// The set the filters use: the best available by default; tests switch it
// to compare both. Asking for AVX2 without it gives the baseline.
InstructionSet activeInstructionSet();
void setInstructionSet(InstructionSet set);
