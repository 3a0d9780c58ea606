// The game hooks booted with the GPU layer: a guest holding the routines the signatures describe gets every
// feature installed from start-up, and its own calls show the effects; the same guest with one byte changed in each
// pattern gets none and behaves as the game's code does without hooks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using test_support::process_result;

// Runs the executable as a child process on two guest images and judges it by exit status and
// printed text alone. boot() gives both runs the same settings and environment, so a difference
// between the two tests comes from the image. The first test expects ready lines and altered game
// values, the second unavailable lines and plain values. has() searches the whole output, so
// neither test checks the order of the lines.
const std::string guest_dir = ZELTOR_GUEST_DIR;

process_result boot(const std::string& guest) {
    test_support::scratch_directory scratch("hooks-guest");
    const std::string settings = scratch.path() + "/zeltor.ini";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child starts.
    std::ofstream(settings) << "red_orb_multiplier=2\ncheat_health=1\nbloom=0\n";
    // These variables are removed from the child's environment, so values set in the developer's
    // shell cannot change the expected lines.
    const std::vector<std::string> unset = {"ZELTOR_UPSCALER", "ZELTOR_GPU_LOG", "ZELTOR_MOUSE_DIRECT",
                                            "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER", "ZELTOR_BLOOM"};
    return test_support::run_process(
        test_support::with_environment({ZELTOR_EXECUTABLE, guest_dir + "/" + guest}, unset,
                                       {"ZELTOR_CONFIG=" + settings, "ZELTOR_MOUSE_LOOK=1", "ZELTOR_RENDER_RES=1280x720"}),
        scratch.path());
}

// Plain substring search: an entry without a final newline matches as a prefix, while the newline
// in "red orbs 200\n" keeps 2000 from matching.
bool has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
}

TEST(HooksGuest, every_feature_is_installed_and_acts) {
    const process_result r = boot("game_hooks.bin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Entries that end in "image+0x" stop before the address, so they hold wherever the routine
    // lies. The bloom masks differ in one bit: 0xfff without 0x004 is 0xffb.
    const char* ready[] = {
        "Red orbs: live multiplier ready (3 validated gain paths, 0.1x to 100x)\n",
        "Cheats: health ready (live toggle, initially disabled unless saved)\n",
        "Cheats: magic ready", "Cheats: item meter ready", "Cheats: Rage of Velmora ready", "Cheats: red orbs ready",
        "Cheats: Very Hard unlock ready", "Cheats: infinite double jumps ready",
        "Health display: damage hook ready (enemy health bar in the menu)\n",
        "Multipliers: damage ready, green/blue/gold orbs ready\n",
        "Mouse look: direct mode ready (look input routine at image+0x",
        "Mouse look: no turn acceleration while the mouse moves (limits at image+0x",
        "FOV: live setting ready (camera at image+0x",
        "Effects: bloom off (feature mask 00000fff -> 00000ffb)\n",
        "Camera shake: live setting ready (camera at image+0x",
        "Scene resolution: 3D scene 1280x720, display and UI 1920x1080 (views at image+0x",
        "Button prompts: PC icons unavailable (code not found in this eboot.bin)\n",
    };
    for (const char* line : ready) EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    // The altered guest prints 150 here; a start of 100 and a gain of 50 counted twice fits both
    // numbers.
    EXPECT_TRUE(has(r.out, "hooks: red orbs 200\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: player health 500\n")) << "the saved health cheat keeps the maximum\n" << r.out;
    EXPECT_TRUE(has(r.out, "hooks: enemy health 85\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: player slot health 500\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: enemy slot health 85\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: enemy slot maximum 800\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: enemy slot is the enemy 1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: enemy slot writes 2\n")) << r.out;
    // 90 * pi / 180 is 1.570796, printed as an integer after scaling by a million.
    EXPECT_TRUE(has(r.out, "hooks: fov x 1e6 1570796\n")) << "90 times the cell's pi/180\n" << r.out;
}

TEST(HooksGuest, one_changed_byte_per_routine_leaves_the_game_as_it_is) {
    const process_result r = boot("game_hooks_altered.bin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const char* missing[] = {
        "Red orbs: multiplier unavailable (code not found in this eboot.bin)\n",
        "Cheats: health unavailable (code not found in this eboot.bin)\n",
        "Cheats: magic unavailable (code not found in this eboot.bin)\n",
        "Cheats: item meter unavailable (code not found in this eboot.bin)\n",
        "Cheats: Rage of Velmora unavailable (code not found in this eboot.bin)\n",
        "Cheats: red orbs unavailable (code not found in this eboot.bin)\n",
        "Cheats: Very Hard unlock unavailable (code not found in this eboot.bin)\n",
        "Cheats: infinite double jumps unavailable (code not found in this eboot.bin)\n",
        "Health display: unavailable (code not found in this eboot.bin)\n",
        "Multipliers: damage unavailable, green/blue/gold orbs unavailable\n",
        "Mouse look: direct mode unavailable (code not found in this eboot.bin)\n",
        "FOV: unavailable (camera code not found in this eboot.bin)\n",
        "Effects: bloom switch unavailable (code not found in this eboot.bin)\n",
        "Camera shake: switch unavailable (camera code not found in this eboot.bin)\n",
        "Scene resolution: unavailable (boot size code not found in this eboot.bin)\n",
        "Button prompts: PC icons unavailable (code not found in this eboot.bin)\n",
    };
    for (const char* line : missing) EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    // No hook reports itself ready; the overlay's own line ("Overlay: menu ready (...)") is not a hook's.
    std::string hooks_out = r.out;
    // The erased range stops before the newline, so the neighbouring lines stay separate. If the
    // line had no newline, erase() would cut to the end of the text.
    if (const size_t overlay = hooks_out.find("Overlay: menu ready ("); overlay != std::string::npos)
        hooks_out.erase(overlay, hooks_out.find('\n', overlay) - overlay);
    // Two patterns are needed because a line such as "green/blue/gold orbs ready" has no
    // parenthesis after "ready".
    EXPECT_FALSE(has(hooks_out, " ready (") || has(hooks_out, "orbs ready")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: red orbs 150\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: player health 120\n")) << r.out;
    // The same 85 as with the hooks installed, so the health cheat shows no effect on the enemy.
    EXPECT_TRUE(has(r.out, "hooks: enemy health 85\n")) << r.out;
    EXPECT_TRUE(has(r.out, "hooks: no actor watch\n")) << r.out;
    // 45000000 is 45.0 after the same scaling by a million.
    EXPECT_TRUE(has(r.out, "hooks: fov x 1e6 45000000\n")) << r.out;
}

}  // namespace
