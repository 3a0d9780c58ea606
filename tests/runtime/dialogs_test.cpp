// The system dialogs: the save list through a fake of the overlay's choice calls over saves written in a user
// tree, text entry without a window and from ZELTOR_IME_TEXT, and the records of the dialogs that complete at once.
#include "common/switches.h"
#include "tests/support/temp_path.h"
#include "runtime/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/module_resolvers.h"
#include "runtime/savedata.h"
#include "tests/runtime/served.h"

namespace {

// The choice list as the overlay would show it, and the answer its poll gives.
struct fake_overlay {
    // All state is static because the dialog calls the fake through plain function pointers, which
    // carry no object. It therefore outlives a test and has to be set again for each one.
    static inline bool window = true;
    // What poll gives once the player is done: an index into the list shown, or -2 for cancelled.
    // -1 means no answer yet.
    static inline int answer = -1;
    static inline int polls = 0;
    static inline std::vector<std::string> items;
    static inline std::vector<bool> pictures;
    static inline std::string title;
    // Copies the texts, so a test can inspect them after the call, and records only whether each
    // entry has a picture. A return of 0 tells the dialog there is no window to show the list in.
    static uint32_t begin(const char* t, const char* const* list, const char* const* pics, int count, int) {
        title = t;
        items.assign(list, list + count);
        pictures.clear();
        for (int i = 0; i < count; ++i) pictures.push_back(pics[i] != nullptr);
        return window ? 1 : 0;
    }
    // The first poll finds the list still open and the second delivers the answer, so a test sees
    // the dialog running once before it finishes.
    static int poll() {
        ++polls;
        return polls < 2 ? -1 : answer;
    }
};

// Lays a save out as the dialog expects it: a directory for the save and, beside it,
// "<name>.sce_sys" with param.bin. The title is at offset 0 of that record and the subtitle at
// 128; the zero fill terminates both.
void write_save(const std::filesystem::path& title_dir, const char* name, const char* title, const char* subtitle) {
    const std::filesystem::path system = title_dir / (std::string(name) + ".sce_sys");
    std::filesystem::create_directories(title_dir / name);
    std::filesystem::create_directories(system);
    std::vector<char> record(savedata_param_size, 0);
    std::strcpy(record.data(), title);
    std::strcpy(record.data() + 128, subtitle);
    std::ofstream(system / "param.bin", std::ios::binary).write(record.data(), std::streamsize(record.size()));
}

struct save_dialog : testing::Test {
    // Four slots of 32 bytes. The empty second one is skipped, so three saves reach the list;
    // NOPARAM has a directory but no param.bin.
    char names[4][32] = {"SAVE1", "", "SAVE2", "NOPARAM"};
    unsigned char items[40] = {};
    unsigned char param[128] = {};
    void SetUp() override {
        const std::filesystem::path user = test_support::process_temp_path("dialog_user");
        // Removes what an earlier run may have left, so the list holds only the saves written
        // here.
        std::filesystem::remove_all(user);
        const std::filesystem::path title = user / "savedata/1/DLGTEST01";
        write_save(title, "SAVE1", "First", "Chapter 1");
        write_save(title, "SAVE2", "", "");
        std::filesystem::create_directories(title / "NOPARAM");
        runtime_file_configure(user.c_str(), user.c_str());
        runtime_savedata_configure("DLGTEST01");
        const dialog_choice_calls fake{fake_overlay::begin, fake_overlay::poll};
        runtime_dialog_set_choice_calls(&fake);
        // The fake's counters are static, so the polls of the previous test have to be dropped
        // before this one counts its own.
        fake_overlay::polls = 0;
        fake_overlay::window = true;
        ASSERT_EQ(guest_savedata_dialog_initialize(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(guest_savedata_dialog_terminate(), 0);
        runtime_dialog_set_choice_calls(nullptr);
    }
    // Fills the guest's records field by field at their byte offsets. The items record holds the
    // names pointer at 16, the count at 24 and the new-save entry at 32; the dialog's parameters
    // hold the mode at 52, the type at 56, the items pointer at 72 and the user data at 112.
    void open(bool with_new_item, uint32_t count = 4) {
        const void* names_pointer = names;
        std::memcpy(items + 16, &names_pointer, 8);
        std::memcpy(items + 24, &count, 4);
        // The test needs only a non-null address here to ask for the "New save" entry, and the
        // fixture's own serves.
        const void* new_item = with_new_item ? this : nullptr;
        std::memcpy(items + 32, &new_item, 8);
        const uint32_t mode = 1, type = 2;
        const uint64_t user_data = 0xABCDEF;
        const void* items_pointer = items;
        std::memcpy(param + 52, &mode, 4);
        std::memcpy(param + 56, &type, 4);
        std::memcpy(param + 72, &items_pointer, 8);
        std::memcpy(param + 112, &user_data, 8);
        ASSERT_EQ(guest_savedata_dialog_open(param), 0);
    }
};

TEST_F(save_dialog, ChoosingASaveReturnsItsNameAndRecord) {
    // The index counts the rows shown: 0 is "New save", 1 is SAVE1, 2 is SAVE2. The empty slot
    // gets no row, so row 2 happens to be names[2] as well.
    fake_overlay::answer = 2;
    open(true);
    ASSERT_EQ(fake_overlay::items.size(), 4u);
    EXPECT_EQ(fake_overlay::title, "Load game");
    EXPECT_EQ(fake_overlay::items[0], "New save");
    EXPECT_FALSE(fake_overlay::pictures[0]);
    EXPECT_EQ(fake_overlay::items[1].rfind("First\nChapter 1\n", 0), 0u) << fake_overlay::items[1];
    // The time changes from run to run, so only its 16 characters are counted: 16 for the two
    // lines and 16 more make 32.
    EXPECT_EQ(fake_overlay::items[1].size(), std::string("First\nChapter 1\n").size() + 16);  // the time
    // With an empty title the directory's name takes its place, and the empty subtitle gets no
    // line: 6 + 16 = 22 characters.
    EXPECT_EQ(fake_overlay::items[2].rfind("SAVE2\n", 0), 0u) << fake_overlay::items[2];
    EXPECT_EQ(fake_overlay::items[2].size(), 6u + 16);
    // Without a param.bin the row is the bare name, with no time either.
    EXPECT_EQ(fake_overlay::items[3], "NOPARAM");
    dialog_savedata_result result{};
    // No result can be had while the list is open. The same call succeeds below, after two updates
    // have taken the status from 2, running, to 3, finished.
    EXPECT_EQ(guest_savedata_dialog_get_result(&result), int32_t(0x80B80005));
    EXPECT_EQ(guest_savedata_dialog_update_status(), 2);
    EXPECT_EQ(guest_savedata_dialog_update_status(), 3);
    char chosen[32];
    // Both buffers start as 0x55, so the zeros checked at chosen[31] and record[0] must have been
    // written by the call, past the end of the short name too.
    std::memset(chosen, 0x55, sizeof chosen);
    std::vector<char> record(savedata_param_size, 0x55);
    // The caller provides the places for the name and the record; the call fills them in through
    // these pointers.
    result.directory_name = chosen;
    result.param = record.data();
    ASSERT_EQ(guest_savedata_dialog_get_result(&result), 0);
    EXPECT_EQ(result.mode, 1);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.button, 1);
    EXPECT_EQ(result.user_data, 0xABCDEFu);
    EXPECT_STREQ(chosen, "SAVE2");
    EXPECT_EQ(chosen[31], 0);
    EXPECT_EQ(record[0], 0);  // SAVE2's empty title
}

TEST_F(save_dialog, CancellingReturnsNoName) {
    fake_overlay::answer = -2;
    open(true);
    EXPECT_EQ(guest_savedata_dialog_update_status(), 2);
    EXPECT_EQ(guest_savedata_dialog_update_status(), 3);
    char chosen[32];
    // The fill shows that a cancelled dialog empties the name instead of leaving the buffer alone.
    // The record pointer stays null here, and the call still succeeds.
    std::memset(chosen, 0x55, sizeof chosen);
    dialog_savedata_result result{};
    result.directory_name = chosen;
    ASSERT_EQ(guest_savedata_dialog_get_result(&result), 0);
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(result.button, 0);
    EXPECT_EQ(chosen[0], 0);
}

// Two ways to end as cancelled without a single poll. Both rounds use one initialised dialog, so
// this also shows that it can be opened again after it has finished.
TEST_F(save_dialog, NoSavesOrNoWindowEndCancelled) {
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window);
        fake_overlay::window = window;
        fake_overlay::items.clear();
        if (window) {
            open(false, 0);  // neither names nor a new-save entry: the overlay is not asked
            EXPECT_TRUE(fake_overlay::items.empty());
        } else {
            // Here the overlay does get the list, four rows of it, but reports no window, so the
            // first update already finds the dialog finished.
            open(true);
            EXPECT_EQ(fake_overlay::items.size(), 4u);
        }
        EXPECT_EQ(guest_savedata_dialog_update_status(), 3);
        EXPECT_EQ(fake_overlay::polls, 0);
        dialog_savedata_result result{};
        ASSERT_EQ(guest_savedata_dialog_get_result(&result), 0);
        EXPECT_EQ(result.result, 1);
        EXPECT_EQ(result.button, 0);
    }
}

// The entry's parameter record, zero but for the maximum length at offset 36, the text buffer at
// 40 and the title at 72. The buffer is both input and output: it holds the offered text and
// receives the entered one.
struct ime_param {
    unsigned char bytes[80] = {};
    explicit ime_param(char16_t* buffer, uint32_t max, const char16_t* title = nullptr) {
        std::memcpy(bytes + 36, &max, 4);
        std::memcpy(bytes + 40, &buffer, 8);
        std::memcpy(bytes + 72, &title, 8);
    }
};

TEST(ImeDialog, ScriptedAndWindowlessEntries) {
    struct ime_case {
        const char* scripted;  // ZELTOR_IME_TEXT, or null for none
        const char16_t* initial;
        uint32_t max;
        std::u16string text;
    };
    // Lengths count UTF-16 units, so the emoji takes two. In the third row the text has 6 units
    // and fits in 8. In the fourth, one unit is left after "ab": the pair is left out whole
    // instead of being split, and "c" takes the place. An empty script is an answer and replaces
    // "old", whereas a null one means that none is set.
    const ime_case table[] = {
        {"abcdef", u"", 4, u"abcd"},
        {"", u"old", 8, u""},
        {"h\u00e9\u20ac\U0001F600!", u"", 8, u"h\u00e9\u20ac\U0001F600!"},
        {"ab\U0001F600c", u"", 3, u"abc"},  // no room for the pair
        {nullptr, u"Name", 8, u"Name"},     // no window: the offered text is taken
        {nullptr, u"", 8, u"Player"},
    };
    for (const ime_case& c : table) {
        SCOPED_TRACE(c.scripted ? c.scripted : "(window)");
        if (c.scripted) {
            setenv("ZELTOR_IME_TEXT", c.scripted, 1);
            Common::RereadSwitches();
        } else {
            unsetenv("ZELTOR_IME_TEXT");
            Common::RereadSwitches();
        }
        char16_t buffer[16];
        // The buffer is filled with '#' because the text may take max units and a terminator; the
        // unit at max + 1 has to stay as it was.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        std::memcpy(buffer, c.initial, (std::char_traits<char16_t>::length(c.initial) + 1) * 2);
        ime_param param(buffer, c.max, u"Title");
        ASSERT_EQ(guest_ime_dialog_init(param.bytes, nullptr), 0);
        // For this dialog 2 is the finished state, reached by the init call itself, whereas the
        // save and message dialogs report 2 while running and 3 when finished.
        EXPECT_EQ(guest_ime_dialog_get_status(), 2);
        int32_t end = -1;
        EXPECT_EQ(guest_ime_dialog_get_result(&end), 0);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(std::u16string(buffer), c.text);
        EXPECT_EQ(buffer[c.max + 1], u'#');
        EXPECT_EQ(guest_ime_dialog_term(), 0);
    }
    unsetenv("ZELTOR_IME_TEXT");
    Common::RereadSwitches();
    char16_t buffer[4];
    // A maximum of zero and a null record are refused with the same code. Neither starts a dialog,
    // so the result query after them finds none.
    ime_param zero(buffer, 0);
    EXPECT_EQ(guest_ime_dialog_init(zero.bytes, nullptr), int32_t(0x80BC0004));
    EXPECT_EQ(guest_ime_dialog_init(nullptr, nullptr), int32_t(0x80BC0004));
    int32_t end;
    EXPECT_EQ(guest_ime_dialog_get_result(&end), int32_t(0x80BC0101));
}

TEST(Dialogs, RecordsOfTheDialogsThatCompleteAtOnce) {
    using call = int32_t();
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions can't be used in a function that
    // returns a value. The callers therefore check the pointers themselves before calling through
    // them.
    auto row = [](const char* name, const char* library) {
        auto* procedure = served<call>(runtime_services_resolve, name, library);
        EXPECT_NE(procedure, nullptr) << name;
        return procedure;
    };
    // The message dialog in progress-bar mode runs until closed; other modes finish at once.
    unsigned char param[96] = {};
    for (const uint32_t mode : {2u, 1u}) {
        SCOPED_TRACE(mode);
        std::memcpy(param + 56, &mode, 4);
        ASSERT_EQ(guest_msg_dialog_initialize(), 0);
        ASSERT_EQ(guest_msg_dialog_open(param), 0);
        int32_t result[2] = {-1, -1};
        // The progress bar has no end of its own: it stays at 2 and refuses its result until it is
        // closed.
        if (mode == 2) {
            EXPECT_EQ(guest_msg_dialog_get_status(), 2);
            EXPECT_EQ(guest_msg_dialog_get_result(result), int32_t(0x80B80005));
            EXPECT_EQ(guest_msg_dialog_close(), 0);
        }
        EXPECT_EQ(guest_msg_dialog_get_status(), 3);
        EXPECT_EQ(guest_msg_dialog_get_result(result), 0);
        // The second word tells how the dialog ended: 0 after the close call, 1 when it finished
        // by itself.
        EXPECT_EQ(result[1], mode == 2 ? 0 : 1);
        EXPECT_EQ(guest_msg_dialog_close(), int32_t(0x80B8000B));
        EXPECT_EQ(guest_msg_dialog_terminate(), 0);
        EXPECT_EQ(guest_msg_dialog_terminate(), int32_t(0x80B80003));
    }
    call* signin_init = row("sceSigninDialogInitialize", "libSceSigninDialog");
    call* signin_open = row("sceSigninDialogOpen", "libSceSigninDialog");
    call* signin_close = row("sceSigninDialogClose", "libSceSigninDialog");
    ASSERT_TRUE(signin_init && signin_open && signin_close);
    // Opening before initialising gives 0x80B80003, the code a second terminate gives above;
    // initialising twice gives 0x80B80004.
    EXPECT_EQ(signin_open(), int32_t(0x80B80003));
    EXPECT_EQ(signin_init(), 0);
    EXPECT_EQ(signin_init(), int32_t(0x80B80004));
    EXPECT_EQ(signin_open(), 0);
    EXPECT_EQ(signin_close(), 0);
    auto* error_init = row("sceErrorDialogInitialize", "libSceErrorDialog");
    // This procedure takes a parameter, so it is resolved with its own type instead of through
    // row, whose type has none.
    auto* error_open = served<int32_t(const void*)>(runtime_services_resolve, "sceErrorDialogOpen", "libSceErrorDialog");
    auto* error_close = row("sceErrorDialogClose", "libSceErrorDialog");
    ASSERT_TRUE(error_init && error_open && error_close);
    EXPECT_EQ(error_init(), 0);
    EXPECT_EQ(error_open(nullptr), int32_t(0x80B8000D));
    const uint32_t error_param[2] = {8, 0x80020002};
    EXPECT_EQ(error_open(error_param), 0);
    // The error dialog has already finished when open returns, so there is nothing to close,
    // whereas the sign-in dialog above still accepts its close.
    EXPECT_EQ(error_close(), int32_t(0x80B8000B));
}

}  // namespace
