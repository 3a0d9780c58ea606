/*
 * Keeps one process-wide record of the running game's identity. Fill stores the values and then
 * sets a flag, which the getters assert before they return anything.
 */
#include "common/elf_info.h"

#include "common/assert.h"

namespace Common {

ElfInfo& ElfInfo::Instance() {
    static ElfInfo instance;
    return instance;
}

void ElfInfo::Fill(std::string_view game_serial_, std::string_view title_, std::string_view app_version_,
                   uint32_t sdk_version_, uint32_t psf_attributes_) {
    // The string members take copies, so the caller's buffers may go away after this call.
    game_serial = game_serial_;
    title = title_;
    app_version = app_version_;
    sdk_version = sdk_version_;
    psf_attributes = psf_attributes_;
    filled = true;
}

std::string_view ElfInfo::Title() const {
    ASSERT(filled);
    return title;
}

std::string_view ElfInfo::GameSerial() const {
    ASSERT(filled);
    return game_serial;
}

std::string_view ElfInfo::AppVer() const {
    ASSERT(filled);
    return app_version;
}

uint32_t ElfInfo::CompiledSdkVer() const {
    ASSERT(filled);
    return sdk_version;
}

uint32_t ElfInfo::PSFAttributes() const {
    ASSERT(filled);
    return psf_attributes;
}

}  // namespace Common
