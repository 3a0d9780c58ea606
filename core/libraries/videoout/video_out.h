// The console's video-out library (libSceVideoOut) on the GPU side.
// TEMPORARY: least form until the library is built: RegisterLib registers no symbols and creates no video-out driver.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::VideoOut {

// Registers the library's entry points into the GPU-side symbol registry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Used by the GPU driver library's submit-and-flip.
// Arms a one-shot handler of the flip interrupt that queues the flip when the command stream's flip marker raises it.
std::int32_t sceVideoOutSubmitEopFlip(std::int32_t handle, std::uint32_t buf_id, std::uint32_t mode, std::int64_t flip_arg,
                                      void** unk);
// Stores the address of the port's 16 buffer labels; 16 on success.
std::int32_t sceVideoOutGetBufferLabelAddress(std::int32_t handle, std::uintptr_t* label_addr);

}  // namespace Libraries::VideoOut
