/*
 * Asks the processor at run time which vector extensions it has and lowers a requested instruction
 * set to one it can run, so callers can pick matching code.
 */
#include "filters/instruction_sets.h"

bool processorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // Also reached from static initialisers, maybe before the library's own.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processorHasAvx512()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // One missing AVX-512 subset rejects the whole level.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

InstructionSet bestInstructionSet()
{
    return usableInstructionSet(InstructionSet::avx512);
}

InstructionSet usableInstructionSet(InstructionSet wanted)
{
#if defined(__x86_64__) || defined(__i386__)
    // The two tests cascade: avx512 on a processor with neither extension becomes avx2 here, then
    // sse2 below. Requests for plain or sse2 pass through unchanged.
    if (wanted == InstructionSet::avx512 && !processorHasAvx512())
        wanted = InstructionSet::avx2;
    if (wanted == InstructionSet::avx2 && !processorHasAvx2())
        return InstructionSet::sse2;
    return wanted;
#else
    (void)wanted;
    return InstructionSet::plain;
#endif
}

const char *instructionSetName(InstructionSet set)
{
    switch (set) {
    case InstructionSet::plain:
        return "plain";
    case InstructionSet::sse2:
        return "sse2";
    case InstructionSet::avx2:
        return "avx2";
    case InstructionSet::avx512:
        return "avx512";
    }
    // Reached only for a value outside the four cases.
    return "?";
}
