// The player's state machine: the playback state, the one media source, and the controller thread that turns queued
// events and the source's buffer levels into state changes and events for the game.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string_view>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/avplayer/avplayer_thread.h"

namespace Libraries::AvPlayer {

enum class AvState : uint32_t {
    Unknown = 0,
    Initial = 1,
    AddingSource = 2,
    Ready = 3,
    Play = 4,
    Stop = 5,
    EndOfFile = 6,
    Pause = 7,
    C0x08 = 8,
    Jump = 9,
    TrickMode = 10,
    C0x0B = 11,
    Buffering = 12,
    Starting = 13,
    Error = 14,
};

enum class AvPlayerEvents : int32_t {
    StateStop = 0x01,
    StateReady = 0x02,
    StatePlay = 0x03,
    StatePause = 0x04,
    StateBuffering = 0x05,
    TimedTextDelivery = 0x10,
    WarningId = 0x20,
    Encryption = 0x30,
    DrmError = 0x40,
};

enum class AvEventType : uint32_t { Warning = 22, SourceAdded = 40 };

struct AvPlayerEvent {
    AvEventType event;
    uint32_t payload;
};

const char* StateName(AvState state);
const char* EventName(AvPlayerEvents event);

class AvPlayerState : public AvPlayerStateCallback {
public:
    // Called on the controller thread when a buffering check is about to change the state `from` to `to`: a call
    // of the game made there lands between the check's read of the state and its change.
    using CheckHook = std::function<void(AvState from, AvState to)>;

    explicit AvPlayerState(const AvPlayerInitData& init_data,
                           AvPlayerSource::ClockSource clock = &AvPlayerSource::Clock::now, CheckHook check_hook = {});
    ~AvPlayerState() override;
    AvPlayerState(const AvPlayerState&) = delete;

    void PostInit(const AvPlayerPostInitData& data);
    void SetAvSyncMode(AvPlayerAvSyncMode mode);
    bool AddSource(std::string_view path);
    int32_t GetStreamCount();
    bool GetStreamInfo(uint32_t stream_index, AvPlayerStreamInfo& info);
    bool EnableStream(uint32_t stream_index);
    bool Start();
    bool Stop();
    bool Pause();
    bool Resume();
    bool GetVideoData(AvPlayerFrameInfo& info);
    bool GetVideoData(AvPlayerFrameInfoEx& info);
    bool GetAudioData(AvPlayerFrameInfo& info);
    bool IsActive();
    uint64_t CurrentTime();
    bool SetLooping(bool is_looping);

    int32_t GetSyncMode() override;
    void OnWarning(uint32_t code) override;
    void OnError() override;
    void OnEOF() override;

    AvState CurrentState() const { return current_state; }
    AvState PreviousState() const { return previous_state; }
    static bool IsStateTransitionValid(AvState from, AvState to);

    // Whether the calling thread is the controller, which runs the game's event callback.
    bool OnControllerThread() const { return controller_thread.IsCurrent(); }
    // Called on the controller thread (from the game's callback): `destroy` runs once the callback has returned and
    // the controller holds nothing of this state, and the controller then ends.
    void DestroyFromController(std::function<void()> destroy);

private:
    struct Announcement {
        AvPlayerEvents event;
        uint32_t warning;
    };

    static void AVPLAYER_ABI DefaultEventCallback(void* handle, int32_t event_id, int32_t source_id,
                                                  void* event_data);
    static void AVPLAYER_ABI AutoPlayEventCallback(void* handle, int32_t event_id, int32_t source_id,
                                                   void* event_data);

    bool SetState(AvState state, bool announce = true);
    // SetState only while the state is still `from`: the controller's buffering checks read the state before they
    // change it, and a game call in between (a pause) must not be undone.
    bool SetStateFrom(AvState from, AvState state);
    bool SetStateLocked(AvState state, bool announce);  // state_mutex held
    void SetStateDirect(AvState state, bool announce = false);
    // Queues the event that announces `state`, if it has one; the caller holds the state lock.
    void OnPlaybackStateChanged(AvState state);
    void Announce(AvPlayerEvents event, uint32_t warning = 0);
    // Sends the queued events to the game in order, with no lock of the player held; one thread at a time, so a
    // callback that calls back into the player finds its events delivered after it returns.
    void DeliverEvents();
    void EmitEvent(AvPlayerEvents event, void* event_data);

    void AddSourceEvent();
    std::optional<bool> OnBufferingCheckEvent(uint32_t num_frames);
    void ProcessEvent();
    void UpdateBufferingState();
    void ChangeAfterCheck(AvState from, AvState to);
    void UpdateEndOfFileState();
    void StartControllerThread();
    void AvControllerThread(std::stop_token stop);

    AvPlayerSource::ClockSource clock;
    const CheckHook check_hook;
    std::unique_ptr<AvPlayerSource> up_source;
    AvPlayerInitData init_data{};
    AvPlayerPostInitData post_init_data{};
    AvPlayerEventListener event_replacement{};
    char default_language[5] = {};
    std::atomic<int32_t> sync_mode{0};
    std::atomic<AvState> current_state{AvState::Unknown};
    std::atomic<AvState> previous_state{AvState::Unknown};
    std::atomic<bool> is_stopped{false};

    std::shared_mutex source_mutex;
    std::mutex state_mutex;
    std::mutex event_handler_mutex;

    std::mutex outbox_mutex;
    std::deque<Announcement> outbox;
    bool delivering = false;

    std::function<void()> destroy_from_controller;  // written and read by the controller thread only
    std::atomic<bool> closing{false};

    Kernel::Thread controller_thread;
    AvPlayerQueue<AvPlayerEvent> event_queue;
};

}  // namespace Libraries::AvPlayer
