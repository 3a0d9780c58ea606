// TEMPORARY: least form of the GPU driver library (libSceGnmDriver); see the header.
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

void RegisterLib(Core::Loader::SymbolsResolver*) {}

}  // namespace Libraries::GnmDriver
