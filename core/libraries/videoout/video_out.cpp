// TEMPORARY: least form of the video-out library (libSceVideoOut); see the header.
#include "core/libraries/videoout/video_out.h"

namespace Libraries::VideoOut {

void RegisterLib(Core::Loader::SymbolsResolver*) {}

}  // namespace Libraries::VideoOut
