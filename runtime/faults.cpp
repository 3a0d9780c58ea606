/*
 * Handles processor faults and writes the fatal report. A fault goes to vectored_fault first,
 * which tries to let the thread continue: through the instruction rewriter, the GPU layer, a
 * thread's recovery point or the report of an unbound import. Faults in the program's own code
 * that none of these takes, and those reaching unhandled_fault, end in fatal_exception, which lets
 * one thread write the report and exits with code 3. The report avoids stdio and the allocator,
 * since the interrupted thread may hold their locks, and reads doubtful memory through fault_read.
 * runtime_faults_install must run first; other threads attach their own signal stack.
 */
#include "runtime/faults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "gpu/shim/zeltorgpu.h"
#include "platform/library.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "runtime/fault_text.h"
#include "runtime/game_hooks.h"
#include "runtime/isa_rewrite.h"
#include "runtime/loader.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

// Where this thread resumes after an access fault, or null for none. vectored_fault clears it
// before the jump, so a recovery point serves one fault; whoever sets it must put the earlier
// value back, as guarded_unwind does.
thread_local zeltor_jmp_buf* runtime_fault_recover = nullptr;

namespace {

// The game's code and data lie within this many bytes above the image base.
constexpr uint64_t image_reach = 0x20000000;
// Limits for the report: frames from the unwinder, and links of the rbp chain printed after them.
constexpr int unwind_frames = 40, chain_frames = 24;

// Exception codes for the report's first line, in the console toolchain's numbering, so that reports read the same
// whatever host wrote them.
constexpr unsigned long code_access = 0xC0000005, code_breakpoint = 0x80000003, code_illegal = 0xC000001D,
                        code_divide = 0xC0000094, code_misaligned = 0x80000002, code_privileged = 0xC0000096;

// The kind decides who may take the fault: `access` can be resumed by the GPU layer, a recovery
// point or the import report, `breakpoint` goes to the rewriter, and `other` is left alone by
// vectored_fault.
enum class fault_kind { access, breakpoint, illegal, divide, misaligned, privileged, other };

fault_kind classify(int signal, const siginfo_t* info) {
    // Sent by a process or thread (kill, tgkill), not raised by the processor.
    if (info->si_code <= 0) return fault_kind::other;
    switch (signal) {
    case SIGSEGV:
        // A general protection fault, such as a privileged instruction, arrives with SI_KERNEL and
        // no usable address, so it is kept apart from page faults.
        return info->si_code == SI_KERNEL ? fault_kind::privileged : fault_kind::access;
    case SIGBUS:
        return info->si_code == BUS_ADRALN ? fault_kind::misaligned : fault_kind::access;
    case SIGILL:
        return fault_kind::illegal;
    case SIGFPE:
        return info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF ? fault_kind::divide : fault_kind::other;
    case SIGTRAP:
        // An int3 shows up as SI_KERNEL or TRAP_BRKPT; other traps, such as single steps, are not
        // taken for breakpoints.
        return info->si_code == SI_KERNEL || info->si_code == TRAP_BRKPT ? fault_kind::breakpoint : fault_kind::other;
    }
    return fault_kind::other;
}

unsigned long exception_code(fault_kind kind) {
    switch (kind) {
    case fault_kind::access: return code_access;
    case fault_kind::breakpoint: return code_breakpoint;
    case fault_kind::illegal: return code_illegal;
    case fault_kind::divide: return code_divide;
    case fault_kind::misaligned: return code_misaligned;
    case fault_kind::privileged: return code_privileged;
    case fault_kind::other: break;
    }
    return 0;
}

using text = fault_text;

void put_address(text& t, uint64_t address) {
    char described[324];
    describe_address(described, sizeof(described), address);
    t.put(described);
}

// Writes straight to descriptor 2, without a stdio buffer or lock.
void write_err(const text& t) {
    platform::fault_write(2, t.out, t.length);
}

// Falls back to `image` as long as runtime_image_start is 0; the result may be 0 too, so callers
// test it before use.
uint64_t image_base() {
    if (runtime_image_start) return runtime_image_start;
    return reinterpret_cast<uintptr_t>(image);
}

// Set by runtime_faults_install before the handlers go in; own_code compares against it to
// recognise the program itself.
const void* executable_base = nullptr;

const char* file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The game's image, the program itself, the C and C++ runtimes, or code in no module (generated code).
bool own_code(uint64_t address) {
    // The base is compared first, because the unsigned subtraction would wrap for an address below
    // it.
    const uint64_t base = image_base();
    if (base && address >= base && address - base < image_reach) return true;
    platform::module_location module;
    if (!platform::module_of(reinterpret_cast<void*>(address), &module)) return true;
    if (module.base == executable_base) return true;
    const char* name = file_name(module.file);
    return std::strcmp(name, "libc.so.6") == 0 || std::strcmp(name, "libstdc++.so.6") == 0 ||
           std::strcmp(name, "libgcc_s.so.1") == 0;
}

greg_t& reg(ucontext_t* context, int index) {
    return context->uc_mcontext.gregs[index];
}
uint64_t reg(const ucontext_t* context, int index) {
    return static_cast<uint64_t>(context->uc_mcontext.gregs[index]);
}

// The general registers in the processor's encoding order.
constexpr int encoding_order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// Runs the rewritten instruction behind an int3 and resumes after it. The thread's flags and
// registers are copied to a frame, isa_rewrite_trap works on the frame, and the results go back
// into the context. False leaves the context untouched.
bool breakpoint_site(ucontext_t* context) {
    isa_table* table = isa_rewrite_active();
    if (!table) return false;
    isa_frame frame;
    frame.flags = reg(context, REG_EFL);
    for (int i = 0; i < 16; ++i) frame.registers[i] = reg(context, encoding_order[i]);
    uint64_t resume = 0;
    // The processor reports the instruction after the int3.
    if (!isa_rewrite_trap(table, reg(context, REG_RIP) - 1, &frame, &resume)) return false;
    reg(context, REG_EFL) = static_cast<greg_t>(frame.flags);
    // The frame's rsp is not copied back, so the thread keeps the stack pointer it had at the
    // trap.
    for (int i = 0; i < 16; ++i)
        if (encoding_order[i] != REG_RSP) reg(context, encoding_order[i]) = static_cast<greg_t>(frame.registers[i]);
    reg(context, REG_RIP) = static_cast<greg_t>(resume);
    return true;
}

// Signal handlers run on the thread's alternate signal stack, a host stack of its own, so the GPU layer never runs
// on a guest stack without a stack switch here.
int gpu_fault(ZeltorFaultRecord* fault, void* address) {
    return zeltorgpu_handle_fault(fault, address);
}

// Makes the thread continue in zeltor_longjmp(buffer, 1) once the handler returns; the jump itself
// happens outside the handler.
void resume_at_recovery_point(ucontext_t* context, zeltor_jmp_buf* buffer) {
    // Clears the 128-byte red zone and leaves rsp 8 below a multiple of 16, as the ABI has it at
    // function entry after a call. For example, 0x7008 is rounded to 0x7000 and becomes 0x6f58.
    const uint64_t sp = (reg(context, REG_RSP) & ~uint64_t(15)) - 168;
    reg(context, REG_RSP) = static_cast<greg_t>(sp);
    reg(context, REG_RDI) = static_cast<greg_t>(reinterpret_cast<uintptr_t>(buffer));
    reg(context, REG_RSI) = 1;
    reg(context, REG_RIP) = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&zeltor_longjmp));
}

// Resumes the thread in the unresolved-import report, on its own stack below the red zone, as if called.
void resume_in_data_import_report(ucontext_t* context, uint64_t import) {
    const uint64_t sp = (reg(context, REG_RSP) & ~uint64_t(15)) - 168;
    reg(context, REG_RDI) = static_cast<greg_t>(import);
    // The faulting instruction's address is passed as second argument, so it must be read before
    // rip is overwritten below.
    reg(context, REG_RSI) = reg(context, REG_RIP);
    reg(context, REG_RSP) = static_cast<greg_t>(sp);
    reg(context, REG_RIP) = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&unresolved_data));
}

// ---- The report ----------------------------------------------------------------------------------------------------

std::atomic<int> fatal_reported{0};
// Lets fatal_exception tell a second fault inside the report, on the same thread, from a fault on
// another thread.
std::atomic<uint64_t> reporting_thread{0};

// The local unwinder, loaded on its own: linked into the program, its exception-unwinding entry points would take
// over the C++ runtime's.
struct unwinder {
    int (*init_local2)(unw_cursor_t*, unw_context_t*, int);
    int (*step)(unw_cursor_t*);
    int (*get_reg)(unw_cursor_t*, int, unw_word_t*);
    int (*get_proc_info)(unw_cursor_t*, unw_proc_info_t*);
};
// Either completely filled or all null. With null entries the unwinder step is skipped and
// runtime_unwind relies on saved frame pointers.
unwinder host_unwinder;

template <typename T>
T symbol(void* library, const char* name) {
    return reinterpret_cast<T>(platform::library_symbol(library, name));
}

// Runs at installation because loading a library takes locks and allocates, which a signal handler
// must not do. If the library or one of the four functions is absent, the table stays null and
// reports get by without it.
void load_unwinder() {
    void* library = platform::open_library("libunwind.so.8");
    if (!library) return;
    const unwinder u = {
        symbol<int (*)(unw_cursor_t*, unw_context_t*, int)>(library, "_ULx86_64_init_local2"),
        symbol<int (*)(unw_cursor_t*)>(library, "_ULx86_64_step"),
        symbol<int (*)(unw_cursor_t*, int, unw_word_t*)>(library, "_ULx86_64_get_reg"),
        symbol<int (*)(unw_cursor_t*, unw_proc_info_t*)>(library, "_ULx86_64_get_proc_info"),
    };
    auto policy = symbol<int (*)(unw_addr_space_t, unw_caching_policy_t)>(library, "_ULx86_64_set_caching_policy");
    auto* space = static_cast<unw_addr_space_t*>(platform::library_symbol(library, "_ULx86_64_local_addr_space"));
    if (!u.init_local2 || !u.step || !u.get_reg || !u.get_proc_info) return;
    // No shared unwind cache: its lock could be held by the thread that faults.
    if (policy && space) policy(*space, UNW_CACHE_NONE);
    host_unwinder = u;
}

// A walk in progress. Kept in memory the walker reaches through a pointer, so that a recovery jump out of the
// unwinder finds what was gathered before it.
struct walk {
    uint64_t* frames;
    uint64_t* keys;
    int max;
    int count;
    ucontext_t start;
    unw_cursor_t cursor;
    uint64_t rbp, rsp;
};

// A frame past `max` is dropped silently. `keys` may be null when the caller wants addresses
// alone.
void add_frame(walk* w, uint64_t address, uint64_t key) {
    if (w->count >= w->max) return;
    w->frames[w->count] = address;
    if (w->keys) w->keys[w->count] = key;
    ++w->count;
}

// Frames through the saved frame pointers: each frame holds the caller's frame pointer and the return address, and
// lies above the one before.
void follow_frame_pointers(walk* w) {
    uint64_t rbp = w->rbp;
    // In code built without frame pointers rbp holds arbitrary data; a value below the stack
    // pointer or not a multiple of 8 cannot be a frame.
    if (rbp < w->rsp || (rbp & 7)) return;
    while (w->count < w->max) {
        uint64_t pair[2];
        if (!platform::fault_read(rbp, pair, sizeof(pair)) || pair[1] == 0) return;
        add_frame(w, pair[1], pair[1]);
        // A chain that does not climb is corrupt or at its end; stopping here also rules out a
        // loop.
        if (pair[0] <= rbp) return;
        rbp = pair[0];
    }
}

// Gives addresses within one function the same key. Without unwind data, or with a start above the
// address, the address is its own key.
uint64_t function_start(walk* w, uint64_t address) {
    unw_proc_info_t info;
    if (host_unwinder.get_proc_info(&w->cursor, &info) == 0 && info.start_ip && info.start_ip <= address)
        return info.start_ip;
    return address;
}

// Steps through frames that have unwind data. At least one frame must already be stored, as its
// key is refined here. rbp and rsp are saved after each step, so follow_frame_pointers can go on
// from where the unwinder stopped.
void unwind_host_frames(walk* w, int flags) {
    const unwinder& u = host_unwinder;
    if (!u.init_local2 || u.init_local2(&w->cursor, reinterpret_cast<unw_context_t*>(&w->start), flags) != 0) return;
    if (w->keys) w->keys[w->count - 1] = function_start(w, w->frames[w->count - 1]);
    while (w->count < w->max && u.step(&w->cursor) > 0) {
        unw_word_t ip = 0, rbp = 0, rsp = 0;
        u.get_reg(&w->cursor, UNW_REG_IP, &ip);
        u.get_reg(&w->cursor, UNW_X86_64_RBP, &rbp);
        u.get_reg(&w->cursor, UNW_REG_SP, &rsp);
        if (ip == 0) break;
        add_frame(w, ip, function_start(w, ip));
        w->rbp = rbp;
        w->rsp = rsp;
    }
}

// The unwinder reads the stack directly: a fault there resumes here, with the frames found so far.
__attribute__((noinline)) void guarded_unwind(walk* w, int flags) {
    // An enclosing recovery point is saved and put back on both ways out, normal return and
    // recovery jump, since the buffer here dies with this function.
    zeltor_jmp_buf* const interrupted = runtime_fault_recover;
    zeltor_jmp_buf recover;
    runtime_fault_recover = &recover;
    if (zeltor_setjmp(&recover) == 0) unwind_host_frames(w, flags);
    runtime_fault_recover = interrupted;
}

}  // namespace

// Collects return addresses, innermost first, and returns how many were stored. The first is rip
// itself; then the unwinder goes as far as it can and the frame-pointer chain continues. `context`
// is not changed, because the walk starts from a copy. `max` must be at least 1.
int runtime_unwind(const ucontext_t* context, bool execute, uint64_t* frames, uint64_t* keys, int max) {
    walk w;
    w.frames = frames;
    w.keys = keys;
    w.max = max;
    w.count = 0;
    w.start = *context;
    add_frame(&w, reg(context, REG_RIP), reg(context, REG_RIP));
    // The signal-frame flag tells the unwinder that rip is the interrupted instruction. After a
    // failed call the walk starts at a return address instead, so the flag is left out.
    const int flags = execute ? 0 : UNW_INIT_SIGNAL_FRAME;
    if (execute) {
        // A call into no-access memory: the caller's return address is on top of the stack.
        uint64_t ret = 0;
        if (!platform::fault_read(reg(context, REG_RSP), &ret, sizeof(ret)) || ret == 0) return w.count;
        add_frame(&w, ret, ret);
        reg(&w.start, REG_RIP) = static_cast<greg_t>(ret);
        // Popping the return address puts the copy in the state the caller would have after the
        // call returned.
        reg(&w.start, REG_RSP) = static_cast<greg_t>(reg(context, REG_RSP) + 8);
    }
    w.rbp = reg(&w.start, REG_RBP);
    w.rsp = reg(&w.start, REG_RSP);
    guarded_unwind(&w, flags);
    follow_frame_pointers(&w);
    return w.count;
}

namespace {

// A fault of an emulated memory operand is the site's: the guest's registers are in the emulator's frame.
void as_emulated_site(ucontext_t* context) {
    const isa_emulation emulation = isa_emulation_current();
    const uint64_t rip = reg(context, REG_RIP);
    const uint64_t base = image_base();
    // Leaves the context alone when no emulation is in progress or the fault lies in the image
    // itself, where the registers are already the guest's.
    if (!emulation.site || !emulation.frame || (base && rip >= base && rip - base < image_reach)) return;
    reg(context, REG_EFL) = static_cast<greg_t>(emulation.frame->flags);
    for (int i = 0; i < 16; ++i) reg(context, encoding_order[i]) = static_cast<greg_t>(emulation.frame->registers[i]);
    // Emulated sites are stored as offsets from the image base: base 0x400000 and offset 0x1234
    // give rip 0x401234.
    reg(context, REG_RIP) = static_cast<greg_t>(base + emulation.site->offset);
}

void write_registers(const ucontext_t* c) {
    // Two lines of 86 characters each, 172 in all, fit without being cut.
    char line[256];
    text t(line, sizeof(line));
    t.put("  rax=").hex(reg(c, REG_RAX), 16).put(" rbx=").hex(reg(c, REG_RBX), 16);
    t.put(" rcx=").hex(reg(c, REG_RCX), 16).put(" rdx=").hex(reg(c, REG_RDX), 16).put('\n');
    t.put("  rsi=").hex(reg(c, REG_RSI), 16).put(" rdi=").hex(reg(c, REG_RDI), 16);
    t.put(" rbp=").hex(reg(c, REG_RBP), 16).put(" rsp=").hex(reg(c, REG_RSP), 16).put('\n');
    write_err(t);
}

// Writes each line as soon as it is built, so what came before a second fault is already out. The
// steps run from plain register values to stack reads and the rewriter's own report.
void write_report(int signal, siginfo_t* info, ucontext_t* context) {
    const fault_kind kind = classify(signal, info);
    const bool with_address = kind == fault_kind::access;
    const uint64_t access = reg(context, REG_ERR);
    // For a page fault, REG_ERR holds the processor's error code: bit 4 marks an instruction fetch
    // and bit 1 a write. Thus 0x14 reads as execute, 6 as write and 4 as read.
    const bool execute = with_address && (access & 16);
    char line[512];
    {
        text t(line, sizeof(line));
        if (with_address) {
            t.put("Fault: ").put(execute ? "execute" : (access & 2) ? "write" : "read").put(" access to ");
            t.pointer(reinterpret_cast<uintptr_t>(info->si_addr));
        } else {
            t.put("Fault: exception 0x").hex(exception_code(kind), 8);
        }
        t.put(" at ");
        put_address(t, reg(context, REG_RIP));
        t.put(" (thread ").dec(platform::thread_id()).put(")\n");
        write_err(t);
    }
    write_registers(context);
    if (gpu_enabled) {
        ZeltorFaultRecord fault{info, context};
        zeltorgpu_dump_guest_writes(&fault);
    }

    // A static buffer spares the signal stack; it is not shared, as fatal_exception lets a single
    // thread get here.
    static uint64_t frames[unwind_frames];
    const int frame_count = runtime_unwind(context, execute, frames, nullptr, unwind_frames);
    platform::fault_write(2, "  unwind:\n", 10);
    for (int i = 0; i < frame_count; ++i) {
        text t(line, sizeof(line));
        t.put("        ");
        put_address(t, frames[i]);
        t.put('\n');
        write_err(t);
    }

    // Prints the four words at the top of the stack, offsets 0 to 24; the first unreadable one
    // ends the list.
    const uint64_t rsp = reg(context, REG_RSP);
    for (int offset = 0; offset < 32; offset += 8) {
        uint64_t word;
        if (!platform::fault_read(rsp + uint64_t(offset), &word, sizeof(word))) break;
        text t(line, sizeof(line));
        t.put("  [rsp+").dec(uint64_t(offset)).put("] ");
        put_address(t, word);
        t.put('\n');
        write_err(t);
    }

    // Follows the rbp chain from the fault itself, separately from the unwinder, so callers may
    // still show when unwind data leads nowhere. A chain that does not climb ends the loop.
    uint64_t rbp = reg(context, REG_RBP);
    for (int i = 0; i < chain_frames && rbp >= rsp; ++i) {
        uint64_t pair[2];
        if (!platform::fault_read(rbp, pair, sizeof(pair))) break;
        text t(line, sizeof(line));
        t.put("  #").dec(uint64_t(i)).put(' ');
        put_address(t, pair[1]);
        t.put('\n');
        write_err(t);
        if (pair[0] <= rbp) break;
        rbp = pair[0];
    }

    if (isa_table* table = isa_rewrite_active()) isa_rewrite_report(table, 2);
}

}  // namespace

// Turns an address into text, trying a rewriter stub, the image, a loaded module and then the bare
// number. The stub test comes before the image range so that a stub also names the site it serves.
// Returns the length written; longer text is cut. A module address prints like libc.so.6+0x1a2b.
size_t describe_address(char* buffer, size_t size, uint64_t address) {
    text t(buffer, size);
    const uint64_t base = image_base();
    if (isa_table* table = isa_rewrite_active(); table && base) {
        const int64_t site = isa_rewrite_site_of_stub(table, address);
        if (site >= 0) {
            const isa_site* record = isa_table_site(table, uint32_t(site));
            t.put("guest offset 0x").hex(address - base).put(" While emulating site 0x").hex(record->offset);
            t.put(" (").put(isa_kind_name(record->kind)).put(')');
            return t.length;
        }
    }
    if (base && address >= base && address - base < image_reach) {
        t.put("guest offset 0x").hex(address - base);
        return t.length;
    }
    platform::module_location module;
    if (address && platform::module_of(reinterpret_cast<void*>(address), &module) && module.base) {
        t.put(file_name(module.file)).put("+0x").hex(address - reinterpret_cast<uintptr_t>(module.base));
        return t.length;
    }
    t.pointer(address);
    return t.length;
}

// First look at a fault. True means the context is ready and the thread may resume; false means
// nothing here took it. For an access fault the order matters: the GPU layer comes first, since a
// fault on memory it watches is normal operation and must not trigger a recovery jump.
bool vectored_fault(int signal, siginfo_t* info, ucontext_t* context) {
    const fault_kind kind = classify(signal, info);
    if (kind == fault_kind::breakpoint) return breakpoint_site(context);
    if (kind == fault_kind::other) return false;

    if (kind == fault_kind::access) {
        if (gpu_enabled) {
            ZeltorFaultRecord fault{info, context};
            if (gpu_fault(&fault, info->si_addr)) return true;
        }
        if (zeltor_jmp_buf* buffer = runtime_fault_recover) {
            // Cleared before the jump, so that a further fault is not sent back into a buffer
            // already used.
            runtime_fault_recover = nullptr;
            resume_at_recovery_point(context, buffer);
            return true;
        }
        // An unbound data import: reported by its name, as an unbound function import is at its first call.
        uint64_t import = 0;
        if (import_data_index(reinterpret_cast<uintptr_t>(info->si_addr), &import) && own_code(reg(context, REG_RIP))) {
            resume_in_data_import_report(context, import);
            return true;
        }
    }
    // Reports at once when the faulting code is the program's own. A fault inside some other
    // library is passed on with false.
    if (own_code(reg(context, REG_RIP))) fatal_exception(signal, info, context);
    return false;
}

bool unhandled_fault(int signal, siginfo_t* info, ucontext_t* context) {
    // Does not come back: fatal_exception either exits or parks the thread for good, so there is
    // no value to return.
    fatal_exception(signal, info, context);
}

// The first thread to arrive writes the report and ends the process. A fault on that same thread
// while it reports exits at once, as trying again could fault forever.
void fatal_exception(int signal, siginfo_t* info, ucontext_t* context) {
    const uint64_t self = platform::thread_id();
    if (fatal_reported.exchange(1) != 0) {
        if (reporting_thread.load() == self) {
            platform::fault_write(2, "  (a second fault while reporting)\n", 35);
            _exit(3);
        }
        // Other faulting threads are parked here, so that they neither mix their output into the
        // report nor end the process before it is complete.
        for (;;) pause();
    }
    reporting_thread.store(self);
    // Must precede the report: it replaces the emulator's registers in the context with the
    // guest's, so the report names the guest instruction.
    as_emulated_site(context);
    write_report(signal, info, context);
    // Standard output is unbuffered and the report bypasses stdio; flushing the other streams could wait forever for
    // a stdio lock that the faulting code holds.
    _exit(3);
}

// Prepares what the handlers use, the program's base and the unwinder, before installing them,
// since a fault may arrive right after. Failure to install stops the process with code 21. The
// calling thread is attached here too.
void runtime_faults_install() {
    platform::module_location module;
    if (platform::module_of(reinterpret_cast<void*>(&runtime_faults_install), &module)) executable_base = module.base;
    load_unwinder();
    if (!platform::fault_handlers_install(vectored_fault, unhandled_fault)) {
        std::fprintf(stderr, "STOP: cannot install the fault handlers (%d)\n", errno);
        runtime_terminate(21);
    }
    runtime_fault_thread_attach();
}

// Alternate signal stacks belong to one thread, so each new thread needs its own call. Without one
// a fault from stack overflow has no room for its handler; a failure is printed and the thread
// goes on.
void runtime_fault_thread_attach() {
    if (!platform::fault_stack_attach())
        std::fprintf(stderr, "Runtime: no alternate signal stack for thread %llu\n",
                     static_cast<unsigned long long>(platform::thread_id()));
}
