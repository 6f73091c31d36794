#include "filters/instruction_sets.h"

#include <atomic>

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

namespace {

std::atomic<InstructionSet> chosen{processorHasAvx2() ? InstructionSet::avx2 : InstructionSet::baseline};

} // namespace

InstructionSet activeInstructionSet()
{
    return chosen.load();
}

void setInstructionSet(InstructionSet set)
{
    chosen.store(set == InstructionSet::avx2 && !processorHasAvx2() ? InstructionSet::baseline : set);
}
