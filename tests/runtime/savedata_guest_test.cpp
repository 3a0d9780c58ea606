// The save guest (tests/guests/save.c) booted and killed with SIGKILL at random moments, again and again: after every
// kill each file of the save is whole, holding one generation, and the next run's search lists only the save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/switches.h"
#include "platform/file.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

extern char** environ;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The generation a file of `words` equal 32-bit words holds: 0 when it is missing; -1 when it is not whole.
int64_t generation_of(const std::string& path, size_t words) {
    const std::string bytes = read_file(path);
    if (bytes.empty()) return 0;
    if (bytes.size() != words * 4) return -1;
    uint32_t first;
    std::memcpy(&first, bytes.data(), 4);
    for (size_t i = 1; i < words; ++i)
        if (std::memcmp(bytes.data() + 4 * i, &first, 4) != 0) return -1;
    return first;
}

TEST(SaveGuest, EveryFileIsWholeAfterEachKill) {
    test_support::scratch_directory scratch{"save-kill"};
    const std::string app = scratch.path() + "/app", user = scratch.path() + "/user";
    platform::make_directories(app.c_str());
    const std::string title = user + "/savedata/1/KILLTEST", save = title + "/SAVE0001";
    const std::string out_path = scratch.path() + "/out.txt";
    const std::string boot = std::string(ZELTOR_GUEST_DIR) + "/save.bin";
    std::vector<std::string> args = {ZELTOR_EXECUTABLE, boot, "--cpu-only", "--app0", app, "--user", user};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("ZELTOR_SAVEDATA_ID", "KILLTEST", 1);
    Common::RereadSwitches();

    std::mt19937 random(2112);
    int64_t last = 0, started_runs = 0;
    int64_t last_files[4] = {};  // data, parameter, icon, memory: a file once written is never lost or rolled back
    for (int run = 0; run < 50; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The kill comes at a random moment after start-up, however long start-up takes on a loaded machine.
        for (int waited = 0; waited < 1000 && read_file(out_path).find("save: start generation") == std::string::npos;
             ++waited)
            usleep(10000);
        usleep(useconds_t(std::uniform_int_distribution<int>(0, 70)(random) * 1000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        const std::vector<std::string> lines = test_support::split_lines(read_file(out_path));
        for (const std::string& line : lines) {
            if (test_support::starts_with(line, "save: listed ")) {
                EXPECT_EQ(line, "save: listed SAVE0001") << run;
            }
            if (test_support::starts_with(line, "save: start generation ")) {
                ++started_runs;
                EXPECT_EQ(std::stoll(line.substr(23)), last) << "run " << run << " found what the last kill left";
            }
            EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        }

        const int64_t data = generation_of(save + "/data.bin", 1024);
        const int64_t icon = generation_of(save + ".sce_sys/icon0.png", 750);
        const int64_t memory = generation_of(title + ".memory/memory.dat", 1024);
        const std::string param = read_file(save + ".sce_sys/param.bin");
        ASSERT_GE(data, 0) << "run " << run;
        ASSERT_GE(icon, 0) << "run " << run;
        ASSERT_GE(memory, 0) << "run " << run;
        int64_t parameter = 0;
        if (!param.empty()) {
            ASSERT_EQ(param.size(), 1328u) << "run " << run;
            uint32_t value;
            std::memcpy(&value, param.data() + 1280, 4);
            parameter = value;
        }
        // Each generation is written file by file in this order, so no file is ever ahead of the one before it.
        EXPECT_TRUE(data >= parameter && parameter >= icon && icon >= memory)
            << "run " << run << ": data " << data << ", parameter " << parameter << ", icon " << icon << ", memory "
            << memory;
        const int64_t now[4] = {data, parameter, icon, memory};
        for (int i = 0; i < 4; ++i) {
            EXPECT_GE(now[i], last_files[i]) << "run " << run << ", file " << i;
            last_files[i] = now[i];
        }
        last = data;
    }
    unsetenv("ZELTOR_SAVEDATA_ID");
    Common::RereadSwitches();
    EXPECT_GT(started_runs, 25) << "most runs got past start-up before their kill";
    EXPECT_GT(last, 5) << "generations were written";
}

}  // namespace
