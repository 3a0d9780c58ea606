// TEMPORARY: least form of the video-player library (libSceAvPlayer); see the header.
#include "core/libraries/avplayer/avplayer.h"

namespace Libraries::AvPlayer {

void RegisterLib(Core::Loader::SymbolsResolver*) {}

}  // namespace Libraries::AvPlayer
