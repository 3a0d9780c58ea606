// What the GPU layer knows of the running game, filled once during start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

class ElfInfo {
public:
    // The process-wide record, created on first use.
    static ElfInfo& Instance();

    // Called once by start-up before any reader runs.
    void Fill(std::string_view game_serial, std::string_view title, std::string_view app_version,
              uint32_t sdk_version, uint32_t psf_attributes);

    bool IsFilled() const { return filled; }
    // Each is a failed assertion before Fill.
    std::string_view Title() const;
    std::string_view GameSerial() const;
    std::string_view AppVer() const;
    uint32_t CompiledSdkVer() const;
    uint32_t PSFAttributes() const;

    // Kept for the parts that expect them; this system leaves them empty.
    std::vector<std::string> splash_paths;
    std::filesystem::path game_folder;

private:
    bool filled = false;
    std::string game_serial;
    std::string title;
    std::string app_version;
    uint32_t sdk_version = 0;
    uint32_t psf_attributes = 0;
};

}  // namespace Common
