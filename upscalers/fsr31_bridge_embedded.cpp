// The compute modules built into the program for the upscaler passes and the frame-generation passes. They would
// be builds of the effect library's own shaders, which this program does not include, so both tables are empty and
// every lookup answers that there is no such module.
#include "upscalers/fsr31_bridge_modules.h"

namespace Fsr31Bridge {

const std::span<const BridgeEmbeddedModule> kEmbeddedUpscalerModules{};
const std::span<const BridgeEmbeddedModule> kEmbeddedFramegenModules{};

}  // namespace Fsr31Bridge
