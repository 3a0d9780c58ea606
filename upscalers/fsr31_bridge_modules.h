// The tables of built-in compute modules, searched by module file name. The library that defines them is linked
// separately, so that tests can link placeholder modules in their place.
#pragma once

#include <span>

#include "upscalers/fsr31_bridge.h"

namespace Fsr31Bridge {

extern const std::span<const BridgeEmbeddedModule> kEmbeddedUpscalerModules;
extern const std::span<const BridgeEmbeddedModule> kEmbeddedFramegenModules;

}  // namespace Fsr31Bridge
