// The instructions the fast filters use, chosen once when a filter is set up.
#pragma once

// plain: portable C only; sse2: the x86-64 baseline; avx2 and avx512 (its
// F, BW, VL, DQ and VNNI parts): picked at run time. Each set includes the ones
// before it.
enum class InstructionSet { plain, sse2, avx2, avx512 };

// AVX2 with the operating system's support for its registers.
bool processorHasAvx2();
// AVX-512 F, BW, VL, DQ and VNNI, likewise.
bool processorHasAvx512();

// The best set this processor runs: AVX-512 or AVX2 where it can, else SSE2
// on x86, else plain.
InstructionSet bestInstructionSet();

// The set asked for if this processor runs it, else the best one below it.
InstructionSet usableInstructionSet(InstructionSet wanted);

const char *instructionSetName(InstructionSet set);
