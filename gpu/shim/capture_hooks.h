// Graphics-debugger capture and screenshot requests. There is no graphics-debugger integration: the capture hooks do
// nothing. Screenshot requests are counted until the presenter takes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace VideoCore {

void LoadRenderDoc();
void StartCapture();
void EndCapture();
void TriggerCapture();
void SetOutputDir(const std::filesystem::path& path, const std::string& prefix);
bool IsRenderDocLoaded();

// A kind other than 0 asks for one more screenshot (the in-game menu asks with kind 1).
void RequestScreenshot(int kind);
// The requests so far, and none left afterwards (one atomic exchange).
uint32_t ConsumeScreenshotRequests();
uint32_t ConsumeGameOnlyScreenshotRequests();
// Screenshots with the overlays drawn are never taken: always 0.
uint32_t ConsumeWithOverlaysScreenshotRequests();

}  // namespace VideoCore
