// TEMPORARY: least form of the PNG decoder (see the header).
#include "gpu/interim/zeltor_overlay.h"

namespace ZeltorPng {

bool LoadRgba(const std::string&, Image& image) {
    image = Image{};
    return false;
}

}  // namespace ZeltorPng
