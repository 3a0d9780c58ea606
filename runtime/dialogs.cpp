// The system dialogs. Each dialog library has a record {initialised, status, result}; the save-data list and the
// text entry are polled through the bridge, never waited on.
#include "runtime/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/savedata.h"
#include "runtime/services.h"

namespace {

// Codes returned to the guest unchanged. The dialog records and the text entry use separate
// groups, and 0 means success.
constexpr int32_t dialog_not_initialised = int32_t(0x80B80003);
constexpr int32_t dialog_already_initialised = int32_t(0x80B80004);
constexpr int32_t dialog_not_finished = int32_t(0x80B80005);
constexpr int32_t dialog_bad_target = int32_t(0x80B8000A);
constexpr int32_t dialog_not_running = int32_t(0x80B8000B);
constexpr int32_t dialog_null_parameter = int32_t(0x80B8000D);
constexpr int32_t ime_busy = int32_t(0x80BC0003);
constexpr int32_t ime_bad_parameter = int32_t(0x80BC0004);
constexpr int32_t ime_not_finished = int32_t(0x80BC0101);

// dialog_status returns these numbers directly to the guest, so they are part of the interface and
// cannot be renumbered.
enum status : int32_t { status_none = 0, status_initialised = 1, status_running = 2, status_finished = 3 };

// Each value is an index into the dialogs table, so a new dialog must go at the same position in
// both; dialog_count, last, gives the table's size.
enum dialog_id {
    common_dialog, msg_dialog, savedata_dialog, np_profile_dialog, np_commerce_dialog, ime_dialog, error_dialog,
    invitation_dialog, web_browser_dialog, signin_dialog, playgo_dialog, game_custom_data_dialog,
    np_sns_facebook_dialog, dialog_count
};

// result is the outcome of the last finished dialog: 1 after completion or a choice, 0 after
// cancellation or a closed progress bar.
struct dialog_record {
    const char* name;
    int32_t initialised, status, result;
};

dialog_record dialogs[dialog_count] = {
    {"CommonDialog", 0, 0, 0},     {"MsgDialog", 0, 0, 0},        {"SaveDataDialog", 0, 0, 0},
    {"NpProfileDialog", 0, 0, 0},  {"NpCommerceDialog", 0, 0, 0}, {"ImeDialog", 0, 0, 0},
    {"ErrorDialog", 0, 0, 0},      {"InvitationDialog", 0, 0, 0}, {"WebBrowserDialog", 0, 0, 0},
    {"SigninDialog", 0, 0, 0},     {"PlayGoDialog", 0, 0, 0},     {"GameCustomDataDialog", 0, 0, 0},
    {"NpSnsFacebookDialog", 0, 0, 0},
};

// Reads a value at a byte offset of a guest record. Copying the bytes avoids any demand on
// alignment or on the record's declared type. There is no null check here, so callers test the
// record pointer first.
template <typename T>
T field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

// ---- Shared rules of the records ----

template <dialog_id D>
int32_t dialog_initialize() {
    // The dialog is a template argument, so each instance is a plain function without parameters
    // whose address can go straight into the export table.
    dialog_record& d = dialogs[D];
    if (d.initialised) return dialog_already_initialised;
    d.initialised = 1;
    d.status = status_initialised;
    return 0;
}

// Accepted in any status, also while the dialog is running. Afterwards opening fails until the
// dialog is initialised again.
template <dialog_id D>
int32_t dialog_terminate() {
    dialog_record& d = dialogs[D];
    if (!d.initialised) return dialog_not_initialised;
    d.initialised = 0;
    d.status = status_none;
    return 0;
}

// Only a running dialog can be closed. One that completed at once is already finished and gets
// dialog_not_running here.
template <dialog_id D>
int32_t dialog_close() {
    dialog_record& d = dialogs[D];
    if (d.status != status_running) return dialog_not_running;
    d.status = status_finished;
    return 0;
}

// The sign-in and PlayGo dialogs also accept a close after they finished.
template <dialog_id D>
int32_t dialog_close_finished_too() {
    // These dialogs finish as soon as they are opened, so a guest that closes them afterwards gets
    // 0. Before any open, the call still falls through to dialog_not_running.
    return dialogs[D].status == status_finished ? 0 : dialog_close<D>();
}

template <dialog_id D>
int32_t dialog_status() {
    return dialogs[D].status;
}

// The status is tested before the pointer, so a null result on an unfinished dialog gives
// dialog_not_finished.
template <dialog_id D>
int32_t dialog_result_flag(int32_t* result) {
    if (dialogs[D].status != status_finished) return dialog_not_finished;
    if (!result) return dialog_null_parameter;
    *result = 1;
    return 0;
}

// Unlike the other result calls, this one succeeds in any status and accepts a null pointer.
int32_t profile_result(int32_t* result) {
    if (result) *result = 0;
    return 0;
}

void print_completed(const char* name) {
    std::printf("Runtime: %s opened; completed immediately (no dialog UI yet)\n", name);
}

// The status goes straight to finished without passing through running, so a guest polling for the
// end sees it on its first query.
template <dialog_id D>
int32_t dialog_open_immediate() {
    dialog_record& d = dialogs[D];
    if (!d.initialised) return dialog_not_initialised;
    print_completed(d.name);
    d.status = status_finished;
    d.result = 1;
    return 0;
}

// The error code is logged before the initialised check, so it appears even when the open is then
// refused.
int32_t error_dialog_open(const void* param) {
    if (!param) return dialog_null_parameter;
    std::printf("Runtime: ErrorDialog for error 0x%08X\n", field<uint32_t>(param, 4));
    return dialog_open_immediate<error_dialog>();
}

// Bar 0 is the only valid target. The callers drop the new value, so it is neither stored nor
// shown.
int32_t progress_bar_set_value(dialog_id id, uint32_t target) {
    if (dialogs[id].status != status_running) return dialog_not_running;
    return target != 0 ? dialog_bad_target : 0;
}

// Opens a dialog as a progress bar (running until closed) or as one that completes at once.
void open_mode(dialog_record& d, bool progress_bar) {
    // A progress bar has no end of its own: it stays running until the guest calls close, and its
    // result then remains 0.
    if (progress_bar) {
        std::printf("Runtime: %s progress bar opened (runs until closed)\n", d.name);
        d.status = status_running;
        d.result = 0;
    } else {
        print_completed(d.name);
        d.status = status_finished;
        d.result = 1;
    }
}

// ---- Message dialog ----

__attribute__((noinline)) int32_t msg_dialog_open_from(const void* param, const void* caller) {
    if (!param) return dialog_null_parameter;
    const uint32_t mode = field<uint32_t>(param, 56);
    const void* user = field<const void*>(param, 64);
    const void* system = field<const void*>(param, 80);
    // The text pointer is followed only in mode 1 with a user block present, and the system type
    // only in mode 3 with a system block; otherwise the log shows an empty text or 0.
    const char* text = mode == 1 && user ? field<const char*>(user, 8) : nullptr;
    const uint32_t system_type = mode == 3 && system ? field<uint32_t>(system, 0) : 0;
    std::fprintf(stderr, "Runtime: sceMsgDialogOpen mode %u, system type %u, text \"%.200s\" (caller 0x%llx)\n", mode,
                 system_type, text ? text : "", (unsigned long long)reinterpret_cast<uintptr_t>(caller));
    dialog_record& d = dialogs[msg_dialog];
    if (!d.initialised) return dialog_not_initialised;
    open_mode(d, mode == 2);
    return 0;
}

int32_t msg_progress_bar_set_value(uint32_t target, uint32_t) { return progress_bar_set_value(msg_dialog, target); }

// ---- Save-data dialog ----

constexpr int max_names = 32;
// Includes the terminator, so a name has at most 31 characters. It is also the distance between
// names in the guest's array and the size of the directory name field that is filled on return.
constexpr size_t name_size = 32;

// One save-data dialog's state, reset at each open. After a choice, names[0] holds the chosen
// save, or an empty string for a new one; get_result reads only that entry. pending means that the
// choice list has been shown and its answer not yet collected.
struct savedata_state {
    uint32_t mode = 0;
    int32_t result = 0;
    uint64_t user_data = 0;
    char names[max_names][name_size] = {};
    int name_count = 0;
    bool new_save = false;
    bool pending = false;
} save;

// One more entry than there are names, for "New save" at the front. Static storage keeps the texts
// in place after show_list returns, until the next list overwrites them.
char labels[max_names + 1][200];
char icon_paths[max_names + 1][720];

// The list goes through this pair of pointers, not to the bridge directly, so
// runtime_dialog_set_choice_calls can replace both.
dialog_choice_calls choice_calls{zeltorgpu_choice_begin, zeltorgpu_choice_poll};

// A list that cannot be shown ends as if the user had cancelled it, so the guest's polling
// finishes and doesn't wait for an answer that cannot come.
void end_list_cancelled(const char* title, const char* why) {
    std::printf("Runtime: SaveDataDialog list (%s): %s\n", title, why);
    save.result = 1;
    dialogs[savedata_dialog].status = status_finished;
    dialogs[savedata_dialog].result = 0;
}

// Builds the text and icon path of one list entry. A save whose parameters cannot be read is still
// listed, under its directory name.
void label_save(int index, const char* name) {
    char* label = labels[index];
    icon_paths[index][0] = 0;
    // Being static, the record buffer is shared by all calls, so this function must not run on two
    // threads at once.
    static unsigned char record[savedata_param_size];
    if (runtime_savedata_param(1, name, record) != 0) {
        std::snprintf(label, sizeof labels[0], "%s", name);
    } else {
        // The arrays are one byte longer than the 128-byte fields and start zeroed, so a field
        // without a terminator still ends properly.
        char title[129] = {}, subtitle[129] = {};
        std::memcpy(title, record, 128);
        std::memcpy(subtitle, record + 128, 128);
        const time_t modified = time_t(field<int64_t>(record, 1288));
        std::tm local{};
        char when[32] = {};
        if (localtime_r(&modified, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        // Gives title, subtitle and time on separate lines, or title and time when there is no
        // subtitle. The longest result, 60 + 1 + 60 + 1 + 16 characters for a four-digit year,
        // fits the 200 bytes.
        std::snprintf(label, sizeof labels[0], "%.60s\n%.60s%s%s", title[0] ? title : name, subtitle,
                      subtitle[0] ? "\n" : "", when);
    }
    // A failed lookup leaves the path empty, which show_list turns into a null picture.
    if (runtime_savedata_icon(1, name, icon_paths[index], sizeof icon_paths[0]) != 0) icon_paths[index][0] = 0;
}

void show_list(uint32_t display_type) {
    // Type 1 is titled as saving and 2 as loading; any other value is treated as deletion.
    const char* title = display_type == 1 ? "Save game" : display_type == 2 ? "Load game" : "Delete save";
    if (save.name_count == 0 && !save.new_save) return end_list_cancelled(title, "no saves, cancelled");
    const char* items[max_names + 1];
    const char* pictures[max_names + 1];
    int count = 0;
    // "New save" takes position 0 and moves the real saves up by one; poll_list undoes that shift
    // when it reads the answer.
    if (save.new_save) {
        std::snprintf(labels[0], sizeof labels[0], "New save");
        items[0] = labels[0];
        pictures[0] = nullptr;
        count = 1;
    }
    for (int i = 0; i < save.name_count; ++i, ++count) {
        label_save(count, save.names[i]);
        items[count] = labels[count];
        pictures[count] = icon_paths[count][0] ? icon_paths[count] : nullptr;
    }
    // The dialog becomes running only after the list was really opened; a refusal leaves it
    // finished and cancelled.
    if (!choice_calls.begin(title, items, pictures, count, 0)) return end_list_cancelled(title, "no window, cancelled");
    std::printf("Runtime: SaveDataDialog list (%s): %d entries shown\n", title, count);
    save.pending = true;
    dialogs[savedata_dialog].status = status_running;
}

// Collects the answer without waiting. An answer of -1 means the list is still open, a lower value
// that it was cancelled, and 0 or more is the index of the chosen entry.
void poll_list() {
    if (!save.pending) return;
    const int answer = choice_calls.poll();
    if (answer == -1) return;
    // Cleared before the answer is handled, so later status queries return at once and cannot
    // apply it twice.
    save.pending = false;
    dialog_record& d = dialogs[savedata_dialog];
    d.status = status_finished;
    if (answer < 0) {
        save.result = 1;
        d.result = 0;
        std::printf("Runtime: SaveDataDialog list: %s%s\n", "cancelled", "");
        return;
    }
    // With "New save" shown, answer 0 becomes -1 and answer 2 becomes save 1; without it the
    // answer is already the index.
    const int chosen = save.new_save ? answer - 1 : answer;
    if (chosen < 0 || chosen >= save.name_count) {
        save.names[0][0] = 0;  // "New save", or an index past the list
    } else {
        // The chosen save may already be entry 0, making source and target the same memory, which
        // memmove permits and memcpy does not.
        std::memmove(save.names[0], save.names[chosen], name_size);
        save.name_count = 1;
    }
    save.result = 0;
    d.result = 1;
    std::printf("Runtime: SaveDataDialog list: %s%s\n", save.names[0][0] ? "chose " : "new save", save.names[0]);
}

int32_t savedata_progress_bar_set_value(uint32_t target, uint32_t) {
    return progress_bar_set_value(savedata_dialog, target);
}

int32_t savedata_is_ready_to_display() { return 1; }

// ---- Text entry ----

struct ime_state {
    bool running = false, finished = false;
    int32_t end_status = 0;
    char16_t* buffer = nullptr;
    uint32_t max_length = 0;
} ime;

// UTF-16 to UTF-8: stops at a zero unit, after `count` units, or when fewer than five bytes of room remain.
void utf8_of(const char16_t* text, size_t count, char* out, size_t room) {
    size_t o = 0;
    // Five bytes are the longest UTF-8 sequence, four, plus the terminator, so a character is
    // never cut in half. A null text gives an empty string.
    for (size_t i = 0; text && i < count && text[i] && room - o >= 5; ++i) {
        uint32_t c = text[i];
        // A high surrogate is joined with a following low one: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The second unit is consumed here, in addition to the loop's own
        // step.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out[o++] = char(c);
        } else if (c < 0x800) {
            out[o++] = char(0xC0 | c >> 6), out[o++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Shifts bind tighter than |, so each marker is combined with bits already moved into
            // place. Surrogates without a partner also take this three-byte form.
            out[o++] = char(0xE0 | c >> 12), out[o++] = char(0x80 | (c >> 6 & 0x3F)), out[o++] = char(0x80 | (c & 0x3F));
        } else {
            out[o++] = char(0xF0 | c >> 18), out[o++] = char(0x80 | (c >> 12 & 0x3F));
            out[o++] = char(0x80 | (c >> 6 & 0x3F)), out[o++] = char(0x80 | (c & 0x3F));
        }
    }
    out[o] = 0;
}

// The next code point of UTF-8 text; malformed bytes are taken one at a time as they stand.
uint32_t next_code_point(const unsigned char*& p) {
    const uint32_t lead = *p++;
    // The lead byte tells how many continuation bytes should follow: 0xE2 asks for two. A stray
    // continuation byte asks for none and is returned as its own value.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t c = extra == 3 ? lead & 7 : extra == 2 ? lead & 15 : extra == 1 ? lead & 31 : lead;
    // Stops at the first byte that is not a continuation. The terminating zero is not one, so a
    // sequence cut off at the end of the text never reads past it.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 0x3F);
    return c;
}

// Ends the entry, writing the text into the guest's buffer as UTF-16. On cancellation the buffer
// keeps its previous content and text is not read, so it may then be uninitialised.
void ime_complete(bool cancelled, const char* text) {
    if (!cancelled && ime.buffer && ime.max_length) {
        uint32_t n = 0;
        for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
            const uint32_t c = next_code_point(p);
            if (c > 0xFFFF) {
                if (ime.max_length - n < 2) continue;  // no room for its pair: the code point is dropped
                // The reverse of the joining in utf8_of: 0x1F600 less 0x10000 is 0xF600, giving
                // D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
                ime.buffer[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
                ime.buffer[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                if (n >= ime.max_length) break;
                ime.buffer[n++] = char16_t(c);
            }
        }
        // max_length does not count the terminator: a full text puts it at index max_length, so
        // the guest's buffer must hold max_length + 1 units.
        ime.buffer[n] = 0;
    }
    ime.end_status = cancelled ? 1 : 0;
    ime.running = false;
    ime.finished = true;
    std::printf("Runtime: ImeDialog %s%s%s\n", cancelled ? "cancelled" : "text: ", cancelled ? "" : text, "");
}

// Forgets the entry and the guest's buffer pointer; the status goes back to 0 and a result query
// reports not finished.
int32_t ime_abort() {
    ime = {};
    return 0;
}

}  // namespace

// Passing null restores the bridge's own calls. The previous pair is returned so that a caller can
// put it back afterwards.
dialog_choice_calls runtime_dialog_set_choice_calls(const dialog_choice_calls* calls) {
    const dialog_choice_calls before = choice_calls;
    choice_calls = calls ? *calls : dialog_choice_calls{zeltorgpu_choice_begin, zeltorgpu_choice_poll};
    return before;
}

int32_t guest_msg_dialog_initialize() { return dialog_initialize<msg_dialog>(); }

int32_t guest_msg_dialog_open(const void* param) {
    // The return address is taken here, in the function the guest enters, so that the log names
    // the guest's call site.
    return msg_dialog_open_from(param, __builtin_return_address(0));
}

int32_t guest_msg_dialog_get_status() { return dialog_status<msg_dialog>(); }
int32_t guest_msg_dialog_close() { return dialog_close<msg_dialog>(); }

// Writes two consecutive integers, so the caller must provide room for both. The second is 1 for a
// dialog that completed and 0 for a closed progress bar.
int32_t guest_msg_dialog_get_result(int32_t* result) {
    const dialog_record& d = dialogs[msg_dialog];
    if (d.status != status_finished) return dialog_not_finished;
    if (!result) return dialog_null_parameter;
    result[0] = 0;
    result[1] = d.result;
    return 0;
}

int32_t guest_msg_dialog_terminate() { return dialog_terminate<msg_dialog>(); }

int32_t guest_savedata_dialog_initialize() { return dialog_initialize<savedata_dialog>(); }
int32_t guest_savedata_dialog_terminate() { return dialog_terminate<savedata_dialog>(); }

// Copies the guest's name list and then chooses by mode: 1 shows the list of saves, 5 runs a
// progress bar, and the others complete at once.
int32_t guest_savedata_dialog_open(const void* param) {
    if (!param) return dialog_null_parameter;
    dialog_record& d = dialogs[savedata_dialog];
    if (!d.initialised) return dialog_not_initialised;
    // Drops the names, the answer and any pending list of the previous open before the new
    // parameters are read.
    save = {};
    save.mode = field<uint32_t>(param, 52);
    save.user_data = field<uint64_t>(param, 112);
    if (const void* items = field<const void*>(param, 72)) {
        const auto* names = field<const char*>(items, 16);
        const uint32_t count = field<uint32_t>(items, 24);
        for (uint32_t i = 0; names && i < count && save.name_count < max_names; ++i) {
            // Names sit 32 bytes apart in one block. Empty ones are skipped without using a slot,
            // so positions in save.names can differ from the guest's; after 32 accepted names the
            // rest is ignored.
            const char* name = names + size_t(i) * name_size;
            if (name[0]) std::snprintf(save.names[save.name_count++], name_size, "%.31s", name);
        }
        // Only the presence of this block matters: it adds the "New save" entry, and its content
        // is not read.
        save.new_save = field<const void*>(items, 32) != nullptr;
    }
    if (save.mode != 1) {
        open_mode(d, save.mode == 5);
        return 0;
    }
    if (!field<const void*>(param, 72)) {
        save.name_count = 0, save.new_save = false;
    }
    show_list(field<uint32_t>(param, 56));
    return 0;
}

// The user's answer is collected here and nowhere else. Both the update and the get-status exports
// lead to this function, so a guest polling with either one makes progress.
int32_t guest_savedata_dialog_update_status() {
    poll_list();
    return dialogs[savedata_dialog].status;
}

int32_t guest_savedata_dialog_get_result(dialog_savedata_result* result) {
    if (dialogs[savedata_dialog].status != status_finished) return dialog_not_finished;
    if (!result) return dialog_null_parameter;
    // False after a cancelled list and for "New save", whose name is empty. In the modes without a
    // list it is true when the guest supplied a name, and the first one is reported.
    const bool chosen = save.result == 0 && save.name_count > 0 && save.names[0][0];
    result->mode = int32_t(save.mode);
    result->result = save.result;
    result->button = dialogs[savedata_dialog].result;
    result->user_data = save.user_data;
    // The directory name and the parameter block are optional buffers whose pointers the guest
    // fills in beforehand. The name field is cleared even without a choice, while the parameter
    // block is then left alone.
    if (result->directory_name) {
        std::memset(result->directory_name, 0, name_size);
        if (chosen) std::snprintf(result->directory_name, name_size, "%s", save.names[0]);
    }
    if (result->param && chosen) runtime_savedata_param(1, save.names[0], result->param);
    return 0;
}

// Starts a text entry, which may be complete by the time this returns: scripted text and a window
// that cannot open both finish it here. The guest sees 0 in each case and learns the rest from the
// status.
int32_t guest_ime_dialog_init(const void* param, const void*) {
    if (!param) return ime_bad_parameter;
    const uint32_t max_length = field<uint32_t>(param, 36);
    auto* buffer = field<char16_t*>(param, 40);
    if (!buffer || max_length == 0) return ime_bad_parameter;
    // Only a running entry blocks a new one; a finished entry that was never terminated is
    // replaced.
    if (ime.running) return ime_busy;
    ime = {};
    ime.buffer = buffer;
    ime.max_length = max_length;
    ime.running = true;
    char initial[512], title[256];
    // The guest's buffer serves as input first, holding the text to start from; ime_complete later
    // overwrites it with the answer.
    utf8_of(buffer, max_length, initial, sizeof initial);
    utf8_of(field<const char16_t*>(param, 72), 128, title, sizeof title);
    if (const char* scripted = zeltorgpu_switch("ZELTOR_IME_TEXT")) {
        ime_complete(false, scripted);
        return 0;
    }
    // When the guest offers no text, "Player" is the suggestion, and it also becomes the answer if
    // no input window can be opened.
    const std::string offered = initial[0] ? initial : "Player";
    if (zeltorgpu_text_input_begin(offered.c_str(), title[0] ? title : "Text")) {
        std::printf("Runtime: ImeDialog opened: shown on screen; keyboard Enter or Cross accepts, Esc or Circle "
                    "cancels\n");
    } else {
        ime_complete(false, offered.c_str());
    }
    return 0;
}

// Drives the entry: each call polls the input once while it is running. The returned numbers are
// this library's own, 0 for none, 1 for running and 2 for finished, and differ from those of the
// dialog records.
int32_t guest_ime_dialog_get_status() {
    if (ime.running) {
        char text[512];
        const int state = zeltorgpu_text_input_poll(text, sizeof text);
        // State 0 means still typing, 1 accepted, and anything else counts as cancelled.
        if (state != 0) ime_complete(state != 1, text);
    }
    return ime.running ? 1 : ime.finished ? 2 : 0;
}

// A null pointer is accepted once the entry has finished. The value is 0 for accepted text and 1
// for a cancelled entry.
int32_t guest_ime_dialog_get_result(int32_t* result) {
    if (!ime.finished) return ime_not_finished;
    if (result) *result = ime.end_status;
    return 0;
}

int32_t guest_ime_dialog_term() { return ime_abort(); }

// Maps exported names to host functions. Where two names share one function, as with the message
// dialog's update and get-status calls, both behave identically. Dialogs without an interface of
// their own use the template instances directly.
const export_entry runtime_dialog_exports[] = {
    {"sceCommonDialogInitialize", host_procedure(+[]() -> int32_t { return 0; })},
    {"sceMsgDialogInitialize", host_procedure(guest_msg_dialog_initialize)},
    {"sceMsgDialogOpen", host_procedure(guest_msg_dialog_open)},
    {"sceMsgDialogUpdateStatus", host_procedure(guest_msg_dialog_get_status)},
    {"sceMsgDialogGetStatus", host_procedure(guest_msg_dialog_get_status)},
    {"sceMsgDialogClose", host_procedure(guest_msg_dialog_close)},
    {"sceMsgDialogProgressBarSetValue", host_procedure(msg_progress_bar_set_value)},
    {"sceMsgDialogGetResult", host_procedure(guest_msg_dialog_get_result)},
    {"sceMsgDialogTerminate", host_procedure(guest_msg_dialog_terminate)},
    {"sceSaveDataDialogInitialize", host_procedure(guest_savedata_dialog_initialize)},
    {"sceSaveDataDialogOpen", host_procedure(guest_savedata_dialog_open)},
    {"sceSaveDataDialogUpdateStatus", host_procedure(guest_savedata_dialog_update_status)},
    {"sceSaveDataDialogGetStatus", host_procedure(guest_savedata_dialog_update_status)},
    {"sceSaveDataDialogClose", host_procedure(dialog_close<savedata_dialog>)},
    {"sceSaveDataDialogProgressBarSetValue", host_procedure(savedata_progress_bar_set_value)},
    {"sceSaveDataDialogGetResult", host_procedure(guest_savedata_dialog_get_result)},
    {"sceSaveDataDialogIsReadyToDisplay", host_procedure(savedata_is_ready_to_display)},
    {"sceSaveDataDialogTerminate", host_procedure(guest_savedata_dialog_terminate)},
    {"sceImeDialogInit", host_procedure(guest_ime_dialog_init)},
    {"sceImeDialogGetStatus", host_procedure(guest_ime_dialog_get_status)},
    {"sceImeDialogGetResult", host_procedure(guest_ime_dialog_get_result)},
    {"sceImeDialogTerm", host_procedure(guest_ime_dialog_term)},
    {"sceImeDialogAbort", host_procedure(ime_abort)},
    {"sceNpProfileDialogInitialize", host_procedure(dialog_initialize<np_profile_dialog>)},
    {"sceNpProfileDialogOpen", host_procedure(dialog_open_immediate<np_profile_dialog>)},
    {"sceNpProfileDialogUpdateStatus", host_procedure(dialog_status<np_profile_dialog>)},
    {"sceNpProfileDialogGetResult", host_procedure(profile_result)},
    {"sceNpProfileDialogTerminate", host_procedure(dialog_terminate<np_profile_dialog>)},
    {"sceNpCommerceDialogInitialize", host_procedure(dialog_initialize<np_commerce_dialog>)},
    {"sceNpCommerceDialogOpen", host_procedure(dialog_open_immediate<np_commerce_dialog>)},
    {"sceNpCommerceDialogUpdateStatus", host_procedure(dialog_status<np_commerce_dialog>)},
    {"sceNpCommerceDialogClose", host_procedure(dialog_close<np_commerce_dialog>)},
    {"sceNpCommerceDialogGetResult", host_procedure(dialog_result_flag<np_commerce_dialog>)},
    {"sceNpCommerceDialogTerminate", host_procedure(dialog_terminate<np_commerce_dialog>)},
    {"sceErrorDialogInitialize", host_procedure(dialog_initialize<error_dialog>)},
    {"sceErrorDialogOpen", host_procedure(error_dialog_open)},
    {"sceErrorDialogUpdateStatus", host_procedure(dialog_status<error_dialog>)},
    {"sceErrorDialogGetStatus", host_procedure(dialog_status<error_dialog>)},
    {"sceErrorDialogClose", host_procedure(dialog_close<error_dialog>)},
    {"sceErrorDialogTerminate", host_procedure(dialog_terminate<error_dialog>)},
    {"sceInvitationDialogInitialize", host_procedure(dialog_initialize<invitation_dialog>)},
    {"sceInvitationDialogOpen", host_procedure(dialog_open_immediate<invitation_dialog>)},
    {"sceInvitationDialogUpdateStatus", host_procedure(dialog_status<invitation_dialog>)},
    {"sceInvitationDialogClose", host_procedure(dialog_close<invitation_dialog>)},
    {"sceInvitationDialogGetResult", host_procedure(dialog_result_flag<invitation_dialog>)},
    {"sceInvitationDialogTerminate", host_procedure(dialog_terminate<invitation_dialog>)},
    {"sceWebBrowserDialogInitialize", host_procedure(dialog_initialize<web_browser_dialog>)},
    {"sceWebBrowserDialogOpen", host_procedure(dialog_open_immediate<web_browser_dialog>)},
    {"sceWebBrowserDialogUpdateStatus", host_procedure(dialog_status<web_browser_dialog>)},
    {"sceWebBrowserDialogClose", host_procedure(dialog_close<web_browser_dialog>)},
    {"sceWebBrowserDialogTerminate", host_procedure(dialog_terminate<web_browser_dialog>)},
    {"sceSigninDialogInitialize", host_procedure(dialog_initialize<signin_dialog>)},
    {"sceSigninDialogOpen", host_procedure(dialog_open_immediate<signin_dialog>)},
    {"sceSigninDialogUpdateStatus", host_procedure(dialog_status<signin_dialog>)},
    {"sceSigninDialogClose", host_procedure(dialog_close_finished_too<signin_dialog>)},
    {"sceSigninDialogGetResult", host_procedure(dialog_result_flag<signin_dialog>)},
    {"sceSigninDialogTerminate", host_procedure(dialog_terminate<signin_dialog>)},
    {"scePlayGoDialogInitialize", host_procedure(dialog_initialize<playgo_dialog>)},
    {"scePlayGoDialogOpen", host_procedure(dialog_open_immediate<playgo_dialog>)},
    {"scePlayGoDialogUpdateStatus", host_procedure(dialog_status<playgo_dialog>)},
    {"scePlayGoDialogClose", host_procedure(dialog_close_finished_too<playgo_dialog>)},
    {"scePlayGoDialogTerminate", host_procedure(dialog_terminate<playgo_dialog>)},
    {"sceGameCustomDataDialogInitialize", host_procedure(dialog_initialize<game_custom_data_dialog>)},
    {"sceGameCustomDataDialogOpen", host_procedure(dialog_open_immediate<game_custom_data_dialog>)},
    {"sceGameCustomDataDialogUpdateStatus", host_procedure(dialog_status<game_custom_data_dialog>)},
    {"sceGameCustomDataDialogGetResult", host_procedure(dialog_result_flag<game_custom_data_dialog>)},
    {"sceGameCustomDataDialogTerminate", host_procedure(dialog_terminate<game_custom_data_dialog>)},
    {"sceNpSnsFacebookDialogInitialize", host_procedure(dialog_initialize<np_sns_facebook_dialog>)},
    {"sceNpSnsFacebookDialogOpen", host_procedure(dialog_open_immediate<np_sns_facebook_dialog>)},
    {"sceNpSnsFacebookDialogUpdateStatus", host_procedure(dialog_status<np_sns_facebook_dialog>)},
    {"sceNpSnsFacebookDialogGetResult", host_procedure(dialog_result_flag<np_sns_facebook_dialog>)},
    {"sceNpSnsFacebookDialogTerminate", host_procedure(dialog_terminate<np_sns_facebook_dialog>)},
};
// Taken from the array itself, so added or removed rows are counted without further change.
const size_t runtime_dialog_export_count = std::size(runtime_dialog_exports);
