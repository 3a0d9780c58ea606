// The pad module in process: the maps, reads from an SDL virtual gamepad and from a fake keyboard and mouse, the
// touchpad half clicks, the Back hold, recording, replay and command files, mouse look and the prompts. Time, the
// in-game menu, the settings and the window come from fakes, so every timing is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "common/switches.h"
#include "runtime/pad.h"
#include "tests/runtime/pad_virtual_gamepad.h"
#include "tests/support/run_process.h"

namespace {

// Everything the module sees of the outside world in these tests. SetUp replaces the whole object,
// so a field that a test changes does not reach the next test.
struct fakes {
    // Must start at the same value as Pad::base, so that a plain read() and read_at_ms(0) happen
    // at the same moment.
    uint64_t now = 1000000000;  // µs
    bool captures = false;
    int quick_menu_opens = 0;
    // Set by position, so the values must follow the field order of ZeltorInputSettings. The Back
    // hold test relies on quick_menu being on here, as it never turns it on itself.
    ZeltorInputSettings settings{1.0f, 1.0f, 0, 0.0f, 1, 0};
    // False makes keyboard_state return null. read() looks at this too: with a keyboard it updates
    // SDL itself, without one it leaves that to the module.
    bool keyboard = true;
    bool keys[512] = {};
    bool focus = false;
    float pointer_x = 0, pointer_y = 0;
    int32_t width = 800, height = 600;
    int mouse_on = 0;
    bool captured = true;
    // Motion since the last sample, not a position: mouse_sample hands it out once and zeroes it,
    // as it does the wheel. The mouse buttons stay as set until a test changes them.
    float dx = 0, dy = 0;
    int32_t buttons = 0, wheel = 0;
};
fakes fake;

// The lambdas capture nothing and look at the global `fake` when they are called. A test therefore
// steers the module by assigning to fields of `fake`, and assigning a whole new `fakes{}` needs no
// second install.
void install_fakes() {
    pad_host& host = runtime_pad_host();
    host.now_us = [] { return fake.now; };
    host.overlay_captures_input = []() -> uint8_t { return fake.captures; };
    host.quick_menu_open = [] { ++fake.quick_menu_opens; };
    host.input_settings = [](ZeltorInputSettings* s) { *s = fake.settings; };
    host.keyboard_state = []() -> const bool* { return fake.keyboard ? fake.keys : nullptr; };
    host.window_pointer = [](float* x, float* y, int32_t* w, int32_t* h) -> uint8_t {
        *x = fake.pointer_x, *y = fake.pointer_y, *w = fake.width, *h = fake.height;
        return fake.focus;
    };
    // Returns the previous state while storing the new one, which lets a test see in mouse_on
    // whether the module switched mouse look on.
    host.mouse_configure = [](int on) -> uint8_t { return std::exchange(fake.mouse_on, on); };
    // A dx set once moves the mouse for exactly one read, and the next read sees 0. The stopping
    // phase of the mouse look test depends on this.
    host.mouse_sample = [](float* dx, float* dy, int32_t* b, int32_t* w) -> uint8_t {
        *dx = std::exchange(fake.dx, 0.0f), *dy = std::exchange(fake.dy, 0.0f), *b = fake.buttons;
        *w = std::exchange(fake.wheel, 0);
        return fake.captured;
    };
}

// SetUp unsets each of these so that no test inherits another's configuration. A variable that a
// new test sets has to be listed here, or it stays set for the later tests in the process.
const char* const pad_variables[] = {"ZELTOR_PAD_MAP",       "ZELTOR_KEY_MAP",         "ZELTOR_MOUSE_LOOK",
                                     "ZELTOR_MOUSE_DEAD_ZONE", "ZELTOR_MOUSE_FULL_SPEED", "ZELTOR_MOUSE_CURVE",
                                     "ZELTOR_PAD_RECORD",    "ZELTOR_PAD_FILE",        "ZELTOR_PAD_REPLAY",
                                     "ZELTOR_PAD_MOTION",    "ZELTOR_MOUSE_DIRECT"};

// Shared by the tests of the process and left attached between them, so a test that needs no
// gamepad has to call no_gamepad(). An id of 0 means not attached.
pad_test::virtual_gamepad the_gamepad;

pad_test::virtual_gamepad& gamepad() {
    // Attaches on first use, or again after a detach. The check is EXPECT because ASSERT works
    // only in functions returning void; after a failed attach the test goes on and reports further
    // failures.
    if (!the_gamepad.id) {
        EXPECT_TRUE(the_gamepad.attach()) << SDL_GetError();
    }
    return the_gamepad;
}

// Takes away the virtual gamepad that an earlier test in this process attached.
void no_gamepad() {
    if (the_gamepad.id) the_gamepad.detach();
}

class Pad : public testing::Test {
protected:
    // The order matters. The variables are cleared before the switches are read again, and both
    // the switches and the fakes are in place before the module is reset and initialised. Closing
    // handle 1 first makes the open succeed even if the last test left it open, since opening an
    // open handle returns 0x80920004. The result of the close is ignored because the handle may be
    // closed already.
    void SetUp() override {
        for (const char* v : pad_variables) unsetenv(v);
        Common::RereadSwitches();
        fake = fakes{};
        install_fakes();
        runtime_pad_reset();
        pad_init();
        pad_close(1);
        ASSERT_EQ(pad_open(1, 0, 0, nullptr), 1);
    }
    void TearDown() override {
        // with_gamepad must be tested first: gamepad() attaches a device when there is none, so
        // calling it after a test without a gamepad would create one.
        if (with_gamepad && gamepad().id) {
            gamepad().neutral();
            SDL_UpdateGamepads();
        }
        runtime_pad_reset();
    }
    // The virtual gamepad, neutral and up to date.
    pad_test::virtual_gamepad& pad() {
        with_gamepad = true;
        // The device may still hold what an earlier step pressed, so it is made neutral and SDL
        // updated before the test presses anything.
        gamepad().neutral();
        SDL_UpdateGamepads();
        return gamepad();
    }
    // One read at `fake.now`; with the fake keyboard SDL is brought up to date here (the module leaves that to the
    // window then).
    pad_data read() {
        if (fake.keyboard) SDL_UpdateGamepads();
        // Zeroed first, because the check below does not stop the test: a failed read then yields
        // zeros rather than leftover memory.
        pad_data record{};
        EXPECT_EQ(pad_read_state(1, &record), 0);
        return record;
    }
    pad_data read_at_ms(uint64_t ms) {
        // The time counts from base, not from the previous read: read_at_ms(159) sets the clock to
        // 1000159000 µs whatever came before.
        fake.now = base + ms * 1000;
        return read();
    }
    // Carries a single variable; a test that needs two sets the first with setenv beforehand, and
    // the reread here picks up both. The reset makes the module load its configuration again,
    // while `fake` keeps its keys, time and settings.
    void setenv_and_reload(const char* name, const char* value) {
        setenv(name, value, 1);
        Common::RereadSwitches();
        runtime_pad_reset();
        pad_init();
        pad_open(1, 0, 0, nullptr);
    }
    const uint64_t base = 1000000000;
    bool with_gamepad = false;
};

// ---- Maps ----

struct map_case {
    const char* label;
    int kind;
    const char* list;
    // Pairs taken from the list, which apply_button_map returns.
    int accepted;
    std::vector<pad_map_entry> added;  // entries expected at the end of the table, in order
    std::vector<uint32_t> gone;        // bits that no longer have their default source
    // The exact output, so an accepted pair must print nothing and a rejected one exactly its own
    // line.
    const char* printed;
};

TEST(PadMaps, ListsApplyAsTheGrammarSays) {
    const int x = SDL_GetGamepadButtonFromString("x"), y = SDL_GetGamepadButtonFromString("y");
    const int e = SDL_GetScancodeFromName("E"), escape = SDL_GetScancodeFromName("Escape");
    // SDL returns -1 for an unknown gamepad button and 0 for an unknown key, hence the two
    // different bounds. A failed lookup would make the comparisons below meaningless.
    ASSERT_GE(x, 0);
    ASSERT_GT(escape, 0);
    // A list is split at commas. In ",,options=Nokey, ,r2=E" the empty and blank items are skipped
    // silently, the unknown key prints a line and leaves the default for options alone, and r2=E
    // is still applied, so 1 is returned. A pair replaces the sources of its console button:
    // "cross=x" takes cross away from its default source, but nothing here asks that x lose what
    // it already did.
    const std::vector<map_case> cases = {
        {"two gamepad buttons", map_gamepad, "cross=x, circle=y", 2,
         {{x, pad_cross}, {y, pad_circle}}, {pad_cross, pad_circle}, ""},
        {"mouse side button, any case, spaces", map_keys, "TOUCHPAD_RIGHT = Mouse 5", 1,
         {{source_mouse_5, pad_half_right}}, {pad_half_right}, ""},
        {"unknown console button", map_keys, "jump=Space", 0, {}, {}, "Runtime: pad map: ignored 'jump=Space'\n"},
        {"no equals sign", map_keys, "cross", 0, {}, {}, "Runtime: pad map: ignored 'cross' (expected button=name)\n"},
        {"unknown key and empty items", map_keys, ",,options=Nokey, ,r2=E", 1, {{e, pad_r2}}, {},
         "Runtime: pad map: ignored 'options=Nokey'\n"},
        {"wheel and escape", map_keys, "l2=wheel down,options=Escape", 2,
         {{source_wheel_down, pad_l2}, {escape, pad_options}}, {pad_options}, ""},
        {"unknown gamepad button", map_gamepad, "cross=zz", 0, {}, {}, "Runtime: pad map: ignored 'cross=zz'\n"},
        {"empty name", map_keys, "cross=", 0, {}, {}, "Runtime: pad map: ignored 'cross='\n"},
    };
    for (const map_case& c : cases) {
        SCOPED_TRACE(c.label);
        pad_map_table table = c.kind == map_gamepad ? default_pad_map() : default_key_map();
        const pad_map_table before = table;
        testing::internal::CaptureStdout();
        EXPECT_EQ(apply_button_map(table, c.list, c.kind), c.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // Stops the test before the index below, where an unsigned subtraction would wrap if the
        // table were shorter than the expected additions.
        ASSERT_GE(table.count, c.added.size());
        for (size_t i = 0; i < c.added.size(); ++i) {
            // New entries go to the end. With the 15 defaults, two pairs that each replace one
            // leave 15 entries, and the new ones are at 13 and 14.
            const pad_map_entry& got = table.entries[table.count - c.added.size() + i];
            EXPECT_EQ(got.source, c.added[i].source);
            EXPECT_EQ(got.bits, c.added[i].bits);
        }
        for (uint32_t bits : c.gone) {
            // Stops short of the added entries, since those rightly carry the same bits.
            for (size_t i = 0; i < table.count - c.added.size(); ++i) EXPECT_NE(table.entries[i].bits, bits);
        }
        // A list with nothing acceptable must leave the table as it was, order included.
        if (c.accepted == 0) {
            ASSERT_EQ(table.count, before.count);
            for (size_t i = 0; i < table.count; ++i) EXPECT_EQ(table.entries[i].source, before.entries[i].source);
        }
    }
}

TEST(PadMaps, DefaultsUseSdlNamesAndTheTableStopsAt48) {
    // The default sources are SDL's own names for them.
    const pad_map_table keys = default_key_map();
    // In the order of the table, as each name is compared with the entry at the same index.
    // Reordering the defaults breaks this test even if the bindings stay the same.
    const char* const key_names[] = {"Space", "C",    "R",      "Q",  "1",    "3",    "Left Shift", "F",
                                     "Return", "Tab", "Backspace", "Up", "Down", "Left", "Right"};
    ASSERT_EQ(keys.count, 15u);
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(keys.entries[i].source, SDL_GetScancodeFromName(key_names[i])) << i;
    const pad_map_table pads = default_pad_map();
    const char* const pad_names[] = {"a",     "b",         "x",      "y",         "leftshoulder",
                                     "rightshoulder", "leftstick", "rightstick", "start", "back",
                                     "touchpad", "dpup",   "dpdown", "dpleft",    "dpright"};
    ASSERT_EQ(pads.count, 15u);
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(pads.entries[i].source, SDL_GetGamepadButtonFromString(pad_names[i])) << i;

    // A full table takes no more entries, but the pair still counts as accepted (after removing its bits).
    pad_map_table full{};
    // All 48 entries carry cross, so a pair for circle finds nothing to remove and no room, while
    // a pair for cross clears the whole table.
    for (int i = 0; i < 48; ++i) full.entries[full.count++] = {4 + i, pad_cross};
    EXPECT_EQ(apply_button_map(full, "circle=Space", map_keys), 1);
    EXPECT_EQ(full.count, 48u);
    // Shows that removal comes before adding: the 48 cross entries go first, and Space becomes the
    // single entry. Adding first would have found the table full.
    EXPECT_EQ(apply_button_map(full, "cross=Space", map_keys), 1);
    ASSERT_EQ(full.count, 1u);
    EXPECT_EQ(full.entries[0].source, SDL_SCANCODE_SPACE);

    // A list past 1023 characters is cut: the item split by the cut is taken as written.
    std::string list(1019, ',');
    // 1019 commas and these 9 characters make 1028. Cut at 1023, the last item is "r1=E", which
    // names the E key instead of Escape.
    list += "r1=Escape";
    pad_map_table cut = default_key_map();
    EXPECT_EQ(apply_button_map(cut, list.c_str(), map_keys), 1);
    EXPECT_EQ(cut.entries[cut.count - 1].source, SDL_GetScancodeFromName("E"));
}

TEST_F(Pad, LoadedMapsReportTheirCounts) {
    setenv("ZELTOR_PAD_MAP", "cross=x,circle=y", 1);
    Common::RereadSwitches();
    runtime_pad_reset();
    testing::internal::CaptureStdout();
    load_button_maps();
    // The second call prints nothing, because the maps stay loaded until runtime_pad_reset.
    load_button_maps();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: pad map: 2 gamepad and 0 keyboard buttons remapped\n");
}

// ---- Reads ----

TEST_F(Pad, IdleReadAndCallErrors) {
    // An earlier test may have left the device attached, and its state would then show up in the
    // idle record.
    no_gamepad();
    fake.keyboard = false;
    const pad_data r = read();
    EXPECT_EQ(r.buttons, 0u);
    EXPECT_EQ(r.left_x, 128);
    EXPECT_EQ(r.right_y, 128);
    EXPECT_EQ(r.l2 + r.r2, 0);
    // A pad at rest: 1 g along y and the identity quaternion, whose w is the last component.
    EXPECT_EQ(r.acceleration[1], 1.0f);
    EXPECT_EQ(r.orientation[3], 1.0f);
    EXPECT_EQ(r.connected, 1);
    EXPECT_GE(r.connected_count, 1);
    EXPECT_EQ(r.timestamp, fake.now);

    pad_data records[64];
    // The count must be 1 to 64. Asking for 64 still returns 1, a single record. The codes checked
    // below are 0x80920001 for a bad argument, 0x80920003 for a handle that is not open and
    // 0x80920004 for one already open; the cast is needed because the functions return them as
    // negative numbers.
    EXPECT_EQ(pad_read(1, records, 0), int32_t(0x80920001));
    EXPECT_EQ(pad_read(1, records, 65), int32_t(0x80920001));
    EXPECT_EQ(pad_read(1, records, 64), 1);
    EXPECT_EQ(pad_read_state(2, records), int32_t(0x80920003));
    EXPECT_EQ(pad_read_state(1, nullptr), int32_t(0x80920001));
    EXPECT_EQ(pad_open(1, 0, 0, nullptr), int32_t(0x80920004));
    EXPECT_EQ(pad_open(2, 0, 0, nullptr), int32_t(0x80920001));
    EXPECT_EQ(pad_open(1, 1, 0, nullptr), int32_t(0x80920001));
    // Read by byte offset, as the guest would lay it out: a float at 0, then two little-endian
    // 16-bit numbers at 4 and 6. These give a 1920 by 943 touchpad, which is why the largest touch
    // position elsewhere is 1919, 942.
    uint8_t info[28];
    ASSERT_EQ(pad_info(1, info), 0);
    float density;
    std::memcpy(&density, info, 4);
    EXPECT_FLOAT_EQ(density, 44.86f);
    EXPECT_EQ(info[4] | info[5] << 8, 1920);
    EXPECT_EQ(info[6] | info[7] << 8, 943);
    EXPECT_EQ(info[12], 1);
    // Closing comes last, because the calls above need the open handle.
    EXPECT_EQ(pad_close(1), 0);
    EXPECT_EQ(pad_close(1), int32_t(0x80920003));
    EXPECT_EQ(pad_ok_handle_flag(1, 1), int32_t(0x80920003));
}

TEST_F(Pad, GamepadButtonsTriggersFingersAndSensorsWithoutAWindow) {
    pad_test::virtual_gamepad& p = pad();
    fake.keyboard = false;  // the module brings SDL up to date itself
    p.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    p.button(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
    // Positions scale to the largest coordinate and round: 1.0 gives 1919 and 942, 0.5 gives 0.5 ×
    // 1919 + 0.5 = 960, and 0.25 gives 0.25 × 942 + 0.5 = 236.
    p.finger(0, true, 1.0f, 1.0f);
    p.finger(1, true, 0.5f, 0.25f);
    // SDL reports m/s² and the record holds g, so 9.80665 becomes 1 and -4.903325 becomes -0.5.
    p.sensor(SDL_SENSOR_ACCEL, 0.0f, 9.80665f, -4.903325f);
    pad_data r = read();
    EXPECT_EQ(r.buttons, pad_cross | pad_left);
    ASSERT_EQ(r.touch_count, 2);
    EXPECT_EQ(r.touches[0].x, 1919);
    EXPECT_EQ(r.touches[0].y, 942);
    EXPECT_EQ(r.touches[1].x, 960);
    EXPECT_EQ(r.touches[1].y, 236);
    EXPECT_EQ(r.touches[1].id, 1);
    EXPECT_FLOAT_EQ(r.acceleration[1], 1.0f);
    EXPECT_FLOAT_EQ(r.acceleration[2], -0.5f);

    // Triggers: analog 31 presses the button, 30 does not; the values SDL reports are the reference.
    for (int expected_analog : {30, 31}) {
        // SDL rescales the raw trigger range to 0 to 32767, so the raw value is searched for
        // rather than computed. The start corresponds to an analog value of about 28, below both
        // targets, and the search climbs from there. If no value matches, the r2 check after the
        // loop fails.
        for (int raw = -25600; raw < 0; raw += 1) {
            p.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, static_cast<Sint16>(raw));
            SDL_UpdateGamepads();
            // SDL finds a gamepad by id only once it is open, which the first read above has seen
            // to. The shift by 7 turns 0 to 32767 into 0 to 255.
            if ((SDL_GetGamepadAxis(SDL_GetGamepadFromID(p.id), SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) >> 7) ==
                expected_analog)
                break;
        }
        r = read();
        EXPECT_EQ(r.r2, expected_analog);
        EXPECT_EQ((r.buttons & pad_r2) != 0, expected_analog >= 31);
    }
    setenv_and_reload("ZELTOR_PAD_MOTION", "0");
    // The device now reports 1 g along z, so a record that still shows 1 g along y proves the
    // sensor was ignored.
    p.sensor(SDL_SENSOR_ACCEL, 0.0f, 0.0f, 9.80665f);
    r = read();
    EXPECT_EQ(r.acceleration[1], 1.0f) << "motion refused";
    EXPECT_EQ(r.acceleration[2], 0.0f);
}

TEST_F(Pad, VibrationAndLightBarReachTheGamepad) {
    const uint8_t motors[2] = {255, 128};
    EXPECT_EQ(pad_vibration(1, motors), 0) << "without a gamepad nothing happens";
    EXPECT_EQ(pad_vibration(1, nullptr), int32_t(0x80920001));
    pad();
    const uint32_t percent = zeltorgpu_vibration_percent();
    ASSERT_EQ(pad_vibration(1, motors), 0);
    // Multiplying by 257 stretches a byte to 16 bits: at 100 percent, 255 gives 65535 and 128
    // gives 32896. The first motor byte drives the low-frequency rumble and the second the high.
    EXPECT_EQ(pad_test::rumble_low, 255 * percent * 257 / 100);
    EXPECT_EQ(pad_test::rumble_high, 128 * percent * 257 / 100);

    const uint8_t colour[3] = {10, 20, 30};
    ASSERT_EQ(pad_light_bar(1, colour), 0);
    EXPECT_EQ(pad_test::led[0] << 16 | pad_test::led[1] << 8 | pad_test::led[2], 0x0A141E);
    ASSERT_EQ(pad_reset_light_bar(1), 0);
    EXPECT_EQ(pad_test::led[0] << 16 | pad_test::led[1] << 8 | pad_test::led[2], 0x000040);
    // A gamepad that connects again gets the game's colour again.
    gamepad().detach();
    // Lets the module notice the loss. The request count is taken after this read, so the single
    // extra request belongs to the reconnection.
    read();
    const int requests = pad_test::led_requests;
    pad();
    read();
    EXPECT_EQ(pad_test::led_requests, requests + 1);
    EXPECT_EQ(pad_test::led[2], 0x40);
}

TEST_F(Pad, StickDeadZoneTable) {
    pad_test::virtual_gamepad& p = pad();
    read();  // opens the gamepad
    SDL_Gamepad* g = SDL_GetGamepadFromID(p.id);
    ASSERT_NE(g, nullptr);
    // The byte the dead-zone formula gives, worked out here in double precision.
    const auto expected = [](double x, double y, double dz, bool want_x) {
        double vx = x, vy = y;
        // Without a dead zone the value passes through untouched, so no rounding can creep in.
        if (dz > 0) {
            const double fx = x / 32767.0, fy = y / 32767.0, m = std::sqrt(fx * fx + fy * fy);
            // Lengths up to dz become 0 and the rest is stretched over 0 to 1, keeping the
            // direction of the stick.
            double scale = m <= dz ? 0 : (m - dz) / (1 - dz) / m;
            // A corner reaches past the unit circle and is pulled back to it. For 32767, 32767
            // with 0.2, m is 1.414 and the stretched length 1.518, so each axis becomes 0.707 ×
            // 32767 = 23169, which gives byte 218.
            if (m * scale > 1) scale = 1 / m;
            vx = std::trunc(std::clamp(fx * scale * 32767, -32768.0, 32767.0));
            vy = std::trunc(std::clamp(fy * scale * 32767, -32768.0, 32767.0));
        }
        const int v = static_cast<int>(want_x ? vx : vy);
        // The high byte of the 16-bit value plus 128, wrapping at 256: -32768 gives 0, -257 gives
        // 126, 0 gives 128 and 32767 gives 255.
        return static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) + 128);
    };
    struct stick_case {
        float dead_zone;
        Sint16 x, y;
    };
    const stick_case cases[] = {
        {0.0f, 0, 0},        {0.0f, -32768, 32767}, {0.0f, 256, -257}, {0.2f, 6000, 0},     {0.2f, 6600, 0},
        {0.2f, 20000, -20000}, {0.2f, 32767, 32767}, {0.5f, 9000, 0},   {0.3f, 9900, 0},    {-1.0f, 300, 0},
        {0.1f, -32768, -32768},
    };
    for (const stick_case& c : cases) {
        fake.settings.pad_dead_zone = c.dead_zone;
        p.axis(SDL_GAMEPAD_AXIS_LEFTX, c.x);
        p.axis(SDL_GAMEPAD_AXIS_LEFTY, c.y);
        SDL_UpdateGamepads();
        // Taken from SDL and not from the table, so that any rescaling SDL does to the axis is not
        // blamed on the module.
        const double sx = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX);
        const double sy = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY);
        // The setting is limited to 0 to 0.3: the case with 0.5 must behave as 0.3, and the one
        // with -1 as no dead zone.
        const double dz = std::clamp(static_cast<double>(c.dead_zone), 0.0, 0.3);
        const pad_data r = read();
        EXPECT_EQ(r.left_x, expected(sx, sy, static_cast<float>(dz), true)) << c.dead_zone << " " << c.x;
        EXPECT_EQ(r.left_y, expected(sx, sy, static_cast<float>(dz), false)) << c.dead_zone << " " << c.y;
    }
}

TEST_F(Pad, GyroIntegratesToTheRotationQuaternion) {
    pad_test::virtual_gamepad& p = pad();
    read();  // the first read after connection resets the orientation
    const float rate = 1.5f;  // rad/s about z, then about x
    for (int axis : {2, 0}) {
        pad_reset_orientation(1);
        read();
        // 100 steps of 10 ms at 1.5 rad/s turn the pad by 1.5 rad. The quaternion holds the half
        // angle, so the turning axis should read sin 0.75 = 0.682 and w cos 0.75 = 0.732.
        const int steps = 100;
        pad_data r{};
        for (int i = 1; i <= steps; ++i) {
            p.sensor(SDL_SENSOR_GYRO, axis == 0 ? rate : 0.0f, 0.0f, axis == 2 ? rate : 0.0f);
            fake.now += 10000;
            r = read();
        }
        EXPECT_FLOAT_EQ(r.angular_velocity[axis], rate);
        const double half = rate * steps * 0.01 / 2;
        EXPECT_NEAR(r.orientation[axis], std::sin(half), 2e-3);
        EXPECT_NEAR(r.orientation[3], std::cos(half), 2e-3);
        EXPECT_NEAR(r.orientation[1], 0.0, 1e-6);
    }
    // Rates are in the pad's own frame, so each step turns on the right: a quarter turn about z and then one about
    // (the turned) x gives qz(90°) ⊗ qx(90°) = (0.5, 0.5, 0.5, 0.5). The product taken the other way round would
    // give y = -0.5.
    pad_reset_orientation(1);
    read();
    pad_data turned{};
    for (int axis : {2, 0}) {
        for (int i = 0; i < 50; ++i) {
            // π rad/s for 50 steps of 10 ms is π/2, a quarter turn.
            p.sensor(SDL_SENSOR_GYRO, axis == 0 ? M_PI : 0.0f, 0.0f, axis == 2 ? M_PI : 0.0f);
            fake.now += 10000;
            turned = read();
        }
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(turned.orientation[i], 0.5, 2e-3) << i;

    // A step longer than 50 ms counts as 50 ms.
    pad_reset_orientation(1);
    read();
    p.sensor(SDL_SENSOR_GYRO, 0.0f, 0.0f, 2.0f);
    // 2 rad/s over the counted 50 ms is 0.1 rad, so z is sin 0.05, about 0.05. Counting the full
    // 400 ms would give sin 0.4 = 0.389.
    fake.now += 400000;
    const pad_data r = read();
    EXPECT_NEAR(r.orientation[2], 0.05, 1e-3);
}

TEST_F(Pad, BackHoldOpensTheQuickMenuOnceAndAShortPressPulses) {
    setenv_and_reload("ZELTOR_PAD_MAP", "options=back,touchpad_right=misc1");
    pad_test::virtual_gamepad& p = pad();
    p.button(SDL_GAMEPAD_BUTTON_BACK, true);
    // While Back is down the module cannot tell a short press from a hold, so it reports nothing
    // until the release or the 1000 ms mark.
    for (uint64_t ms : {0, 500, 999}) EXPECT_EQ(read_at_ms(ms).buttons, 0u) << ms;
    EXPECT_EQ(fake.quick_menu_opens, 0);
    read_at_ms(1000);
    // Still the same hold, so the menu must not open a second time.
    read_at_ms(3000);
    EXPECT_EQ(fake.quick_menu_opens, 1);
    p.button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(read_at_ms(3010).buttons, 0u) << "a consumed hold gives no pulse";

    p.button(SDL_GAMEPAD_BUTTON_BACK, true);
    read_at_ms(4000);
    p.button(SDL_GAMEPAD_BUTTON_BACK, false);
    // The pulse starts at the read that sees the release and lasts 120 ms: 4200 to 4319 are
    // pressed, 4320 is not.
    EXPECT_EQ(read_at_ms(4200).buttons, pad_options);
    EXPECT_EQ(read_at_ms(4319).buttons, pad_options);
    EXPECT_EQ(read_at_ms(4320).buttons, 0u);
    EXPECT_EQ(fake.quick_menu_opens, 1);

    // A hold that the in-game menu interrupts gives neither the menu nor a pulse.
    p.button(SDL_GAMEPAD_BUTTON_BACK, true);
    read_at_ms(4500);
    fake.captures = true;
    read_at_ms(4600);
    fake.captures = false;
    read_at_ms(4650);  // still held, nothing else: the menu's hold on the pad ends here
    p.button(SDL_GAMEPAD_BUTTON_BACK, false);
    EXPECT_EQ(read_at_ms(4700).buttons, 0u);

    // With the quick menu off, Back is an ordinary mapped button.
    fake.settings.quick_menu = 0;
    p.button(SDL_GAMEPAD_BUTTON_BACK, true);
    EXPECT_EQ(read_at_ms(5000).buttons, pad_options);
    // Two seconds of holding, well past the 1000 ms mark, must leave the menu count at 1.
    read_at_ms(7000);
    EXPECT_EQ(fake.quick_menu_opens, 1);
}

struct click_case {
    uint64_t ms;
    bool touch;
    bool touch_pad;
};

TEST_F(Pad, TabClicksTheLeftHalfOfTheTouchpad) {
    fake.keys[SDL_SCANCODE_TAB] = true;
    pad_data r = read_at_ms(0);
    // Released before the next read, so the rest of the click runs on its own clock and not on the
    // key.
    fake.keys[SDL_SCANCODE_TAB] = false;
    ASSERT_EQ(r.touch_count, 1);
    EXPECT_EQ(r.touches[0].x, 480);
    EXPECT_EQ(r.touches[0].y, 471);
    EXPECT_EQ(r.buttons, 0u);
    // The finger is down from 0 to 199 ms and the click lies inside it, from 50 to 99 ms. The
    // times stand on both sides of each edge.
    const click_case cases[] = {{1, true, false},   {49, true, false},  {50, true, true},    {99, true, true},
                                {100, true, false}, {199, true, false}, {200, false, false}, {300, false, false}};
    for (const click_case& c : cases) {
        r = read_at_ms(c.ms);
        EXPECT_EQ(r.touch_count == 1, c.touch) << c.ms;
        EXPECT_EQ(r.buttons, c.touch_pad ? pad_touch_pad : 0u) << c.ms;
    }
}

TEST_F(Pad, HalfClickSides) {
    // Backspace clicks the right half, but the left one with L1 held.
    fake.keys[SDL_SCANCODE_BACKSPACE] = true;
    EXPECT_EQ(read_at_ms(0).touches[0].x, 1440);
    fake.keys[SDL_SCANCODE_BACKSPACE] = false;
    // Sees the key released, and comes after the 200 ms of the first click, so the next press
    // starts a new one.
    read_at_ms(500);
    // The side is chosen by whether L1 is down in the same read; L1 itself still reaches the game.
    fake.keys[SDL_SCANCODE_BACKSPACE] = fake.keys[SDL_SCANCODE_1] = true;
    pad_data r = read_at_ms(1000);
    EXPECT_EQ(r.touches[0].x, 480);
    EXPECT_EQ(r.buttons, pad_l1);
    fake.keys[SDL_SCANCODE_BACKSPACE] = fake.keys[SDL_SCANCODE_1] = false;
    read_at_ms(1500);

    // The gamepad's touchpad button with no finger down becomes a left half click; with a finger it is the
    // console's own touchpad press.
    pad_test::virtual_gamepad& p = pad();
    p.button(SDL_GAMEPAD_BUTTON_TOUCHPAD, true);
    r = read_at_ms(2000);
    ASSERT_EQ(r.touch_count, 1);
    EXPECT_EQ(r.touches[0].x, 480);
    // 60 ms after the press, inside the click's 50 to 99 ms window.
    EXPECT_EQ(read_at_ms(2060).buttons, pad_touch_pad);
    p.button(SDL_GAMEPAD_BUTTON_TOUCHPAD, false);
    read_at_ms(3000);
    p.finger(0, true, 0.25f, 0.5f);
    p.button(SDL_GAMEPAD_BUTTON_TOUCHPAD, true);
    r = read_at_ms(4000);
    // The press shows in the first read, without the 50 ms delay of a half click. That tells the
    // two apart, as both put the touch at x = 480.
    EXPECT_EQ(r.buttons, pad_touch_pad);
    ASSERT_EQ(r.touch_count, 1);
    EXPECT_EQ(r.touches[0].x, 480);  // the finger's own position: 0.25 × 1919 + 0.5
}

TEST_F(Pad, MenuCaptureGivesAnIdlePadThenHoldsUntilRelease) {
    fake.keys[SDL_SCANCODE_SPACE] = true;
    EXPECT_EQ(read_at_ms(0).buttons, pad_cross);
    fake.captures = true;
    pad_data r = read_at_ms(10);
    EXPECT_EQ(r.buttons, 0u);
    EXPECT_EQ(r.left_x, 128);
    fake.captures = false;
    for (uint64_t ms : {20, 30}) EXPECT_EQ(read_at_ms(ms).buttons, 0u) << "still held";
    fake.keys[SDL_SCANCODE_SPACE] = false;
    // This read, which sees nothing held, is what makes the pad live again; without it the press
    // at 50 ms would still count as held over from the menu.
    EXPECT_EQ(read_at_ms(40).buttons, 0u);
    fake.keys[SDL_SCANCODE_SPACE] = true;
    EXPECT_EQ(read_at_ms(50).buttons, pad_cross) << "released once, the pad is live again";
}

TEST_F(Pad, KeyboardSticksTouchAndWheel) {
    fake.keys[SDL_SCANCODE_A] = fake.keys[SDL_SCANCODE_W] = true;
    pad_data r = read_at_ms(0);
    EXPECT_EQ(r.left_x, 0);
    EXPECT_EQ(r.left_y, 0);
    fake.keys[SDL_SCANCODE_D] = fake.keys[SDL_SCANCODE_S] = true;
    r = read_at_ms(10);
    // Opposite keys do not give the resting 128 but 127, midway between 0 and 255 rounded down.
    EXPECT_EQ(r.left_x, 127);
    EXPECT_EQ(r.left_y, 127);
    fake.keys[SDL_SCANCODE_A] = fake.keys[SDL_SCANCODE_W] = false;
    r = read_at_ms(20);
    EXPECT_EQ(r.left_x, 255);
    EXPECT_EQ(r.left_y, 255);
    fake.keys[SDL_SCANCODE_D] = fake.keys[SDL_SCANCODE_S] = false;

    // Delete held: the pointer is a touch, only with the keyboard focus; each hold a new touch id.
    fake.keys[SDL_SCANCODE_DELETE] = true;
    // Half the 800 wide window and a quarter of the 600 high one, which scale like a finger's
    // position to 960 and 236.
    fake.pointer_x = 400;
    fake.pointer_y = 150;
    EXPECT_EQ(read_at_ms(30).touch_count, 0) << "no focus";
    fake.focus = true;
    r = read_at_ms(40);
    ASSERT_EQ(r.touch_count, 1);
    EXPECT_EQ(r.touches[0].x, 960);
    EXPECT_EQ(r.touches[0].y, 236);
    const uint8_t id = r.touches[0].id;
    EXPECT_EQ(read_at_ms(50).touches[0].id, id);
    fake.keys[SDL_SCANCODE_DELETE] = false;
    read_at_ms(60);
    fake.keys[SDL_SCANCODE_DELETE] = true;
    // Ids have 7 bits, so the one after 127 is 0.
    EXPECT_EQ(read_at_ms(70).touches[0].id, (id + 1) & 127);
    fake.keys[SDL_SCANCODE_DELETE] = false;

    // A wheel step down presses a button bound to it for 60 ms, with its analog value at 255; only in mouse look.
    setenv("ZELTOR_KEY_MAP", "l2=Wheel Down", 1);
    Common::RereadSwitches();
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    // Handed out by the next read and then 0, so the press at 159 ms comes from the 60 ms the
    // module keeps it down. A negative step means down.
    fake.wheel = -1;
    r = read_at_ms(100);
    EXPECT_EQ(fake.mouse_on, 1) << "the first read loads the maps and switches mouse look on";
    EXPECT_EQ(r.buttons, pad_l2);
    EXPECT_EQ(r.l2, 255);
    EXPECT_EQ(read_at_ms(159).buttons, pad_l2);
    EXPECT_EQ(read_at_ms(160).buttons, 0u);
}

TEST_F(Pad, MouseButtonsNeedMouseLookAndCapture) {
    setenv("ZELTOR_KEY_MAP", "touchpad_right=Mouse 5", 1);
    Common::RereadSwitches();
    // Bits of the mouse: 1 is the left button, 2 the right and 16 the side button that the map
    // calls Mouse 5.
    fake.buttons = 16 | 1;
    EXPECT_EQ(read_at_ms(0).touch_count, 0) << "mouse look off";
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    pad_data r = read_at_ms(10);
    EXPECT_EQ(r.buttons, pad_r2) << "left button is R2 in mouse look";
    EXPECT_EQ(r.touches[0].x, 1440);
    fake.captured = false;
    EXPECT_EQ(read_at_ms(1000).buttons, 0u) << "not captured";
    // A list entry for R2 takes the left button's place.
    setenv("ZELTOR_KEY_MAP", "r2=E", 1);
    // The new value replaces the whole list, so Mouse 5 has lost its binding too. With both mouse
    // buttons still down, the read at 2000 must show no button.
    Common::RereadSwitches();
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    fake.captured = true;
    EXPECT_EQ(read_at_ms(2000).buttons, 0u);
    fake.buttons = 2;
    EXPECT_EQ(read_at_ms(2010).buttons, pad_l2);
}

// ---- Mouse look ----

// The right stick byte for a filtered velocity, in double precision.
uint8_t stick_for(double velocity, double dead, double full, double curve, uint8_t keep = 128) {
    // Below 1 count per second the mouse does not touch the stick, and the gamepad's byte, passed
    // as keep, stays.
    if (std::fabs(velocity) < 1) return keep;
    const double p = std::pow(std::fabs(velocity) / full, curve);
    // The slowest motion already starts at the dead value, so it is not lost in the game's own
    // dead zone. With dead 0.16, full 2400 and curve 0.65, a velocity of 1 gives byte 149 and 2400
    // or more gives 255.
    const double m = std::copysign(dead + (1 - dead) * std::min(1.0, p), velocity);
    const int v = std::clamp(static_cast<int>(m * 127.5 + 128), 0, 255);
    return v == 128 ? keep : static_cast<uint8_t>(v);
}

TEST_F(Pad, MouseLookStickFollowsTheFilteredVelocity) {
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    // The filter has a time constant of 25 ms, so a 10 ms step keeps a = exp(-0.4) = 0.67 of the
    // old velocity.
    const double dt = 0.01, a = std::exp(-dt / 0.025);
    // Fixes the start time. Without it the first moving read would count as a first step of 1/60 s
    // and not as 10 ms.
    read_at_ms(0);
    // Steady 2400 counts per second to the right: vx after n steps is 2400 (1 - a^n).
    for (int n = 1; n <= 40; ++n) {
        // Set again for each read, since the read consumes it. 24 counts in 10 ms are 2400 per
        // second; after the first step the filtered velocity is 791 and the stick byte 200.
        fake.dx = 24;
        const pad_data r = read_at_ms(n * 10);
        ASSERT_EQ(r.right_x, stick_for(2400 * (1 - std::pow(a, n)), 0.16, 2400, 0.65)) << n;
        EXPECT_EQ(r.right_y, 128);
    }
    // It stops: the velocity falls by a per read and snaps to 0 below 30 counts per second.
    double v = 2400 * (1 - std::pow(a, 40));
    for (int n = 41; n <= 80; ++n) {
        v *= a;
        // From about 2400 the velocity is 44 after ten idle reads and 29.5 after eleven, so it
        // becomes 0 at n = 51 and the stick returns to 128.
        if (v < 30) v = 0;
        ASSERT_EQ(read_at_ms(n * 10).right_x, stick_for(v, 0.16, 2400, 0.65)) << n;
    }
    EXPECT_EQ(v, 0.0);
}

TEST_F(Pad, MouseLookConfiguration) {
    struct config_case {
        const char* dead_zone;
        double dead;
    };
    // Values above 0.9 are limited to it, while zero, negative and unreadable ones fall back to
    // 0.16.
    const config_case cases[] = {{"1.5", 0.9}, {"0", 0.16}, {"-2", 0.16}, {"x", 0.16}, {"0.3", 0.3}};
    for (const config_case& c : cases) {
        setenv("ZELTOR_MOUSE_DEAD_ZONE", c.dead_zone, 1);
        Common::RereadSwitches();
        // Each case needs the reset, so that the velocity starts from 0 and the read is a first
        // step again.
        setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
        fake.settings.mouse_invert = 1;
        fake.dx = 1;
        fake.dy = 1;
        const pad_data r = read_at_ms(0);
        // First step: dt = 1/60 s.
        const double dt = 1.0 / 60, v = (1 - std::exp(-dt / 0.025)) / dt;
        // One count in the first step gives about 29.2 counts per second. That is under the 30 at
        // which an idle mouse snaps to 0, but a read that brings motion still moves the stick.
        EXPECT_EQ(r.right_x, stick_for(v, c.dead, 2400, 0.65)) << c.dead_zone;
        EXPECT_EQ(r.right_y, stick_for(-v, c.dead, 2400, 0.65)) << "inverted";
    }
    // Half a count per second is too slow to move the stick: the gamepad's value stays.
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    pad_test::virtual_gamepad& p = pad();
    p.axis(SDL_GAMEPAD_AXIS_RIGHTX, 16384);
    read_at_ms(0);
    fake.dx = 0.005f;
    // 16384 has the high byte 64, and 64 + 128 = 192.
    EXPECT_EQ(read_at_ms(10).right_x, 192);
}

TEST_F(Pad, DirectModeAdjustsTheGameRecordsAndLeavesTheStick) {
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    EXPECT_EQ(zeltor_mouse_direct_wanted(), 1);
    setenv("ZELTOR_MOUSE_DIRECT", "0", 1);
    Common::RereadSwitches();
    EXPECT_EQ(zeltor_mouse_direct_wanted(), 0);
    // From here the stick is left alone. It is this reported status that decides so, as the wanted
    // switch is 0 at this point.
    zeltor_mouse_direct_status(1);
    fake.settings.mouse_sens = 2.0f;
    fake.settings.mouse_turn_boost = 3.0f;
    float x = 0.25f, y = 0.5f;
    zeltor_mouse_look_adjust(&x, &y);
    EXPECT_EQ(x, 0.25f) << "no velocity yet";

    fake.dx = 10;
    fake.dy = 5;
    const pad_data r = read_at_ms(0);
    EXPECT_EQ(r.right_x, 128);
    // The direct path filters with 12 ms, where the stick uses 25 ms. The 10 counts become about
    // 450 per second, and with sensitivity 2 over 2400 that adds 0.375 to x. The 5 downward counts
    // take 0.188 from y.
    const double dt = 1.0 / 60, b = std::exp(-dt / 0.012);
    const double rvx = (1 - b) * 10 / dt, rvy = (1 - b) * 5 / dt, k = 2.0 / 2400;
    zeltor_mouse_look_adjust(&x, &y);
    EXPECT_NEAR(x, 0.25 + rvx * k, 1e-5);
    EXPECT_NEAR(y, 0.5 - rvy * k, 1e-5);

    // Turn limits: raised while the mouse moved within 300 ms.
    float limits[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Exactly 300 ms after the read that brought motion, which still counts as moving; one
    // microsecond later does not.
    fake.now = base + 300000;
    zeltor_mouse_look_limits(limits);
    EXPECT_EQ(limits[3], 3.0f);
    EXPECT_EQ(limits[7], 3.0f);
    EXPECT_EQ(limits[4], 150.0f);
    EXPECT_EQ(limits[8], 150.0f);
    // The other five entries must keep their 1.
    EXPECT_EQ(limits[0] + limits[1] + limits[2] + limits[5] + limits[6], 5.0f);
    fake.now = base + 300001;
    zeltor_mouse_look_limits(limits);
    EXPECT_EQ(limits[3], 3.0f) << "idle for more than 300 ms";
}

// ---- Prompts ----

TEST_F(Pad, PromptLabelsAndChoice) {
    char label[16];
    struct label_case {
        int index;
        int result;
        const char* text;
    };
    const label_case defaults[] = {{2, 1, "SPACE"}, {9, 1, "TAB"}, {8, 1, "ENTER"}, {10, 1, "SHIFT"},
                                   {1, 1, "C"},     {5, 0, ""},    {16, 0, ""}};
    for (const label_case& c : defaults) {
        EXPECT_EQ(runtime_pad_prompt_binding(c.index, label, sizeof label), c.result) << c.index;
        // For an index past 15 nothing is asked of the buffer, only the result 0.
        if (c.index <= 15) {
            EXPECT_STREQ(label, c.text) << c.index;
        }
    }
    EXPECT_EQ(runtime_pad_prompt_binding(2, label, 8), 0) << "buffer under 9 bytes";

    setenv("ZELTOR_KEY_MAP", "cross=Keypad 1,circle=Mouse Middle,l1=Wheel Up,square=Delete", 1);
    Common::RereadSwitches();
    setenv_and_reload("ZELTOR_MOUSE_LOOK", "1");
    // Keypad 1 has no label, so the result is 0 with an empty text. Indices 5 and 4 give 2 and 3,
    // also with an empty text; with mouse look off, 5 gave 0.
    const label_case mapped[] = {{5, 2, ""}, {4, 3, ""}, {2, 0, ""}, {1, 1, "MMB"}, {6, 1, "WHEEL"}, {3, 1, "DEL"}};
    for (const label_case& c : mapped) {
        EXPECT_EQ(runtime_pad_prompt_binding(c.index, label, sizeof label), c.result) << c.index;
        EXPECT_STREQ(label, c.text) << c.index;
    }

    // Automatic prompts: keyboard until a gamepad is open, then whatever was used last.
    fake.settings.prompt_style = 0;
    no_gamepad();
    read_at_ms(0);
    EXPECT_EQ(runtime_pad_prompts_pc(), 1);
    pad_test::virtual_gamepad& p = pad();
    read_at_ms(10);
    EXPECT_EQ(runtime_pad_prompts_pc(), 0) << "a gamepad is open and nothing was used";
    fake.keys[SDL_SCANCODE_W] = true;
    read_at_ms(20);
    EXPECT_EQ(runtime_pad_prompts_pc(), 1);
    fake.keys[SDL_SCANCODE_W] = false;
    p.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    read_at_ms(30);
    EXPECT_EQ(runtime_pad_prompts_pc(), 0);
    // Style 1 forces the keyboard prompts although the gamepad was used last, and style 2 forces
    // the gamepad's.
    fake.settings.prompt_style = 1;
    read_at_ms(40);
    EXPECT_EQ(runtime_pad_prompts_pc(), 1);
    fake.settings.prompt_style = 2;
    read_at_ms(50);
    EXPECT_EQ(runtime_pad_prompts_pc(), 0);
}

// ---- Recording, command file and replay ----

std::string whole(const std::string& path) {
    // A file that cannot be opened yields an empty string, so a missing recording shows up as a
    // failed comparison.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next read of the pad polls it.
    std::ofstream(path, std::ios::trunc) << text;
}

TEST_F(Pad, F9RecordsChangesOnly) {
    test_support::scratch_directory dir("pad-record");
    const std::string path = dir.path() + "/pad.txt";
    setenv_and_reload("ZELTOR_PAD_RECORD", path.c_str());
    fake.keys[SDL_SCANCODE_F9] = true;
    testing::internal::CaptureStdout();
    read_at_ms(0);
    fake.keys[SDL_SCANCODE_F9] = false;
    // Nothing changed since the start, so this read writes no line; neither does the one at 20 ms,
    // with Tab still held.
    read_at_ms(5);
    fake.keys[SDL_SCANCODE_TAB] = true;
    read_at_ms(12);
    read_at_ms(20);
    fake.keys[SDL_SCANCODE_TAB] = false;
    fake.keys[SDL_SCANCODE_D] = true;
    read_at_ms(30);
    fake.keys[SDL_SCANCODE_D] = false;
    fake.keys[SDL_SCANCODE_F9] = true;
    read_at_ms(40);
    fake.keys[SDL_SCANCODE_F9] = false;
    read_at_ms(50);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: pad recording started (" + path +
                                                          ", F9 stops)\nRuntime: pad recording stopped (" + path +
                                                          ")\n");
    // Each line holds the milliseconds since the start, the buttons, the four stick bytes and the
    // two triggers. Tab is stored as its half click bit, 1073741824 = 1 << 30, and not as the
    // touch it causes, so a replay can perform the click again. D released together with the
    // stopping F9 leaves no line.
    EXPECT_EQ(whole(path), "0 0 128 128 128 128 0 0\n12 1073741824 128 128 128 128 0 0\n"
                           "30 0 255 128 128 128 0 0\n");
}

TEST_F(Pad, ReplayPlaysSamplesAndHandsThePadBack) {
    test_support::scratch_directory dir("pad-replay");
    const std::string replay = dir.path() + "/replay.txt", command = dir.path() + "/command.txt";
    // The last two lines do not parse as samples and are skipped, which leaves the 2 samples that
    // the output reports. Each sample holds until the next is due.
    write_file(replay, "100 1073741824 128 128 128 128 0 0\n10000 16384 0 255 128 128 0 255\nbad line\n1 2\n");
    setenv("ZELTOR_PAD_REPLAY", replay.c_str(), 1);
    Common::RereadSwitches();
    setenv_and_reload("ZELTOR_PAD_FILE", command.c_str());
    write_file(command, "replay");
    testing::internal::CaptureStdout();
    pad_data r = read_at_ms(0);
    EXPECT_EQ(r.touch_count, 0) << "no sample due yet";
    r = read_at_ms(100);
    ASSERT_EQ(r.touch_count, 1) << "the recorded half click clicks the touchpad again";
    EXPECT_EQ(r.touches[0].x, 480);
    // 60 ms into the click that the sample at 100 ms started.
    EXPECT_EQ(read_at_ms(160).buttons, pad_touch_pad);
    r = read_at_ms(10000);
    EXPECT_EQ(r.buttons, pad_cross);
    EXPECT_EQ(r.left_x, 0);
    EXPECT_EQ(r.r2, 255);
    EXPECT_EQ(read_at_ms(10500).buttons, pad_cross) << "the last sample holds for 500 ms";
    EXPECT_EQ(read_at_ms(10501).buttons, 0u);
    // "replay" again while finished starts it over (the file must change to be read again).
    write_file(command, "replay ");
    EXPECT_EQ(read_at_ms(20000).buttons, 0u);
    // Times count from the restart at 20000, so this is the sample at 10000.
    EXPECT_EQ(read_at_ms(30000).buttons, pad_cross);
    write_file(command, "replay  ");
    // The changed file is read, but 30030 is still within the last sample's 500 ms. A restart
    // would show no buttons here.
    EXPECT_EQ(read_at_ms(30030).buttons, pad_cross) << "already playing: not restarted";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: pad replay of 2 samples from " + replay + "\n"), std::string::npos) << out;
    // The second search starts one character past the first match, so finding nothing means the
    // samples were loaded a single time for both runs.
    EXPECT_EQ(out.find("samples from", out.find("samples from") + 1), std::string::npos) << "loaded once";
    EXPECT_NE(out.find("Runtime: pad replay finished\n"), std::string::npos);
}

TEST_F(Pad, CommandFileHoldsButtonsAndSticksUntilItChanges) {
    test_support::scratch_directory dir("pad-command");
    const std::string command = dir.path() + "/command.txt";
    setenv_and_reload("ZELTOR_PAD_FILE", command.c_str());
    // Words may be split by spaces or lines and written in any case. The unknown "jump" is
    // skipped, 300 is limited to 255 and -4 to 0. The unreadable ly=x leaves that stick alone,
    // printed as -1 and read as 128. Cross 0x4000 and L2 0x0100 make 0x4100.
    write_file(command, "cross lx=0\nCROSS ry=300 l2 jump rx=-4 ly=x");
    testing::internal::CaptureStdout();
    pad_data r = read_at_ms(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: pad file: buttons 0x4100 sticks 0 -1 0 255\n");
    EXPECT_EQ(r.buttons, pad_cross | pad_l2);
    EXPECT_EQ(r.l2, 255);
    EXPECT_EQ(r.left_x, 0);
    EXPECT_EQ(r.left_y, 128);
    EXPECT_EQ(r.right_x, 0);
    EXPECT_EQ(r.right_y, 255);
    EXPECT_EQ(read_at_ms(1000).buttons, pad_cross | pad_l2);
    // An emptied file is a change like any other and lets go of all buttons and sticks. The last
    // poll was at 1000, so the next is due at 1020.
    write_file(command, "");
    EXPECT_EQ(read_at_ms(1019).buttons, pad_cross | pad_l2) << "polled every 20 ms";
    r = read_at_ms(1020);
    EXPECT_EQ(r.buttons, 0u);
    EXPECT_EQ(r.left_x, 128);
}

}  // namespace
