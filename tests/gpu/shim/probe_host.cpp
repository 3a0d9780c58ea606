// The zeltor program with a small GPU-side probe library registered in the GPU layer's symbol registry before
// start-up, as the GPU-side console libraries register theirs. It serves "zeltor_gpu_probe", which no runtime
// module serves, and a decoy "strlen", which the runtime serves itself: a guest bound through this program must
// reach the first and never the second.
#include <cstdint>

#include "core/loader/symbols_resolver.h"
#include "runtime/startup.h"

namespace {

uint64_t Probe(uint64_t a, uint64_t b) {
    return a * 1000 + b;
}

uint64_t DecoyStrlen(const char*) {
    return 999999;
}

}  // namespace

int main(int argc, char** argv) {
    Core::Loader::SymbolsResolver probe;
    probe.AddSymbol(ZELTOR_PROBE_NID, "libZeltorGpuTest", "libZeltorGpuTest", Core::Loader::SymbolType::Function,
                    reinterpret_cast<const void*>(&Probe));
    probe.AddSymbol("j4ViWNHEgww", "libc", "libc", Core::Loader::SymbolType::Function,
                    reinterpret_cast<const void*>(&DecoyStrlen));
    return runtime_main(argc, argv);
}
