// TEMPORARY: least form of the in-game menu and overlay (see the header).
#include "gpu/interim/zeltor_overlay.h"

#include <mutex>
#include <utility>

namespace ZeltorOverlay {

namespace {
std::mutex choice_mutex;
ChoiceRecord last_choice;
}  // namespace

void BeginChoice(std::string title, std::vector<std::string> items, std::vector<ZeltorPng::Image> images,
                 int initial) {
    std::lock_guard lock(choice_mutex);
    ++last_choice.begun;
    last_choice.title = std::move(title);
    last_choice.items = std::move(items);
    last_choice.images = std::move(images);
    last_choice.initial = initial;
}

int PollChoice() {
    return -2;
}

ChoiceRecord LastChoice() {
    std::lock_guard lock(choice_mutex);
    return last_choice;
}

bool CapturesInput() {
    return false;
}

bool HandleEvent(const SDL_Event&) {
    return false;
}

void OpenQuickMenu() {}

void SetFovCell(float*) {}

void SetShakeCell(int32_t*) {}

void SetTextEntry(bool, std::string_view, std::string_view) {}

void UpdateTextInput(SDL_Window*) {}

}  // namespace ZeltorOverlay
