// The modal choice list of the save-data dialog (items with optional pictures, driven only by its own key and pad
// handling) and the display of the window's text entry.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "overlay/zeltor_overlay.h"
#include "overlay/overlay_state.h"

namespace ZeltorOverlay {

using namespace Detail;

namespace {

// All under imgui_mutex.
std::string choice_title;
// Row i of the list is entry i here, in choice_pictures and in choice_textures.
std::vector<std::string> choice_items;
// Pictures waiting to become textures: BeginChoice fills this and UpdateChoiceTextures empties it.
std::vector<ZeltorPng::Image> choice_pictures;
// nullptr marks an item without a usable picture. The list is empty until UpdateChoiceTextures has
// run for the current choice.
std::vector<ImTextureData*> choice_textures;
// Textures no row refers to any more, kept until AdvanceRetired reports them gone.
std::vector<ImTextureData*> choice_retired;
int choice_index = 0;
// -1 while a choice is open, -2 when it was cancelled, otherwise the index of the accepted item.
// Atomic because PollChoice reads it without the mutex.
std::atomic<int> choice_result{-1};
ChoiceRecord last_choice;
std::string text_entry_prompt;
std::string text_entry_text;

constexpr ImVec4 kTitleColor(0.85f, 0.72f, 0.45f, 1.0f);

// A picture with a size and the pixels for it (anything else shows as no picture).
bool Usable(const ZeltorPng::Image& picture) {
    // The limit of 16384 also keeps the sizes within an int: 16384 x 16384 x 4 bytes is
    // 1,073,741,824. The product is taken in size_t, so it cannot wrap before the comparison.
    return picture.width > 0 && picture.height > 0 && picture.width <= 16384 && picture.height <= 16384 &&
           picture.pixels.size() >= size_t{picture.width} * picture.height * 4;
}

// The one place that hands our own textures to ImGui (the user-texture calls are internal to ImGui 1.92).
ImTextureData* CreateUserTexture(const ZeltorPng::Image& picture) {
    // Paired with the IM_DELETE in FreeUserTexture, so the object has to come from ImGui's
    // allocator.
    ImTextureData* texture = IM_NEW(ImTextureData)();
    texture->Create(ImTextureFormat_RGBA32, static_cast<int>(picture.width), static_cast<int>(picture.height));
    // Create has allocated width x height x 4 bytes. Usable must have accepted the picture, or
    // this would read past the end of its pixels.
    std::memcpy(texture->GetPixels(), picture.pixels.data(), static_cast<size_t>(texture->GetSizeInBytes()));
    texture->UseColors = true;
    ImGui::RegisterUserTexture(texture);
    return texture;
}

void FreeUserTexture(ImTextureData* texture) {
    ImGui::UnregisterUserTexture(texture);
    IM_DELETE(texture);
}

// ImGui counts unused frames and raises the destroy request only for its font atlases; a user texture asked to be
// destroyed gets the same treatment here, so that the back end frees it once no frame in flight can still read it.
// True when the texture is gone.
bool AdvanceRetired(ImTextureData* texture) {
    // Two states need no more waiting: the back end has destroyed its copy, or it never made one
    // because the texture was retired before its first upload.
    if (texture->Status == ImTextureStatus_Destroyed ||
        (texture->Status == ImTextureStatus_WantCreate && texture->BackendUserData == nullptr)) {
        FreeUserTexture(texture);
        return true;
    }
    // The request is made once, and the count starts from zero there, so UnusedFrames measures the
    // time since the request and not any earlier use.
    if (texture->Status != ImTextureStatus_WantDestroy) {
        texture->SetStatus(ImTextureStatus_WantDestroy);
        texture->UnusedFrames = 0;
    }
    ++texture->UnusedFrames;
    return false;
}

// Ends the choice with imgui_mutex held. With three items and index 2, accepting gives 2 and
// cancelling gives -2; accepting an empty list also gives -2, since there is no item to name.
void Answer(bool accept) {
    const int n = static_cast<int>(choice_items.size());
    choice_result = accept && n > 0 ? choice_index : -2;
    choice_active = false;
    RetireChoiceTextures();
}

}  // namespace

// Replaces any choice still open. The arguments are recorded for LastChoice before anything else,
// so even a request that cannot be shown is recorded.
void BeginChoice(std::string title, std::vector<std::string> items, std::vector<ZeltorPng::Image> images,
                 int initial) {
    std::lock_guard lock(imgui_mutex);
    ++last_choice.begun;
    last_choice.title = title;
    last_choice.items = items;
    last_choice.images = images;
    last_choice.initial = initial;
    // Without an overlay nobody could answer, so the result is a cancel at once and a caller that
    // polls does not wait for ever.
    if (!initialized) {
        choice_result = -2;
        return;
    }
    // Has to come before the new pictures are stored, because it clears choice_pictures as well as
    // the old textures.
    RetireChoiceTextures();
    choice_pictures = std::move(images);
    // Gives each item a picture slot: missing ones become empty images and surplus ones are
    // dropped. It needs the size of items, so it stands before the move below.
    choice_pictures.resize(items.size());
    choice_title = std::move(title);
    choice_items = std::move(items);
    // An initial index outside the list, or any index for an empty list, becomes 0.
    choice_index = initial >= 0 && initial < static_cast<int>(choice_items.size()) ? initial : 0;
    choice_result = -1;
    choice_active = true;
}

ChoiceRecord LastChoice() {
    std::lock_guard lock(imgui_mutex);
    return last_choice;
}

// Takes no lock, so polling never waits for a frame being drawn. Reading does not reset the
// answer; it stays until the next BeginChoice.
int PollChoice() {
    return choice_result.load();
}

void SetTextEntry(bool active, std::string_view prompt, std::string_view text) {
    std::lock_guard lock(imgui_mutex);
    text_entry_prompt = prompt;
    text_entry_text = text;
    text_entry_active = active;
}

// Called by HandleEvent with imgui_mutex held. True means the event is used up; keys and buttons
// without a meaning here are swallowed too, which makes the list modal. Repeated key-down events
// are not filtered, so a held arrow key keeps moving.
bool Detail::HandleChoiceEvent(const SDL_Event& event) {
    int move = 0;
    bool accept = false;
    bool cancel = false;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
        switch (event.key.key) {
        case SDLK_W:
        case SDLK_UP:
            move = -1;
            break;
        case SDLK_S:
        case SDLK_DOWN:
            move = 1;
            break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER:
            accept = true;
            break;
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE:
            cancel = true;
            break;
        default:
            break;
        }
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        switch (event.gbutton.button) {
        case SDL_GAMEPAD_BUTTON_DPAD_UP:
            move = -1;
            break;
        case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
            move = 1;
            break;
        case SDL_GAMEPAD_BUTTON_SOUTH:
            accept = true;
            break;
        case SDL_GAMEPAD_BUTTON_EAST:
            cancel = true;
            break;
        default:
            break;
        }
        break;
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        return true;
    default:
        return false;
    }
    const int n = static_cast<int>(choice_items.size());
    // Adding n keeps the left side of % from going negative. With four items, up from 0 gives (0 -
    // 1 + 4) % 4 = 3, and down from 3 gives (3 + 1 + 4) % 4 = 0.
    if (move != 0 && n > 0)
        choice_index = (choice_index + move + n) % n;
    if (accept || cancel)
        Answer(accept);
    return true;
}

void Detail::UpdateChoiceTextures() {
    if (!choice_pictures.empty()) {
        // This overwrites the pointers without freeing them, which relies on BeginChoice having
        // retired the previous textures.
        choice_textures.assign(choice_pictures.size(), nullptr);
        for (size_t i = 0; i < choice_pictures.size(); ++i)
            if (Usable(choice_pictures[i]))
                choice_textures[i] = CreateUserTexture(choice_pictures[i]);
        // Emptied so that the textures are made once for each choice and not again on the next
        // call.
        choice_pictures.clear();
    }
    // AdvanceRetired runs once for each retired texture per call, which is what its frame count
    // relies on.
    std::erase_if(choice_retired, AdvanceRetired);
    choice_retiring = !choice_retired.empty();
}

void Detail::RetireChoiceTextures() {
    for (ImTextureData* texture : choice_textures)
        if (texture != nullptr) {
            // The current frame may still draw the texture, so it is only marked and queued here;
            // the freeing is left to AdvanceRetired.
            texture->WantDestroyNextFrame = true;
            choice_retired.push_back(texture);
        }
    choice_textures.clear();
    choice_pictures.clear();
    choice_retiring = !choice_retired.empty();
}

void Detail::ChoiceWindow() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // On a 1920 x 1080 viewport the width stays between 691 and 1536 pixels and the height is at
    // most 864; a longer list scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.36f * viewport->Size.x, 0.0f),
                                        ImVec2(0.8f * viewport->Size.x, 0.8f * viewport->Size.y));
    ImGui::SetNextWindowBgAlpha(0.94f);
    // The list scrolls to its highlighted item, so it keeps its scrolling (the info flags forbid it).
    if (ImGui::Begin("##choice", nullptr, InfoWindowFlags() & ~ImGuiWindowFlags_NoScrollbar)) {
        ImGui::TextColored(kTitleColor, "%s", choice_title.c_str());
        ImGui::Separator();
        const bool has_pictures =
            std::any_of(choice_textures.begin(), choice_textures.end(), [](ImTextureData* t) { return t != nullptr; });
        const ImVec2 picture(228.0f * base_scale, 128.0f * base_scale);
        for (size_t i = 0; i < choice_items.size(); ++i) {
            const bool highlighted = static_cast<int>(i) == choice_index;
            ImTextureData* texture = i < choice_textures.size() ? choice_textures[i] : nullptr;
            // The group turns picture and text into one item, so that the rectangle read further
            // down covers the whole row.
            ImGui::BeginGroup();
            if (texture != nullptr) {
                ImGui::Image(texture->GetTexRef(), picture, ImVec2(0, 0), ImVec2(1, 1));
                ImGui::SameLine();
            } else if (has_pictures) {
                // Takes the room of the missing picture, so that all texts start at the same
                // column.
                ImGui::Dummy(picture);
                ImGui::SameLine();
            }
            if (highlighted)
                ImGui::TextColored(ImVec4(1.0f, 0.9f, 0.55f, 1.0f), "> %s", choice_items[i].c_str());
            else
                ImGui::Text("  %s", choice_items[i].c_str());
            ImGui::EndGroup();
            if (highlighted) {
                if (has_pictures) {
                    const float d = 3.0f * base_scale;
                    const ImVec2 min = ImGui::GetItemRectMin();
                    const ImVec2 max = ImGui::GetItemRectMax();
                    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - d, min.y - d), ImVec2(max.x + d, max.y + d),
                                                        IM_COL32(255, 230, 140, 255), 0.0f, 0,
                                                        2.0f * base_scale);
                }
                // Runs in every frame and centres the row just drawn, so the list follows
                // choice_index without any scroll state of its own.
                ImGui::SetScrollHereY(0.5f);
            }
        }
        ImGui::Separator();
        ImGui::TextDisabled(
            "%s", PadText("Up/Down or D-pad: choose   Enter or Cross (A): OK   Esc or Circle (B): cancel",
                          "Up/Down or D-pad: choose   Enter or A: OK   Esc or B: cancel",
                          "Up/Down or D-pad: choose   Enter or B: OK   Esc or A: cancel"));
    }
    // ImGui wants End after each Begin, also when Begin returned false.
    ImGui::End();
}

// Only draws what SetTextEntry stored last; the typing itself is not handled here.
void Detail::TextEntryWindow() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.42f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.32f * viewport->Size.x, 0.0f), ImVec2(0.8f * viewport->Size.x, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.92f);
    if (ImGui::Begin("##text_entry", nullptr, InfoWindowFlags())) {
        ImGui::TextColored(kTitleColor, "%s", text_entry_prompt.c_str());
        ImGui::Separator();
        // A null font keeps the current one and changes only its size, here to 1.4 times the base.
        ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 1.4f);
        // The underscore stands in for a text cursor at the end.
        ImGui::Text("%s_", text_entry_text.c_str());
        ImGui::PopFont();
        ImGui::Separator();
        ImGui::TextDisabled("Keyboard: type, Backspace to erase, Enter = OK, Esc = cancel");
        ImGui::TextDisabled("%s", PadText("Controller: Cross (A) = OK, Circle (B) = cancel",
                                          "Controller: A = OK, B = cancel", "Controller: B = OK, A = cancel"));
    }
    ImGui::End();
}

}  // namespace ZeltorOverlay
