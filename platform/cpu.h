// Processor identification: the CPUID instruction, behind one function so that callers can be fed other processors.
#pragma once

#include <cpuid.h>
#include <cstdint>

namespace platform {

struct cpuid_result {
    uint32_t eax, ebx, ecx, edx;
};

// A CPUID query: leaf, subleaf.
using cpuid_function = cpuid_result (*)(uint32_t leaf, uint32_t subleaf);

inline cpuid_result cpuid(uint32_t leaf, uint32_t subleaf) {
    cpuid_result r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

}  // namespace platform
