/*
 * Turns game calls, source reports and the controller thread's polling into playback states, and
 * hands the resulting events to the game. The source lock guards the lifetime of the one media
 * source, the state lock covers each write of the current and previous state, and the outbox lock
 * guards the queued announcements; where they nest, they are taken in that order. A state change
 * only queues its event, and DeliverEvents sends it once the other locks are released, so the
 * game's callback may call back into the player. AddSource queues work for the controller, which
 * finds the streams and moves to Ready; with automatic start, the Ready event itself leads to
 * Start.
 */
#include "core/libraries/avplayer/avplayer_state.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/logging/log.h"
#include "common/thread.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* log_class = "Lib.AvPlayer";

// The event that announces a state, when it has one.
bool StateEvent(AvState state, AvPlayerEvents& event) {
    // `event` stays unwritten when the result is false, so a caller must test the result first.
    // EndOfFile has no event here: the game hears of it as StateStop, from UpdateEndOfFileState.
    switch (state) {
    case AvState::Ready: event = AvPlayerEvents::StateReady; return true;
    case AvState::Play: event = AvPlayerEvents::StatePlay; return true;
    case AvState::Stop: event = AvPlayerEvents::StateStop; return true;
    case AvState::Pause: event = AvPlayerEvents::StatePause; return true;
    case AvState::Buffering: event = AvPlayerEvents::StateBuffering; return true;
    default: return false;
    }
}

}  // namespace

// The table is indexed by the numeric value of the state, so its order must follow AvState:
// Starting is 13 and finds names[13]. A value of 15 or more gives an empty string instead of
// reading past the table.
const char* StateName(AvState state) {
    static constexpr std::array<const char*, 15> names{
        "Unknown", "Initial",   "AddingSource", "Ready", "Play",      "Stop",     "EndOfFile", "Pause",
        "C0x08",   "Jump",      "TrickMode",    "C0x0B", "Buffering", "Starting", "Error"};
    const auto index = uint32_t(state);
    return index < names.size() ? names[index] : "";
}

const char* EventName(AvPlayerEvents event) {
    switch (event) {
    case AvPlayerEvents::StateStop: return "StateStop";
    case AvPlayerEvents::StateReady: return "StateReady";
    case AvPlayerEvents::StatePlay: return "StatePlay";
    case AvPlayerEvents::StatePause: return "StatePause";
    case AvPlayerEvents::StateBuffering: return "StateBuffering";
    case AvPlayerEvents::TimedTextDelivery: return "TimedTextDelivery";
    case AvPlayerEvents::WarningId: return "WarningId";
    case AvPlayerEvents::Encryption: return "Encryption";
    case AvPlayerEvents::DrmError: return "DrmError";
    }
    return "";
}

// The game's listener is kept in event_replacement, while the copy in init_data gets one of the
// two static callbacks with this object as its handle. EmitEvent therefore always goes through the
// player first. The controller thread starts last because it uses the members set up before it.
AvPlayerState::AvPlayerState(const AvPlayerInitData& data, AvPlayerSource::ClockSource clock_, CheckHook check_hook_)
    : clock(clock_), check_hook(std::move(check_hook_)), init_data(data), event_replacement(data.event_replacement) {
    // Without a callback the game could not hear of Ready and answer it with Start, so the player
    // starts by itself. With a callback, only an auto_start of exactly 1 does this.
    const bool auto_play = !event_replacement.event_callback || data.auto_start == 1;
    init_data.event_replacement = {this, auto_play ? &AutoPlayEventCallback : &DefaultEventCallback};
    // Copies four bytes whatever they hold; the fifth byte of the array stays zero and ends the
    // string for the strlen in AutoPlayEventCallback.
    if (data.default_language) std::memcpy(default_language, data.default_language, 4);
    SetStateDirect(AvState::Initial);
    StartControllerThread();
}

// The source goes first, under the exclusive lock, so running pulls finish and its reports still
// find a living state object. Join then waits for the controller, except when the controller
// itself runs this destructor: there Thread::Join detaches, as a thread cannot wait for its own
// end.
AvPlayerState::~AvPlayerState() {
    {
        std::unique_lock lock(source_mutex);
        up_source.reset();
    }
    if (controller_thread.Joinable()) {
        controller_thread.RequestStop();
        controller_thread.Join();
    }
    event_queue.Clear();
}

void AvPlayerState::DestroyFromController(std::function<void()> destroy) {
    destroy_from_controller = std::move(destroy);
    // Ends the loop in DeliverEvents after the callback that is now running, so events still
    // queued are not sent for a player the game has closed.
    closing = true;
}

// ---- Events ----

void AvPlayerState::EmitEvent(AvPlayerEvents event, void* event_data) {
    LOG_INFO(log_class, "Sending event to the game: id = {}", EventName(event));
    init_data.event_replacement.event_callback(init_data.event_replacement.object_ptr, int32_t(event), 0,
                                               event_data);
}

void AvPlayerState::OnPlaybackStateChanged(AvState state) {
    AvPlayerEvents event;
    if (StateEvent(state, event)) Announce(event);
}

void AvPlayerState::Announce(AvPlayerEvents event, uint32_t warning) {
    std::lock_guard lock(outbox_mutex);
    outbox.push_back({event, warning});
}

// A nested or parallel call finds `delivering` set and returns at once. Its events are not lost:
// the running loop tests the outbox again under the lock before it clears the flag. A game call
// such as Stop can thus return before its event has been sent.
void AvPlayerState::DeliverEvents() {
    std::unique_lock lock(outbox_mutex);
    if (delivering) return;
    delivering = true;
    while (!outbox.empty() && !closing) {
        // A copy, since pop_front destroys the element and the callback gets the address of
        // `warning`. That address is valid only until the callback returns.
        Announcement next = outbox.front();
        outbox.pop_front();
        lock.unlock();
        EmitEvent(next.event, next.event == AvPlayerEvents::WarningId ? &next.warning : nullptr);
        lock.lock();
    }
    delivering = false;
}

// Passes the event on to the game's own listener with a source id of 0. Without a game callback
// the event ends here.
void AVPLAYER_ABI AvPlayerState::DefaultEventCallback(void* handle, int32_t event_id, int32_t,
                                                      void* event_data) {
    auto* self = static_cast<AvPlayerState*>(handle);
    const AvPlayerEventListener& game = self->event_replacement;
    if (game.event_callback) game.event_callback(game.object_ptr, event_id, 0, event_data);
}

// Answers Ready by choosing streams and starting, and does not pass Ready on to the game; other
// events go to DefaultEventCallback. It runs inside DeliverEvents, so the events queued by Start
// or Stop below are sent by that outer loop after this returns.
void AVPLAYER_ABI AvPlayerState::AutoPlayEventCallback(void* handle, int32_t event_id, int32_t source_id,
                                                       void* event_data) {
    auto* self = static_cast<AvPlayerState*>(handle);
    if (AvPlayerEvents(event_id) != AvPlayerEvents::StateReady) {
        DefaultEventCallback(handle, event_id, source_id, event_data);
        return;
    }
    const int32_t count = self->GetStreamCount();
    if (count <= 0) {
        self->Stop();
        return;
    }
    std::array<std::optional<uint32_t>, 3> chosen;  // video, audio, timed text
    const std::string_view wanted(self->default_language, std::strlen(self->default_language));
    for (int32_t i = 0; i < count; ++i) {
        AvPlayerStreamInfo info{};
        if (!self->GetStreamInfo(uint32_t(i), info)) {
            self->Stop();
            return;
        }
        // `chosen` has slots for types 0 to 2 only, so a higher type must not reach the indexing
        // below.
        if (info.type > 2) continue;
        const uint8_t* code = info.type == 2 ? info.details : info.details + 12;
        // The code may fill all four bytes without a closing zero, so the length is capped at 4.
        const std::string_view language(reinterpret_cast<const char*>(code), strnlen(reinterpret_cast<const char*>(code), 4));
        // The first stream of a type is the fallback, and a later one replaces it only when its
        // language matches. With "eng" wanted and audio streams 1 "jpn", 2 "eng" and 3 "eng", the
        // choice goes from 1 to 2 to 3: the last match wins.
        if (!chosen[info.type] || (!wanted.empty() && wanted == language)) chosen[info.type] = uint32_t(i);
    }
    {
        // The lock must end before Start, which takes the same mutex exclusively and would wait
        // forever on this thread's own shared hold.
        std::shared_lock lock(self->source_mutex);
        if (self->up_source)
            for (const std::optional<uint32_t>& stream : chosen)
                if (stream) self->up_source->EnableStream(*stream);
    }
    self->Start();
}

// ---- State changes ----

bool AvPlayerState::IsStateTransitionValid(AvState from, AvState to) {
    using enum AvState;
    const auto any_of = [from](std::initializer_list<AvState> states) {
        for (AvState s : states)
            if (s == from) return true;
        return false;
    };
    // Only these five targets have forbidden origins; the rest, such as Ready, Stop or Error, can
    // be entered from anywhere. Play is refused from Stop, which is why Start passes through
    // Starting.
    switch (to) {
    case Play: return !any_of({Stop, EndOfFile, Error});
    case Pause: return !any_of({Stop, EndOfFile, Starting, Error});
    case Jump: return !any_of({Stop, EndOfFile, TrickMode, Starting, Error});
    case TrickMode: return !any_of({Stop, EndOfFile, Jump, Starting, Error});
    // A pause that began in Buffering resumes to Buffering.
    case Buffering: return !any_of({Stop, EndOfFile, Starting, Error});
    default: return true;
    }
}

bool AvPlayerState::SetState(AvState state, bool announce) {
    std::lock_guard lock(state_mutex);
    return SetStateLocked(state, announce);
}

bool AvPlayerState::SetStateFrom(AvState from, AvState state) {
    std::lock_guard lock(state_mutex);
    return current_state == from && SetStateLocked(state, true);
}

// A refused change leaves both states as they were and announces nothing. Queuing the event under
// the state lock keeps the events in the same order as the changes.
bool AvPlayerState::SetStateLocked(AvState state, bool announce) {
    if (!IsStateTransitionValid(current_state, state)) {
        LOG_ERROR(log_class, "Invalid state transition: {} -> {}", StateName(current_state), StateName(state));
        return false;
    }
    previous_state.store(current_state);
    current_state.store(state);
    if (announce) OnPlaybackStateChanged(state);
    return true;
}

// Skips the transition check, for changes that must not be refused, such as Error or EndOfFile. It
// is silent unless `announce` is set.
void AvPlayerState::SetStateDirect(AvState state, bool announce) {
    std::lock_guard lock(state_mutex);
    previous_state.store(current_state);
    current_state.store(state);
    if (announce) OnPlaybackStateChanged(state);
}

// ---- Operations of the game ----

void AvPlayerState::PostInit(const AvPlayerPostInitData& data) {
    post_init_data = data;
}

void AvPlayerState::SetAvSyncMode(AvPlayerAvSyncMode mode) {
    sync_mode = mode;
}

bool AvPlayerState::AddSource(std::string_view path) {
    if (path.empty()) {
        LOG_ERROR(log_class, "File path is empty.");
        return false;
    }
    {
        std::unique_lock lock(source_mutex);
        if (up_source) {
            LOG_ERROR(log_class, "Only one source is supported.");
            return false;
        }
        // The source stays local until Init succeeds. After a failure up_source is still null, so
        // a later AddSource is not turned away by the check above.
        auto source = std::make_unique<AvPlayerSource>(*this, clock);
        if (!source->Init(init_data, path)) {
            SetStateDirect(AvState::Error);
            return false;
        }
        up_source = std::move(source);
    }
    AddSourceEvent();
    return true;
}

void AvPlayerState::AddSourceEvent() {
    // The state is set before the push because the controller may handle the event at once; in the
    // other order AddingSource could overwrite its Ready.
    SetStateDirect(AvState::AddingSource);
    event_queue.Push({AvEventType::SourceAdded, 0});
}

int32_t AvPlayerState::GetStreamCount() {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(log_class, "Could not get stream count. No source.");
        return -1;
    }
    return int32_t(up_source->GetStreamCount());
}

bool AvPlayerState::GetStreamInfo(uint32_t stream_index, AvPlayerStreamInfo& info) {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(log_class, "Could not get stream {} info. No source.", stream_index);
        return false;
    }
    return up_source->GetStreamInfo(stream_index, info);
}

bool AvPlayerState::EnableStream(uint32_t stream_index) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->EnableStream(stream_index);
}

bool AvPlayerState::Start() {
    // The lambda releases the source lock on each return path before DeliverEvents runs the game's
    // callback.
    const bool started = [this] {
        std::unique_lock lock(source_mutex);
        const AvState state = current_state;
        // A Start in the middle of playback stops the source first, so the game gets StateStop and
        // then StatePlay.
        if (state != AvState::Ready && state != AvState::Stop) {
            if (!up_source || !up_source->Stop()) {
                LOG_ERROR(log_class, "Could not start playback.");
                SetStateDirect(AvState::Error);
                return false;
            }
            SetStateDirect(AvState::Stop, true);
            is_stopped = true;
        }
        is_stopped = false;
        SetStateDirect(AvState::Starting);
        if (!up_source || !up_source->Start()) {
            LOG_ERROR(log_class, "Could not start playback.");
            SetStateDirect(AvState::Error);
            return false;
        }
        // Refused when the source has meanwhile reported an error or its end; Start then returns
        // false.
        return SetState(AvState::Play);
    }();
    DeliverEvents();
    return started;
}

// A second Stop returns false and queues no second event.
bool AvPlayerState::Stop() {
    {
        std::shared_lock lock(source_mutex);
        if (!up_source || current_state == AvState::Stop) return false;
        if (!up_source->Stop()) return false;
        SetStateDirect(AvState::Stop, true);
        is_stopped = true;
    }
    DeliverEvents();
    return true;
}

bool AvPlayerState::Pause() {
    {
        std::shared_lock lock(source_mutex);
        const AvState state = current_state;
        // At the end of the file there is nothing left to change, so the call succeeds without
        // pausing the source.
        if (state == AvState::EndOfFile) return true;
        if (!up_source || state == AvState::Unknown || state == AvState::Initial || state == AvState::AddingSource ||
            state == AvState::Ready || state == AvState::Pause) {
            LOG_ERROR(log_class, "Could not pause playback.");
            return false;
        }
        // The source pauses only once the state has become Pause: a refused change (from Stop or Error) would
        // otherwise leave it paused, and the next Start would play with every pull refused.
        if (!SetState(AvState::Pause)) return false;
        up_source->Pause();
    }
    DeliverEvents();
    return true;
}

bool AvPlayerState::Resume() {
    {
        std::shared_lock lock(source_mutex);
        if (up_source && current_state == AvState::EndOfFile && up_source->IsPaused()) {
            // The input ended while paused: the source runs on to hand out what it still holds, and the end is
            // announced once it has drained. Without this the pulls would stay refused for good.
            up_source->Resume();
            return true;
        }
        if (!up_source || current_state != AvState::Pause) {
            LOG_ERROR(log_class, "Could not resume playback.");
            return false;
        }
        // The source runs again only when the state could go back to where the pause began.
        if (!SetState(previous_state)) return false;
        up_source->Resume();
    }
    DeliverEvents();
    return true;
}

// Pulls take the lock shared, so video and audio threads do not block each other; they wait only
// while AddSource, Start, the stream search or the destructor holds it exclusively.
bool AvPlayerState::GetVideoData(AvPlayerFrameInfo& info) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->GetVideoData(info);
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfoEx& info) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->GetVideoData(info);
}

bool AvPlayerState::GetAudioData(AvPlayerFrameInfo& info) {
    std::shared_lock lock(source_mutex);
    return up_source && up_source->GetAudioData(info);
}

bool AvPlayerState::IsActive() {
    std::shared_lock lock(source_mutex);
    const AvState state = current_state;
    // Stop and Error count as inactive whatever the source says. EndOfFile still asks the source,
    // which can hold frames not yet handed out.
    if (!up_source || state == AvState::Stop || state == AvState::Error) return false;
    return up_source->IsActive();
}

uint64_t AvPlayerState::CurrentTime() {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(log_class, "Could not get current time. No source.");
        return 0;
    }
    return up_source->CurrentTime();
}

bool AvPlayerState::SetLooping(bool is_looping) {
    std::shared_lock lock(source_mutex);
    if (!up_source) {
        LOG_ERROR(log_class, "Could not set loop flag. No source.");
        return false;
    }
    up_source->SetLooping(is_looping);
    return true;
}

// ---- What the source reports ----

int32_t AvPlayerState::GetSyncMode() {
    return sync_mode;
}

// Only queued here; ProcessEvent turns it into an announcement on the controller thread.
void AvPlayerState::OnWarning(uint32_t code) {
    event_queue.Push({AvEventType::Warning, code});
}

void AvPlayerState::OnError() {
    SetStateDirect(AvState::Error);
}

// Queues no event, because frames may still be waiting; UpdateEndOfFileState announces the stop
// once they have drained.
void AvPlayerState::OnEOF() {
    SetStateDirect(AvState::EndOfFile);
}

// ---- The controller ----

std::optional<bool> AvPlayerState::OnBufferingCheckEvent(uint32_t num_frames) {
    std::shared_lock lock(source_mutex);
    // An empty result means there is no source, which callers must keep apart from false, too few
    // frames.
    if (!up_source) return std::nullopt;
    return up_source->HasFrames(num_frames);
}

void AvPlayerState::ProcessEvent() {
    if (current_state == AvState::Jump) return;
    std::lock_guard lock(event_handler_mutex);
    const std::optional<AvPlayerEvent> event = event_queue.Pop();
    if (!event) return;
    switch (event->event) {
    case AvEventType::Warning: Announce(AvPlayerEvents::WarningId, event->payload); break;
    case AvEventType::SourceAdded: {
        bool found;
        {
            std::unique_lock source_lock(source_mutex);
            found = up_source && up_source->FindStreams();
        }
        if (found) {
            SetState(AvState::Ready);
        } else {
            // Goes onto the queue this call has just popped from, so the warning is announced in a
            // later pass, when the state is already Error.
            OnWarning(ORBIS_AVPLAYER_WARNING_NO_PLAYABLE_STREAMS);
            SetStateDirect(AvState::Error);
        }
        break;
    }
    }
}

// Play gives way to Buffering when HasFrames(0) fails, but the way back needs HasFrames(10). The
// gap keeps the state from flipping with each frame.
void AvPlayerState::UpdateBufferingState() {
    switch (current_state.load()) {
    case AvState::EndOfFile: UpdateEndOfFileState(); break;
    case AvState::Buffering: {
        const std::optional<bool> ready = OnBufferingCheckEvent(10);
        if (!ready || !*ready) break;
        const AvState previous = previous_state;
        // Other previous states lead to Play. After a pause and resume within Buffering the
        // previous state is Pause, and going back to that would halt playback again.
        const bool back = previous == AvState::C0x0B || previous == AvState::Buffering ||
                          previous == AvState::Starting || previous == AvState::Error;
        ChangeAfterCheck(AvState::Buffering, back ? previous : AvState::Play);
        break;
    }
    case AvState::Play: {
        const std::optional<bool> ready = OnBufferingCheckEvent(0);
        if (ready && !*ready) ChangeAfterCheck(AvState::Play, AvState::Buffering);
        break;
    }
    default: break;
    }
}

// Drops the result of SetStateFrom: if a game call has moved the state on, that change stands and
// the next pass looks afresh.
void AvPlayerState::ChangeAfterCheck(AvState from, AvState to) {
    if (check_hook) check_hook(from, to);
    SetStateFrom(from, to);
}

void AvPlayerState::UpdateEndOfFileState() {
    bool drained;
    {
        std::shared_lock lock(source_mutex);
        drained = up_source && !up_source->IsActive();
    }
    // The exchange lets one announcement through per playback, although this runs on each idle
    // pass; Start clears the flag again.
    if (drained && !is_stopped.exchange(true)) Announce(AvPlayerEvents::StateStop);
}

void AvPlayerState::StartControllerThread() {
    controller_thread.Run([this](std::stop_token stop) { AvControllerThread(stop); });
}

void AvPlayerState::AvControllerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Halvane:AvController");
    while (!stop.stop_requested()) {
        // Queued events are handled without delay, one per pass; buffer levels are checked only
        // when the queue is empty, after a 5 ms sleep.
        if (event_queue.Size() != 0) {
            ProcessEvent();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            UpdateBufferingState();
        }
        DeliverEvents();
        if (destroy_from_controller) {
            // The game closed the player from its event callback: nothing of this state is used after this.
            const std::function<void()> destroy = std::move(destroy_from_controller);
            // Runs from a local because it may delete this object, and the member with it; the
            // return that follows touches no member.
            destroy();
            return;
        }
    }
}

}  // namespace Libraries::AvPlayer
