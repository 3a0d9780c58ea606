// TEMPORARY: the least form of what the bridge and the window use of the in-game menu and overlay, until that
// subsystem exists. There is no menu: nothing takes input, a choice list is cancelled as soon as it opens, and the
// game's field-of-view and camera-shake cells are left alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/zeltor_png.h"

struct SDL_Window;
union SDL_Event;

namespace ZeltorOverlay {

// Opens a modal choice list. The least form keeps what it was given (LastChoice) and cancels it at once.
void BeginChoice(std::string title, std::vector<std::string> items, std::vector<ZeltorPng::Image> images,
                 int initial);
// -1 while a list is open, the picked index, another negative value when cancelled. The least form: -2.
int PollChoice();

// What the last BeginChoice received; `begun` counts the calls.
struct ChoiceRecord {
    uint64_t begun = 0;
    std::string title;
    std::vector<std::string> items;
    std::vector<ZeltorPng::Image> images;
    int initial = 0;
};
ChoiceRecord LastChoice();

// The menu never takes keyboard, mouse or gamepad input, and consumes no event.
bool CapturesInput();
bool HandleEvent(const SDL_Event& event);
void OpenQuickMenu();

void SetFovCell(float* cell);
void SetShakeCell(int32_t* cell);

void SetTextEntry(bool active, std::string_view title, std::string_view text);
void UpdateTextInput(SDL_Window* window);

}  // namespace ZeltorOverlay
