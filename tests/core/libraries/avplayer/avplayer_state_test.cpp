// The player's state machine with its controller thread over real clips: the transition table, the events the game
// receives, buffering, end of file, looping, closing from the game's callback, and operations from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/avplayer/avplayer_state.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace {

using namespace avplayer_test;
using namespace std::chrono_literals;

TEST(AvPlayerState, TransitionTable) {
    using enum AvState;
    // The refused pairs {target, current}; every other pair is allowed. Pause to Buffering is allowed, so that a pause
    // that began in Buffering resumes.
    const std::set<std::pair<AvState, AvState>> refused{
        {Play, Stop},         {Play, EndOfFile},      {Play, Error},       {Pause, Stop},
        {Pause, EndOfFile},   {Pause, Starting},      {Pause, Error},      {Jump, Stop},
        {Jump, EndOfFile},    {Jump, TrickMode},      {Jump, Starting},    {Jump, Error},
        {TrickMode, Stop},    {TrickMode, EndOfFile}, {TrickMode, Jump},   {TrickMode, Starting},
        {TrickMode, Error},   {Buffering, Stop},      {Buffering, EndOfFile}, {Buffering, Starting},
        {Buffering, Error},
    };
    for (uint32_t to = 0; to <= 14; ++to)
        for (uint32_t from = 0; from <= 14; ++from)
            EXPECT_EQ(AvPlayerState::IsStateTransitionValid(AvState(from), AvState(to)),
                      !refused.contains({AvState(to), AvState(from)}))
                << StateName(AvState(from)) << " -> " << StateName(AvState(to));
}

// A game: its allocator, its file functions over a clip, and an event callback that records what it receives.
struct Game {
    HostAllocator allocator;
    MemoryFile file;
    std::mutex mutex;
    std::vector<std::pair<int32_t, uint32_t>> events;  // id, warning code
    std::set<int32_t> source_ids;
    std::function<void(int32_t)> on_event;
    char language[4] = {};

    explicit Game(const std::string& clip) : file(ReadFile(Media(clip))) {}

    static void AVPLAYER_ABI Callback(void* self, int32_t id, int32_t source, void* data) {
        auto* game = static_cast<Game*>(self);
        {
            std::lock_guard lock(game->mutex);
            game->events.push_back({id, data ? *static_cast<uint32_t*>(data) : 0});
            game->source_ids.insert(source);
        }
        if (game->on_event) game->on_event(id);
    }
    AvPlayerInitData Init(bool callback = true, uint8_t auto_start = 0) {
        AvPlayerInitData data{};
        data.memory_replacement = allocator.Record();
        data.file_replacement = file.Record();
        if (callback) data.event_replacement = {this, &Callback};
        data.num_output_video_framebuffers = 4;
        data.auto_start = auto_start;
        data.default_language = language;
        return data;
    }
    std::vector<int32_t> Ids() {
        std::lock_guard lock(mutex);
        std::vector<int32_t> ids;
        for (auto& e : events) ids.push_back(e.first);
        return ids;
    }
    bool WaitFor(int32_t id, size_t count = 1) {
        for (int i = 0; i < 5000; ++i) {
            const std::vector<int32_t> ids = Ids();
            if (size_t(std::count(ids.begin(), ids.end(), id)) >= count) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

constexpr int32_t Stop = 1, Ready = 2, Play = 3, Paused = 4, Buffering = 5, Warning = 0x20;

bool WaitState(AvPlayerState& state, AvState wanted) {
    for (int i = 0; i < 5000 && state.CurrentState() != wanted; ++i) std::this_thread::sleep_for(1ms);
    return state.CurrentState() == wanted;
}

// Pulls everything with the clock's gating off until the player is no longer active.
size_t PullPictures(AvPlayerState& state) {
    size_t pictures = 0;
    for (int i = 0; i < 30000; ++i) {
        AvPlayerFrameInfo frame{};
        const bool video = state.GetVideoData(frame);
        const bool audio = state.GetAudioData(frame);
        pictures += video;
        if (!video && !audio) {
            if (!state.IsActive()) break;
            std::this_thread::sleep_for(1ms);
        }
    }
    return pictures;
}

// Adds the game's clip, waits for its streams and enables the first, with the clock's gating off.
bool ReadyWithFirstStream(Game& game, AvPlayerState& state) {
    if (!state.AddSource("clip.mp4") || !game.WaitFor(Ready) || !state.EnableStream(0)) return false;
    state.SetAvSyncMode(1);
    return true;
}

TEST(AvPlayerState, PlaybackEventsAndEndOfFile) {
    Game game("clip.mp4");
    AvPlayerState state(game.Init());
    EXPECT_EQ(state.CurrentState(), AvState::Initial);
    EXPECT_EQ(state.PreviousState(), AvState::Unknown);
    EXPECT_FALSE(state.AddSource(""));
    EXPECT_FALSE(state.Start());  // no source
    EXPECT_EQ(state.CurrentState(), AvState::Error);
    ASSERT_TRUE(state.AddSource("/app0/clip.mp4"));
    EXPECT_FALSE(state.AddSource("/app0/clip.mp4"));
    ASSERT_TRUE(game.WaitFor(Ready));
    EXPECT_EQ(state.CurrentState(), AvState::Ready);
    EXPECT_FALSE(state.Pause());
    EXPECT_FALSE(state.Resume());
    ASSERT_EQ(state.GetStreamCount(), 2);
    ASSERT_TRUE(state.EnableStream(0) && state.EnableStream(1));
    state.SetAvSyncMode(1);
    ASSERT_TRUE(state.Start());
    ASSERT_TRUE(state.Pause());
    EXPECT_FALSE(state.Pause());
    ASSERT_TRUE(state.Resume());
    EXPECT_EQ(PullPictures(state), 60u);
    ASSERT_TRUE(game.WaitFor(Stop));  // the end of the input
    EXPECT_EQ(state.CurrentState(), AvState::EndOfFile);
    EXPECT_TRUE(state.Pause());  // changes nothing at the end
    std::this_thread::sleep_for(30ms);
    std::vector<int32_t> ids = game.Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), Stop), 1);
    // The end, a stop and a new start play the clip again.
    ASSERT_TRUE(state.Stop());
    EXPECT_FALSE(state.Stop());
    EXPECT_FALSE(state.Pause());  // refused in Stop, so it holds nothing back once playing again
    ASSERT_TRUE(state.Start());
    EXPECT_EQ(PullPictures(state), 60u);
    ASSERT_TRUE(game.WaitFor(Stop, 3));
    ids = game.Ids();
    ids.erase(std::remove(ids.begin(), ids.end(), Buffering), ids.end());
    // Play and Buffering alternate while the decoder catches up; without them the sequence is fixed.
    std::vector<int32_t> plays_dropped;
    for (int32_t id : ids)
        if (id != Play || plays_dropped.empty() || plays_dropped.back() != Play) plays_dropped.push_back(id);
    EXPECT_EQ(plays_dropped, (std::vector<int32_t>{Ready, Play, Paused, Play, Stop, Stop, Play, Stop}));
    EXPECT_EQ(game.source_ids, std::set<int32_t>{0});
}

// A game that has not taken a picture yet leaves the decoder with plenty of packets queued: playback is never
// starved, so the game hears Play and no Buffering. (At most one Buffering may come before the demuxer's first
// packet; a player that buffers with packets queued alternates Play and Buffering every few milliseconds.)
TEST(AvPlayerState, PlaybackWithPacketsQueuedNeverBuffers) {
    Game game("clip.mp4");
    AvPlayerState state(game.Init());
    ASSERT_TRUE(ReadyWithFirstStream(game, state));
    ASSERT_TRUE(state.Start());
    ASSERT_TRUE(game.WaitFor(Play));
    const auto buffering = [&game] {
        const std::vector<int32_t> ids = game.Ids();
        return std::count(ids.begin(), ids.end(), Buffering);
    };
    for (int i = 0; i < 300 && buffering() < 2; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_LE(buffering(), 1);
    EXPECT_EQ(state.CurrentState(), AvState::Play);
    EXPECT_EQ(game.Ids().back(), Play);
    EXPECT_TRUE(state.Stop());
}

TEST(AvPlayerState, ResumeOfAPauseThatBeganInBuffering) {
    Game game("clip.mp4");
    AvPlayerState state(game.Init());
    ASSERT_TRUE(ReadyWithFirstStream(game, state));
    game.file.SetGate(false);  // the demuxer starves
    ASSERT_TRUE(state.Start());
    for (int i = 0; i < 5000 && state.CurrentState() != AvState::Buffering; ++i) {
        AvPlayerFrameInfo frame{};
        state.GetVideoData(frame);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(state.CurrentState(), AvState::Buffering);
    ASSERT_TRUE(state.Pause());
    ASSERT_TRUE(state.Resume());
    EXPECT_EQ(state.CurrentState(), AvState::Buffering);
    EXPECT_EQ(game.Ids().back(), Buffering);
    game.file.SetGate(true);
    EXPECT_TRUE(WaitState(state, AvState::Play) || state.CurrentState() == AvState::EndOfFile);
    EXPECT_TRUE(state.Stop());
}

// A pause the game makes while a buffering check is between its read of the state and its change holds: the
// player stays paused and the game hears nothing of the change after its Paused event. The check that finds playback
// starved, and the one that finds a starved playback fed again.
TEST(AvPlayerState, APauseDuringABufferingCheckHolds) {
    for (const AvState checked : {AvState::Play, AvState::Buffering}) {
        SCOPED_TRACE(StateName(checked));
        constexpr uint32_t kAfterPause = 0x1234;  // a warning queued behind the check's own change
        Game game("clip.mp4");
        std::atomic<AvPlayerState*> player{nullptr};
        std::atomic<bool> paused{false};
        AvPlayerState state(game.Init(), &AvPlayerSource::Clock::now, [&](AvState from, AvState) {
            if (from != checked || paused.exchange(true)) return;
            EXPECT_TRUE(player.load()->Pause());
            player.load()->OnWarning(kAfterPause);
        });
        // Reads wait no more once the test ends, so that the player can stop its source.
        const auto open_gate = [](MemoryFile* file) { file->SetGate(true); };
        const std::unique_ptr<MemoryFile, decltype(open_gate)> gate_guard(&game.file, open_gate);
        player = &state;
        ASSERT_TRUE(ReadyWithFirstStream(game, state));
        game.file.SetGate(false);  // the demuxer starves
        ASSERT_TRUE(state.Start());
        for (int i = 0; i < 5000 && !paused && state.CurrentState() != AvState::Buffering; ++i) {
            AvPlayerFrameInfo frame{};
            state.GetVideoData(frame);
            std::this_thread::sleep_for(1ms);
        }
        if (checked == AvState::Buffering) {
            ASSERT_EQ(state.CurrentState(), AvState::Buffering);
            EXPECT_TRUE(game.WaitFor(Buffering)) << "the game is told of the starved playback";
            game.file.SetGate(true);
        }
        ASSERT_TRUE(game.WaitFor(Warning));
        EXPECT_EQ(state.CurrentState(), AvState::Pause);
        const std::vector<int32_t> ids = game.Ids();
        const auto pause = std::find(ids.rbegin(), ids.rend(), Paused);
        ASSERT_NE(pause, ids.rend());
        EXPECT_EQ(std::vector<int32_t>(ids.rbegin(), pause), std::vector<int32_t>{Warning});
    }
}

// The input ends while the game has paused: a resume lets the source hand out what it still holds, and the end
// is announced once it has drained.
TEST(AvPlayerState, AResumeAfterTheEndReachedDuringAPause) {
    Game game("video_only.mp4");
    AvPlayerState state(game.Init());
    ASSERT_TRUE(ReadyWithFirstStream(game, state));
    ASSERT_TRUE(state.Start());
    ASSERT_TRUE(state.Pause());
    state.OnEOF();  // as the source reports the end of its input
    EXPECT_TRUE(state.Resume());
    EXPECT_EQ(state.CurrentState(), AvState::EndOfFile);
    EXPECT_EQ(PullPictures(state), 30u);
    EXPECT_TRUE(game.WaitFor(Stop));
    EXPECT_FALSE(state.Resume());  // nothing paused any more
}

TEST(AvPlayerState, LoopingWarnsEachPassWithoutAnEnd) {
    Game game("audio_only.mp4");
    AvPlayerState state(game.Init());
    ASSERT_TRUE(state.AddSource("a.mp4"));
    ASSERT_TRUE(game.WaitFor(Ready));
    ASSERT_TRUE(state.EnableStream(0));
    ASSERT_TRUE(state.SetLooping(true));
    ASSERT_TRUE(state.Start());
    size_t blocks = 0;
    for (int i = 0; i < 30000 && blocks < 47 * 3; ++i) {
        AvPlayerFrameInfo frame{};
        if (state.GetAudioData(frame))
            ++blocks;
        else
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(game.WaitFor(Warning, 2));
    for (auto& [id, code] : game.events)
        if (id == Warning) {
            EXPECT_EQ(code, 0x806A00A1u);
        }
    std::vector<int32_t> ids = game.Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), Stop), 0);
    EXPECT_NE(state.CurrentState(), AvState::EndOfFile);
}

TEST(AvPlayerState, SourcesThatDoNotPlay) {
    {
        Game game("unplayable.mp4");
        AvPlayerState state(game.Init());
        ASSERT_TRUE(state.AddSource("u.mp4"));
        ASSERT_TRUE(game.WaitFor(Warning));
        EXPECT_EQ(game.events.back(), std::make_pair(Warning, 0x806A0004u));
        EXPECT_EQ(state.CurrentState(), AvState::Error);
        EXPECT_FALSE(state.IsActive());
    }
    {
        Game game("cut1000.mp4");
        AvPlayerState state(game.Init());
        EXPECT_FALSE(state.AddSource("c.mp4"));
        EXPECT_EQ(state.CurrentState(), AvState::Error);
        EXPECT_EQ(game.file.closes, 1);
    }
}

TEST(AvPlayerState, AutomaticPlaybackChoosesByLanguage) {
    for (const bool callback : {false, true}) {
        Game game("two_audio.mp4");
        std::memcpy(game.language, "eng", 4);
        AvPlayerState state(game.Init(callback, 1));
        ASSERT_TRUE(state.AddSource("t.mp4"));
        ASSERT_TRUE(WaitState(state, AvState::Play) || state.CurrentState() == AvState::Buffering);
        // The second sound track (880 Hz, tagged eng) is the one that plays: its samples change sign twice as often.
        std::vector<int16_t> samples;
        for (int i = 0; i < 20000 && samples.size() < 2 * 48000; ++i) {
            AvPlayerFrameInfo frame{};
            if (state.GetAudioData(frame)) {
                uint32_t size;
                std::memcpy(&size, frame.details + 8, 4);
                const auto* s = reinterpret_cast<const int16_t*>(frame.data);
                samples.insert(samples.end(), s, s + size / 2);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        // Past the encoder's first block, where the tone starts.
        const size_t from = 2 * 4800;
        ASSERT_GE(samples.size(), from + 2 * 24000);
        int crossings = 0;
        for (size_t i = from + 2; i < samples.size(); i += 2) crossings += (samples[i] < 0) != (samples[i - 2] < 0);
        EXPECT_NEAR(crossings, 2 * 880 * int((samples.size() - from) / 2) / 48000, 20);
        std::vector<int32_t> ids = game.Ids();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), Ready), 0);  // taken by the automatic playback
        if (callback) {
            EXPECT_GE(std::count(ids.begin(), ids.end(), Play), 1);
        }
    }
}

TEST(AvPlayerState, OperationsFromSeveralThreads) {
    Game game("clip.mp4");
    auto player = std::make_unique<AvPlayer>(game.Init());
    ASSERT_EQ(player->AddSource("/app0/clip.mp4"), 0);
    ASSERT_TRUE(game.WaitFor(Ready));
    ASSERT_EQ(player->EnableStream(0), 0);
    ASSERT_EQ(player->EnableStream(1), 0);
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; go && i < 40; ++i) {
                switch ((i + t) % 5) {
                case 0: player->Start(); break;
                case 1: player->Pause(); break;
                case 2: player->Resume(); break;
                case 3: player->Stop(); break;
                default: {
                    AvPlayerFrameInfo frame{};
                    player->GetVideoData(frame);
                    player->GetAudioData(frame);
                    player->CurrentTime();
                    player->IsActive();
                }
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    for (std::thread& t : threads) t.join();
    player.reset();
    EXPECT_EQ(game.allocator.live, 0);
    EXPECT_EQ(game.file.overlaps, 0);
    EXPECT_EQ(game.file.opens, game.file.closes);
}

TEST(AvPlayerState, ClosingFromTheEventCallback) {
    Game game("clip.mp4");
    AvPlayer* player = new AvPlayer(game.Init());
    std::atomic<int> calls_after_close{0};
    std::atomic<bool> closed{false};
    using Close = int32_t AVPLAYER_ABI (*)(AvPlayer*);
    Close close = nullptr;
    for (const auto& e : Libraries::AvPlayer::Exports())
        if (e.name == "sceAvPlayerClose") close = reinterpret_cast<Close>(e.function);
    ASSERT_NE(close, nullptr);
    game.on_event = [&](int32_t id) {
        if (closed) calls_after_close++;
        if (id == Ready && !closed.exchange(true)) {
            EXPECT_EQ(close(player), 0);
        }
    };
    ASSERT_EQ(player->AddSource("clip.mp4"), 0);
    for (int i = 0; i < 5000 && !closed; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(closed);
    // The player goes on the controller thread once the callback has returned; its last call into the game is the
    // file's close.
    for (int i = 0; i < 5000 && (game.file.closes != 1 || game.file.in_call != 0); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(game.file.closes, 1);
    EXPECT_EQ(calls_after_close, 0);
}

}  // namespace
