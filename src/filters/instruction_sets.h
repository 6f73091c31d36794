// The instructions the fast filters use, chosen once when a filter is set up.
#pragma once

// plain: portable C only; sse2: the x86-64 baseline; avx2: picked at run time.
enum class InstructionSet { plain, sse2, avx2 };

// AVX2 with the operating system's support for its registers.
bool processorHasAvx2();

// The best set this processor runs: AVX2 where it can, else SSE2 on x86,
// else plain.
InstructionSet bestInstructionSet();

// The set asked for if this processor runs it, else the best one below it.
InstructionSet usableInstructionSet(InstructionSet wanted);

const char *instructionSetName(InstructionSet set);
