// The thread module in process: the guest-callable procedures are called as the game calls them (System V is the
// host's convention here), with thread entries written in C++. Settings that are read once per process
// (ZELTOR_GUEST_MXCSR, ZELTOR_THREAD_PRIORITIES) are tried in child processes.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/switches.h"
#include "platform/thread.h"
#include "platform/thread_block.h"
#include "runtime/host_stack.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "runtime/threads.h"
#include "tests/runtime/host_stack_guest_call.h"
#include "tests/support/run_process.h"

namespace {

// The guest_pthread_ calls report failure as 0x80020000 plus an errno number, the guest_posix_
// calls return the bare number. So 3, 11 and 22 in the tests below are the posix forms of these
// three. The values do not fit a positive int, hence the casts; as ints they are negative.
constexpr int esrch = static_cast<int>(0x80020003);
constexpr int edeadlk = static_cast<int>(0x8002000B);
constexpr int einval = static_cast<int>(0x80020016);

// What the patched `mov rax, gs:[slot offset]` of the game's code reads.
guest_tcb* thread_pointer() {
    // The slot's offset is known only at run time, so it is passed in a register and added to the
    // gs base by the load. What comes back is the slot's content, the tcb's address, not the
    // address of the slot.
    uint64_t value;
    const uint64_t offset = runtime_thread_tcb_offset();
    asm volatile("movq %%gs:(%1), %0" : "=r"(value) : "r"(offset));
    return reinterpret_cast<guest_tcb*>(value);
}

// Thread entries are plain functions; a std::function rides along as the argument.
uint64_t run_function(void* argument) {
    // The argument is the address of the caller's std::function, not a copy, so that object has to
    // live until the thread has left this call.
    return (*static_cast<std::function<uint64_t()>*>(argument))();
}

// Takes the body by non-const reference so that a temporary cannot be passed: only its address
// goes to the thread. The caller keeps the object alive and in place until the thread is joined. A
// failed creation is recorded as a test failure, but the handle is still returned.
guest_thread* start(std::function<uint64_t()>& body, const char* name = nullptr, guest_thread_attr** attr = nullptr) {
    guest_thread* thread = nullptr;
    EXPECT_EQ(guest_pthread_create(&thread, attr, run_function, &body, name), 0);
    return thread;
}

// The entry for threads that are detached. It ignores its argument, so no local std::function has
// to outlive a thread that is never joined.
uint64_t returns_zero(void*) {
    return 0;
}

// For threads nobody joins: returns once `thread` has run to its end.
void await_exit(guest_thread* thread) {
    while (!__atomic_load_n(&thread->has_exited, __ATOMIC_SEQ_CST)) platform::sleep_ns(100000);
}

// The value starts as all ones so that a join which stored nothing cannot pass for a thread that
// returned 0.
uint64_t finish(guest_thread* thread) {
    uint64_t value = ~0ull;
    EXPECT_EQ(guest_pthread_join(thread, &value), 0);
    return value;
}

// The body is taken by value, unlike in start(): the copy lives in this frame until the join has
// returned, so a lambda can be written straight into the call.
uint64_t run_guest_thread(std::function<uint64_t()> body, const char* name = nullptr,
                          guest_thread_attr** attr = nullptr) {
    return finish(start(body, name, attr));
}

// Asks the host's pthread library, not the runtime. Linux keeps at most 15 characters and a
// terminator per thread, so longer names show up here cut, while platform::current_thread_name()
// is compared with the full record name.
std::string host_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A size of 0 gives true. The layout without TLS depends on that, since nothing lies between its
// template and its tcb.
bool all_zero(const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i]) return false;
    return true;
}

// ---- TLS blocks and the thread pointer ----------------------------------------------------------------------------

TEST(ThreadTls, EveryThreadGetsTheTemplateDirectlyBelowItsTcb) {
    // init is the number of bytes copied from the image, total also counts the zeroed part that
    // follows them.
    struct layout {
        uint64_t init, total, alignment;
        uint64_t aligned;  // the static TLS's size below the tcb
    };
    // The last column is total rounded up to the alignment: 24 becomes 32 at the default of 16,
    // 100 becomes 128 at 32, 8 becomes 128 at 128, and 200 becomes 256 at 64.
    const layout layouts[] = {
        {0, 0, 0, 0},         // no TLS: the tcb is the block's start
        {24, 24, 0, 32},      // alignment 0 means 16
        {40, 100, 32, 128},   // zeroed part after the template
        {8, 8, 128, 128},     // over-aligned: the tcb lands on a 128-byte boundary
        {16, 200, 64, 256},
    };
    unsigned char image[256];
    // The longest template is 40 bytes, so the bytes in use run from 0x40 to 0x67. None of them is
    // zero, and a block that was merely cleared cannot pass for a copied one.
    for (size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<unsigned char>(0x40 + i);

    for (const layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << "init " << l.init << ", total " << l.total << ", align " << l.alignment);
        // The thread created below gets its block from these values, so they must be set before it
        // is created, once for each layout.
        runtime_set_main_tls(reinterpret_cast<uintptr_t>(image), l.init, l.total, l.alignment);
        guest_tcb* tcb = nullptr;
        guest_thread* self = nullptr;
        bool template_copied = false, rest_zero = false, tail_zero = false, vector_zero = false;
        // The block is examined by the thread that owns it, while that thread runs. The results
        // travel out through locals, which is sound because run_guest_thread joins before it
        // returns.
        run_guest_thread([&] {
            tcb = thread_pointer();
            self = guest_pthread_self();
            // The block ends where the tcb begins, so its start is found by going down from the
            // tcb. For init 40, total 100, alignment 32 that is 128 bytes below: 40 template
            // bytes, then 88 that must be zero. The padding is checked along with the zeroed part.
            const auto* block = reinterpret_cast<const unsigned char*>(tcb) - l.aligned;
            template_copied = std::memcmp(block, image, l.init) == 0;
            rest_zero = all_zero(block + l.init, l.aligned - l.init);
            tail_zero = all_zero(tcb->zero, sizeof tcb->zero);
            vector_zero = tcb->module_tls_vector && all_zero(reinterpret_cast<unsigned char*>(tcb->module_tls_vector),
                                                             3 * sizeof(uint64_t));
            return 0;
        });
        // From here on the thread has ended. The checks rely on its record and its tcb staying
        // readable after the join.
        ASSERT_NE(tcb, nullptr);
        EXPECT_EQ(tcb->self, tcb);
        EXPECT_EQ(tcb->thread, self);
        EXPECT_EQ(self->tcb, tcb);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(tcb) - self->tls, static_cast<ptrdiff_t>(l.aligned));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(self->tls) % 64, 0u);
        // The over-aligned layout asks more than the 64-byte check above: its block is 128 bytes
        // long, so a tcb on a 128-byte boundary puts the start of the block on one too.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tcb) % (l.alignment ? l.alignment : 16), 0u);
        EXPECT_TRUE(template_copied);
        EXPECT_TRUE(rest_zero);
        EXPECT_TRUE(tail_zero);
        EXPECT_TRUE(vector_zero);
    }
    // The registered template holds for the whole process and points at this function's array.
    // Without the reset, threads of later tests would copy from a stack frame that is gone.
    runtime_set_main_tls(0, 0, 0, 0);
}

TEST(ThreadTls, TheSameImageGivesEachThreadItsOwnCopy) {
    uint64_t image[2] = {0x1111, 0x2222};
    // Sixteen bytes at alignment 16 need no padding, so the two words lie directly below the tcb
    // and the threads can reach them by stepping back two words.
    runtime_set_main_tls(reinterpret_cast<uintptr_t>(image), sizeof image, sizeof image, 16);
    std::atomic<int> written{0};
    std::vector<guest_thread*> threads;
    std::vector<std::function<uint64_t()>> bodies;
    constexpr int count = 4;
    // Each running thread holds the address of an element of this vector. Growing the vector would
    // move the functions under the threads, so the space for all four is reserved before the first
    // one starts.
    bodies.reserve(count);
    for (int i = 0; i < count; ++i) {
        bodies.emplace_back([&, i] {
            auto* words = reinterpret_cast<uint64_t*>(thread_pointer()) - 2;
            const bool fresh = words[0] == 0x1111 && words[1] == 0x2222;
            // Each thread stores its own number, then counts itself, then waits until all four
            // have done so. Only after that does it read back: thread 2 must still find 102. If
            // two threads shared a block, one of them would see the other's number.
            words[0] = 100 + uint64_t(i);
            written.fetch_add(1);
            while (written.load() < count) platform::sleep_ns(0);
            // The thread pointer is fetched again, so the second look also covers that gs still
            // leads to the same block after the other threads have run.
            words = reinterpret_cast<uint64_t*>(thread_pointer()) - 2;
            return fresh && words[0] == 100 + uint64_t(i) && words[1] == 0x2222 ? 1u : 0u;
        });
        threads.push_back(start(bodies.back()));
    }
    // Joining starts only when all four threads exist. Each waits for the others, so joining
    // inside the creation loop would never get past the first.
    for (guest_thread* t : threads) EXPECT_EQ(finish(t), 1u);
    EXPECT_EQ(image[0], 0x1111u) << "the template itself stays as it was";
    runtime_set_main_tls(0, 0, 0, 0);
}

// ---- Records of host threads --------------------------------------------------------------------------------------

TEST(ThreadRecords, AHostThreadGetsAHostOwnedRecordOnFirstUse) {
    // A fresh std::thread has no record yet, whereas the thread that runs the tests may have got
    // one from an earlier call. The assertion that can return leaves just the lambda.
    std::thread([] {
        guest_thread* self = guest_pthread_self();
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(guest_pthread_self(), self);
        EXPECT_EQ(runtime_thread_current(), self);
        EXPECT_EQ(self->host_owned, 1u);
        EXPECT_STREQ(self->name, "host");
        EXPECT_EQ(self->pthread, static_cast<uint64_t>(pthread_self()));
        EXPECT_EQ(thread_pointer()->thread, self);
        EXPECT_EQ(self->attr.magic, thread_attr_magic);
        EXPECT_EQ(self->attr.policy, 1u);
        EXPECT_EQ(self->attr.priority, 700u);
        // A host record differs here from an object made by guest_pthread_attr_init: inherit is 0
        // instead of 4 and the guard size 0 instead of 4096.
        EXPECT_EQ(self->attr.inherit, 0u);
        EXPECT_EQ(self->attr.stack_size, 0x100000u);
        EXPECT_EQ(self->attr.guard_size, 0u);
        EXPECT_EQ(self->attr.affinity, 0x7Fu);

        // Attaching a thread that already has a record renames that record and does not make a
        // second one. A null name brings back the default "host".
        runtime_thread_attach_host("zeltor:hle");
        EXPECT_EQ(guest_pthread_self(), self);
        EXPECT_STREQ(self->name, "zeltor:hle");
        runtime_thread_attach_host(nullptr);
        EXPECT_STREQ(self->name, "host");

        // A host-owned record is refused as unknown, even though the module can find it and the
        // caller is joining itself. A guest thread that joins itself gets the deadlock code
        // instead, as ThreadJoin shows.
        EXPECT_EQ(guest_pthread_join(self, nullptr), esrch);
        EXPECT_EQ(guest_posix_join(self, nullptr), 3);
    }).join();
}

TEST(ThreadRecords, ErrnoIsTheKernelsCellOfTheCallingThread) {
    int32_t* mine = guest_error();
    EXPECT_EQ(mine, runtime_errno());
    int32_t* other = nullptr;
    // The other thread has ended by the time the addresses are compared, so its pointer is only
    // compared, never read through.
    std::thread([&] { other = guest_error(); }).join();
    EXPECT_NE(other, mine);
}

// ---- Attribute objects --------------------------------------------------------------------------------------------

TEST(ThreadAttributes, InitGivesTheDefaultsAndDestroyEndsTheHandle) {
    guest_thread_attr* attr = nullptr;
    ASSERT_EQ(guest_pthread_attr_init(&attr), 0);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->magic, thread_attr_magic);
    EXPECT_EQ(attr->detach_state, 0u);
    EXPECT_EQ(attr->policy, 1u);
    EXPECT_EQ(attr->priority, 700u);
    EXPECT_EQ(attr->inherit, 4u);
    EXPECT_EQ(attr->stack_size, 0x100000u);
    EXPECT_EQ(attr->guard_size, 4096u);
    EXPECT_EQ(attr->affinity, 0x7Fu);

    // Destroying writes null into the handle it is given. This second copy keeps the old address,
    // so the calls below test a handle that still names a destroyed object, not a null one.
    guest_thread_attr* stale = attr;
    EXPECT_EQ(guest_pthread_attr_destroy(&attr), 0);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(guest_pthread_attr_destroy(&stale), einval);
    EXPECT_EQ(guest_pthread_attr_setstacksize(&stale, 0x8000), einval);
    EXPECT_EQ(guest_pthread_attr_init(nullptr), einval);
    EXPECT_EQ(guest_posix_attr_init(nullptr), 22);
    EXPECT_EQ(guest_posix_attr_destroy(&stale), 22);
}

TEST(ThreadAttributes, SettersCheckTheirValuesAndGettersReadThemBack) {
    guest_thread_attr* attr = nullptr;
    ASSERT_EQ(guest_pthread_attr_init(&attr), 0);
    struct call_case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // The schedparam is passed as a pointer to an int that holds the priority.
    const int priority = 256;
    // The calls are stored here and run in order by the loop below, against one object. The limits
    // are tried on both sides: 0x3FFF is refused and 0x4000 taken. The posix stack size comes
    // after an accepted one, so the 0x4000 read back later also shows that a refused value leaves
    // the old one in place.
    const call_case cases[] = {
        {"stack size 0x3FFF", [&] { return guest_pthread_attr_setstacksize(&attr, 0x3FFF); }, einval},
        {"stack size 0x4000", [&] { return guest_pthread_attr_setstacksize(&attr, 0x4000); }, 0},
        {"posix stack size 0x3FFF", [&] { return guest_posix_attr_setstacksize(&attr, 0x3FFF); }, 22},
        {"detach state 2", [&] { return guest_pthread_attr_setdetachstate(&attr, 2); }, einval},
        {"detach state -1", [&] { return guest_pthread_attr_setdetachstate(&attr, -1); }, einval},
        {"posix detach state 2", [&] { return guest_posix_attr_setdetachstate(&attr, 2); }, 22},
        {"detach state 1", [&] { return guest_pthread_attr_setdetachstate(&attr, 1); }, 0},
        {"policy 0", [&] { return guest_pthread_attr_setschedpolicy(&attr, 0); }, einval},
        {"policy 4", [&] { return guest_pthread_attr_setschedpolicy(&attr, 4); }, einval},
        {"policy 3", [&] { return guest_pthread_attr_setschedpolicy(&attr, 3); }, 0},
        {"inherit 1", [&] { return guest_pthread_attr_setinheritsched(&attr, 1); }, einval},
        {"inherit 0", [&] { return guest_pthread_attr_setinheritsched(&attr, 0); }, 0},
        {"null schedparam", [&] { return guest_pthread_attr_setschedparam(&attr, nullptr); }, einval},
        {"posix null schedparam", [&] { return guest_posix_attr_setschedparam(&attr, nullptr); }, 22},
        {"schedparam", [&] { return guest_pthread_attr_setschedparam(&attr, &priority); }, 0},
        {"affinity", [&] { return guest_pthread_attr_setaffinity(&attr, 0x3); }, 0},
        {"guard size", [&] { return guest_pthread_attr_setguardsize(&attr, 0x2000); }, 0},
        {"get detach state into null", [&] { return guest_pthread_attr_getdetachstate(&attr, nullptr); }, einval},
        {"get stack size into null", [&] { return guest_pthread_attr_getstacksize(&attr, nullptr); }, einval},
        {"get schedparam into null", [&] { return guest_pthread_attr_getschedparam(&attr, nullptr); }, einval},
        {"get affinity into null", [&] { return guest_pthread_attr_getaffinity(&attr, nullptr); }, einval},
    };
    for (const call_case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;

    // The start values differ from the expected ones, so a getter that returned 0 without storing
    // anything would be noticed.
    int state = -1, param = -1;
    uint64_t size = 0, mask = 0;
    EXPECT_EQ(guest_pthread_attr_getdetachstate(&attr, &state), 0);
    EXPECT_EQ(guest_pthread_attr_getstacksize(&attr, &size), 0);
    EXPECT_EQ(guest_pthread_attr_getschedparam(&attr, &param), 0);
    EXPECT_EQ(guest_pthread_attr_getaffinity(&attr, &mask), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(size, 0x4000u);
    EXPECT_EQ(param, 256);
    EXPECT_EQ(mask, 0x3u);
    EXPECT_EQ(attr->policy, 3u);
    EXPECT_EQ(attr->inherit, 0u);
    EXPECT_EQ(attr->guard_size, 0x2000u);
    guest_pthread_attr_destroy(&attr);
}

TEST(ThreadAttributes, AHandleThatNamesNoLiveObjectIsRefusedEverywhere) {
    // This object has the right magic and ordinary values but was not made by
    // guest_pthread_attr_init. It must be refused all the same: the magic alone does not make a
    // handle valid.
    guest_thread_attr fake = {thread_attr_magic, 0, 1, 700, 4, 0x100000, 4096, 0x7F, nullptr};
    guest_thread_attr* handles[] = {nullptr, &fake};
    for (guest_thread_attr* handle : handles) {
        guest_thread_attr* word = handle;
        // The outputs double as acceptable arguments for the setters, so the handle is the one
        // thing in each call that can cause einval.
        int out = 0;
        uint64_t wide = 0;
        const int codes[] = {
            guest_pthread_attr_destroy(&word),
            guest_pthread_attr_getaffinity(&word, &wide),
            guest_pthread_attr_setstacksize(&word, 0x8000),
            guest_pthread_attr_setdetachstate(&word, 0),
            guest_pthread_attr_setschedpolicy(&word, 1),
            guest_pthread_attr_setschedparam(&word, &out),
            guest_pthread_attr_setaffinity(&word, 1),
            guest_pthread_attr_setinheritsched(&word, 0),
            guest_pthread_attr_getdetachstate(&word, &out),
            guest_pthread_attr_getstacksize(&word, &wide),
            guest_pthread_attr_getschedparam(&word, &out),
            guest_pthread_attr_setguardsize(&word, 0),
            guest_pthread_attr_get(guest_pthread_self(), &word),
        };
        for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(codes[i], einval) << "call " << i;
        guest_thread* thread = nullptr;
        std::function<uint64_t()> body = [] { return 0; };
        // A handle word that holds null is an error here, while a null pointer in place of the
        // word's address means default attributes, as start() uses it.
        EXPECT_EQ(guest_pthread_create(&thread, &word, run_function, &body, nullptr), einval);
        EXPECT_EQ(guest_posix_create(&thread, &word, run_function, &body), 22);
    }
    EXPECT_EQ(guest_pthread_attr_get(guest_pthread_self(), nullptr), einval);
}

TEST(ThreadAttributes, GetCopiesAThreadsAttributesWithItsCurrentDetachState) {
    guest_thread_attr* attr = nullptr;
    ASSERT_EQ(guest_pthread_attr_init(&attr), 0);
    guest_pthread_attr_setstacksize(&attr, 0x20000);
    guest_pthread_attr_setaffinity(&attr, 0x5);
    guest_thread* thread = nullptr;
    ASSERT_EQ(guest_pthread_create(&thread, &attr, returns_zero, nullptr, "copied"), 0);
    guest_thread_attr* query = nullptr;
    ASSERT_EQ(guest_pthread_attr_init(&query), 0);
    // A query replaces the settings of the target object but must leave its link alone, so the
    // value from before the call is kept for comparison. The copy in the thread's record has a
    // null link.
    guest_thread_attr* const link = query->link;
    EXPECT_EQ(guest_pthread_attr_get(thread, &query), 0);
    EXPECT_EQ(query->stack_size, 0x20000u);
    EXPECT_EQ(query->affinity, 0x5u);
    EXPECT_EQ(query->detach_state, 0u);
    EXPECT_EQ(query->magic, thread_attr_magic);
    EXPECT_EQ(query->link, link);
    EXPECT_EQ(thread->attr.link, nullptr);

    // The thread was created joinable, and its detach state read as 0 above. After the detach the
    // same query gives 1, so the answer follows the thread's present state and not the attributes
    // it was created with.
    EXPECT_EQ(guest_pthread_detach(thread), 0);
    EXPECT_EQ(guest_pthread_attr_get(thread, &query), 0);
    EXPECT_EQ(query->detach_state, 1u);
    // Nobody joins this thread. Waiting for its end keeps it from finishing during a later test,
    // where it would upset the differences that ThreadReport takes.
    await_exit(thread);

    // A zeroed record on the stack has an address the module never handed out, which gives esrch.
    // A null thread is einval in this call, whereas guest_pthread_join answers esrch for both.
    guest_thread unregistered{};
    EXPECT_EQ(guest_pthread_attr_get(&unregistered, &query), esrch);
    EXPECT_EQ(guest_pthread_attr_get(nullptr, &query), einval);
    guest_pthread_attr_destroy(&query);
    guest_pthread_attr_destroy(&attr);
}

// ---- Creation -----------------------------------------------------------------------------------------------------

TEST(ThreadCreate, TheAttributesSizeTheHostStackAndReachTheRecord) {
    guest_thread_attr* attr = nullptr;
    ASSERT_EQ(guest_pthread_attr_init(&attr), 0);
    ASSERT_EQ(guest_pthread_attr_setstacksize(&attr, 0x4000), 0);
    size_t host_stack = 0;
    guest_thread_attr copy{};
    std::function<uint64_t()> body = [&] {
        pthread_attr_t host;
        // Reads the real size of the stack this thread runs on, so it has to be called on the
        // guest thread itself. The call fills in an attribute object that must be destroyed again.
        pthread_getattr_np(pthread_self(), &host);
        pthread_attr_getstacksize(&host, &host_stack);
        pthread_attr_destroy(&host);
        copy = guest_pthread_self()->attr;
        return 0;
    };
    // The capture spans the creation alone, so the line has to be written by the time
    // guest_pthread_create returns.
    testing::internal::CaptureStdout();
    guest_thread* thread = start(body, "sixteen-kib", &attr);
    const std::string out = testing::internal::GetCapturedStdout();
    finish(thread);
    // The request of 0x4000 is raised to 64 KiB for the host stack, which the message shows as
    // 65536. With the 256 KiB on top this makes 320 KiB, the 0x50000 checked below. The record
    // keeps the 0x4000 that was asked for.
    EXPECT_EQ(out, "Runtime: guest thread 'sixteen-kib' created (stack=65536, prio=700)\n");
    // 64 KiB at least for the guest, 256 KiB more for host calls (the host may hand out a larger cached stack).
    EXPECT_GE(host_stack, 0x50000u);
    EXPECT_EQ(copy.stack_size, 0x4000u);
    EXPECT_EQ(copy.guard_size, 4096u);
    EXPECT_EQ(copy.link, nullptr);
    EXPECT_EQ(thread->host_owned, 0u);
    EXPECT_EQ(thread->has_exited, 1u);
    guest_pthread_attr_destroy(&attr);
}

TEST(ThreadCreate, NamesDefaultByFamilyAndAreCutTo31AndForTheHostTo15) {
    struct name_case {
        std::function<int(guest_thread**, std::function<uint64_t()>*)> create;
        const char* record_name;
        const char* host_name;
    };
    // The long name has 40 characters. The record keeps 31 of them, up to "characte", and the host
    // thread 15, up to "name-o". The plain posix creation takes no name, so its default is the
    // only one it can have.
    const name_case cases[] = {
        {[](guest_thread** t, auto* body) { return guest_pthread_create(t, nullptr, run_function, body, nullptr); },
         "guest", "guest"},
        {[](guest_thread** t, auto* body) { return guest_posix_create(t, nullptr, run_function, body); }, "posix",
         "posix"},
        {[](guest_thread** t, auto* body) {
             return guest_posix_create_name(t, nullptr, run_function, body, "np-named");
         },
         "np-named", "np-named"},
        {[](guest_thread** t, auto* body) {
             return guest_pthread_create(t, nullptr, run_function, body, "a-thread-name-of-forty-characters-123456");
         },
         "a-thread-name-of-forty-characte", "a-thread-name-o"},
    };
    for (const name_case& c : cases) {
        std::string record, full, host;
        // Three views of one name, read on the thread itself: the guest record, the name the
        // platform layer keeps, and the one the host's thread library reports.
        std::function<uint64_t()> body = [&] {
            record = guest_pthread_self()->name;
            full = platform::current_thread_name();
            host = host_thread_name();
            return 0;
        };
        guest_thread* thread = nullptr;
        ASSERT_EQ(c.create(&thread, &body), 0);
        finish(thread);
        EXPECT_EQ(record, c.record_name);
        EXPECT_EQ(full, c.record_name);
        EXPECT_EQ(host, c.host_name);
    }
}

TEST(ThreadCreate, RefusesANullHandleOrEntry) {
    std::function<uint64_t()> body = [] { return 0; };
    guest_thread* thread = nullptr;
    EXPECT_EQ(guest_pthread_create(nullptr, nullptr, run_function, &body, nullptr), einval);
    EXPECT_EQ(guest_pthread_create(&thread, nullptr, nullptr, &body, nullptr), einval);
    EXPECT_EQ(guest_posix_create(nullptr, nullptr, run_function, &body), 22);
    // None of the refused calls may store a handle.
    EXPECT_EQ(thread, nullptr);
}

TEST(ThreadCreate, TheHandleIsWrittenBeforeTheThreadRuns) {
    guest_thread* handle = nullptr;
    guest_thread* seen = nullptr;
    std::function<uint64_t()> body = [&] {
        // Reads the very variable that guest_pthread_create is filling in on the other thread,
        // hence the atomic load. If the handle were stored only after the thread had started, this
        // could see null.
        seen = __atomic_load_n(&handle, __ATOMIC_SEQ_CST);
        return 0;
    };
    ASSERT_EQ(guest_pthread_create(&handle, nullptr, run_function, &body, nullptr), 0);
    finish(handle);
    EXPECT_EQ(seen, handle);
}

// ---- Join, detach, exit -------------------------------------------------------------------------------------------

TEST(ThreadJoin, RefusesItselfTwiceDetachedAndUnknownThreads) {
    std::function<uint64_t()> self_join = [] {
        // Both results travel in one return value: the first in the upper 32 bits, the posix one
        // in the lower. The cast through uint32_t keeps the negative code from spreading its sign
        // bits. The expected value is 0x8002000B0000000B.
        return static_cast<uint64_t>(static_cast<uint32_t>(guest_pthread_join(guest_pthread_self(), nullptr))) << 32 |
               static_cast<uint32_t>(guest_posix_join(guest_pthread_self(), nullptr));
    };
    EXPECT_EQ(run_guest_thread(self_join), uint64_t(uint32_t(edeadlk)) << 32 | 11);

    std::function<uint64_t()> body = [] { return 5; };
    guest_thread* thread = start(body);
    uint64_t value = 0;
    EXPECT_EQ(guest_pthread_join(thread, &value), 0);
    EXPECT_EQ(value, 5u);
    // The record is still known after the join, so a second join is einval, not esrch as for a
    // record the module never made.
    EXPECT_EQ(guest_pthread_join(thread, &value), einval);
    EXPECT_EQ(guest_posix_join(thread, &value), 22);
    EXPECT_EQ(guest_pthread_detach(thread), einval) << "a joined thread cannot be detached";

    guest_thread unregistered{};
    EXPECT_EQ(guest_pthread_join(&unregistered, nullptr), esrch);
    EXPECT_EQ(guest_posix_join(&unregistered, nullptr), 3);
    EXPECT_EQ(guest_pthread_join(nullptr, nullptr), esrch);
    EXPECT_EQ(guest_pthread_detach(&unregistered), esrch);

    // Detached by its attributes or afterwards: not joinable.
    guest_thread_attr* attr = nullptr;
    guest_pthread_attr_init(&attr);
    guest_pthread_attr_setdetachstate(&attr, 1);
    guest_thread* detached = nullptr;
    ASSERT_EQ(guest_pthread_create(&detached, &attr, returns_zero, nullptr, "detached"), 0);
    EXPECT_EQ(detached->detached, 1u);
    EXPECT_EQ(guest_pthread_join(detached, nullptr), einval);
    EXPECT_EQ(guest_pthread_detach(detached), einval);
    guest_thread* later = nullptr;
    ASSERT_EQ(guest_pthread_create(&later, nullptr, returns_zero, nullptr, nullptr), 0);
    // The thread may already have run to its end at this point. The detach has to succeed in
    // either order.
    EXPECT_EQ(guest_pthread_detach(later), 0);
    EXPECT_EQ(guest_pthread_join(later, nullptr), einval);
    await_exit(detached);
    await_exit(later);
    guest_pthread_attr_destroy(&attr);
}

// Volatile, so that the store after the exit call and the later read are both really made.
volatile uint64_t ran_after_exit = 0;
// Calling through a volatile pointer hides the target from the compiler. It must assume that the
// call can come back, so the store behind it stays in the program and would show an exit that
// returned.
void (*volatile exit_procedure)(uint64_t) = guest_pthread_exit;

// Builds real stack frames for the exit to leave: noinline and the store after the recursive call
// keep the frames from being folded away. Each level adds 1, so depth 10 with 0x5000 exits with
// 0x500A.
__attribute__((noinline)) void exit_from_depth(int depth, uint64_t value) {
    if (depth == 0) exit_procedure(value);
    else exit_from_depth(depth - 1, value + 1);
    ran_after_exit = 1;
}

TEST(ThreadExit, EndsTheThreadWithItsValueFromAnyDepth) {
    std::function<uint64_t()> body = [] {
        exit_from_depth(10, 0x5000);
        return 1;
    };
    EXPECT_EQ(run_guest_thread(body), 0x500Au);
    EXPECT_EQ(ran_after_exit, 0u);

    // pthread_exit is the same procedure.
    using exit_fn = void (*)(uint64_t);
    // Taken through the resolver, the way an import is looked up, and cast back from the plain
    // address it returns.
    const auto posix_exit =
        reinterpret_cast<exit_fn>(const_cast<void*>(runtime_thread_resolve("FJrT5LuUBAU#libkernel")));
    std::function<uint64_t()> posix_body = [&] {
        posix_exit(77);
        return 1;
    };
    EXPECT_EQ(run_guest_thread(posix_body), 77u);
}

// Seen by a thread-key destructor, which runs after the exit path has restored the thread's stack bounds.
struct destructor_view {
    // The stack position while the destructor runs. It is kept in a global, as the bounds are,
    // because the destructor gets nothing but the key's value and the thread is gone when the test
    // looks.
    uintptr_t sp = 0;
    platform::thread_stack_bounds bounds;
} destructor_saw;

void record_bounds(void*) {
    // The address of this function's own frame stands in for the stack pointer; it lies on
    // whichever stack the destructor is running on.
    destructor_saw.sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    platform::thread_block_get_stack(&destructor_saw.bounds);
}

// Ends the thread from inside the wrapped host call, so neither the wrapper nor guest_call gets to
// return and undo the stack switch. The exit path has to do that instead.
extern "C" uint64_t exit_from_host_stack(uint64_t value) {
    guest_pthread_exit(value);
}

TEST(ThreadExit, AnExitFromAHostCallOnTheHostStackRestoresTheThreadsStack) {
    runtime_hoststack_init();
    // With a stack size of 0 the wrapper would have no other stack to switch to, and the test
    // would prove nothing.
    if (runtime_hoststack_stack_size() == 0) GTEST_SKIP() << "host call stacks are switched off";
    int32_t key = 0;
    ASSERT_EQ(guest_key_create(&key, record_bounds), 0);
    const uintptr_t wrapper =
        runtime_hoststack_wrap(reinterpret_cast<uintptr_t>(&exit_from_host_stack), "aI+OeCz8xrQ#libkernel");
    // This block plays the game's stack. Stacks grow downward, so guest_call is given the address
    // just past its end.
    auto small_stack = std::make_unique<unsigned char[]>(16 * 1024);
    platform::thread_stack_bounds own;
    std::function<uint64_t()> body = [&] {
        platform::thread_block_get_stack(&own);
        // A key's destructor runs only for a value that is not null. The address of own serves as
        // such a value; record_bounds does not use it.
        guest_setspecific(key, &own);
        guest_call_frame frame{};
        frame.target = wrapper;
        // The first register carries the first argument, so this number arrives in
        // exit_from_host_stack and has to come back as the thread's value.
        frame.regs[0] = 0xF1BE;
        guest_call(small_stack.get() + 16 * 1024, &frame);
        return 1;
    };
    EXPECT_EQ(run_guest_thread(body), 0xF1BEu);
    // The bounds were noted before the switch and must be the same again in the destructor. The
    // stack position must also lie strictly between limit and base, so the thread has really left
    // both the small stack and the host call stack and not just restored the numbers.
    EXPECT_EQ(destructor_saw.bounds.base, own.base);
    EXPECT_EQ(destructor_saw.bounds.limit, own.limit);
    EXPECT_EQ(destructor_saw.bounds.deallocation, own.deallocation);
    EXPECT_LT(destructor_saw.sp, own.base);
    EXPECT_GT(destructor_saw.sp, own.limit);
    guest_key_delete(key);
}

class ThreadStops : public ::testing::Test {
protected:
    // In this style the child process runs the test program anew up to the tested statement
    // instead of only forking. That suits tests with threads, and settings that are read once per
    // process start out unread.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadStops, ExitOnAHostOwnedThreadStopsTheProcess) {
    // The std::thread has no guest entry to go back to, so the exit cannot be carried out and the
    // runtime ends the process with status 21. Letting the thread simply return would give another
    // status and fail the test.
    EXPECT_EXIT(std::thread([] { guest_pthread_exit(1); }).join(), testing::ExitedWithCode(21),
                "STOP: pthread_exit on host-owned/main thread\n");
}

void exits_from_destructor(void*) {
    guest_pthread_exit(2);
}

TEST_F(ThreadStops, ExitFromGuestCodeTheRuntimeCalledStops) {
    EXPECT_EXIT(
        {
            int32_t key = 0;
            guest_key_create(&key, exits_from_destructor);
            std::function<uint64_t()> body = [&] {
                guest_setspecific(key, &key);
                return 0;
            };
            run_guest_thread(body, "keyed");
        },
        testing::ExitedWithCode(21), "STOP: pthread_exit from guest code that the runtime called \\(thread 'keyed'\\)");
}

// ---- Queries ------------------------------------------------------------------------------------------------------

TEST(ThreadQueries, PriorityAffinityAndSchedulingAreKeptInTheRecord) {
    std::function<uint64_t()> body = [] { return 0; };
    guest_thread* thread = start(body);
    finish(thread);  // a handle stays valid for queries after its thread ended
    int priority = 0, policy = 0, param = 0;
    uint64_t mask = 0;
    EXPECT_EQ(guest_pthread_getprio(thread, &priority), 0);
    EXPECT_EQ(priority, 700);
    // The thread has already ended, so these setters can work on nothing but the record, and the
    // getters read it back from there.
    EXPECT_EQ(guest_pthread_setprio(thread, 300), 0);
    guest_pthread_getprio(thread, &priority);
    EXPECT_EQ(priority, 300);
    EXPECT_EQ(guest_pthread_setaffinity(thread, 0x10), 0);
    EXPECT_EQ(guest_pthread_getaffinity(thread, &mask), 0);
    EXPECT_EQ(mask, 0x10u);
    const int new_priority = 512;
    EXPECT_EQ(guest_pthread_setschedparam(thread, 2, &new_priority), 0);
    EXPECT_EQ(guest_pthread_getschedparam(thread, &policy, &param), 0);
    EXPECT_EQ(policy, 2);
    EXPECT_EQ(param, 512);

    guest_thread unregistered{};
    struct code_case {
        const char* what;
        int got, expected;
    };
    // Unlike the table of attribute calls, the calls here are made while the table is being built,
    // in the order written. The loop only compares the results.
    const code_case cases[] = {
        {"getprio unregistered", guest_pthread_getprio(&unregistered, &priority), esrch},
        {"getprio into null", guest_pthread_getprio(thread, nullptr), einval},
        {"setprio unregistered", guest_pthread_setprio(&unregistered, 1), esrch},
        {"setaffinity unregistered", guest_pthread_setaffinity(&unregistered, 1), esrch},
        {"getaffinity unregistered", guest_pthread_getaffinity(&unregistered, &mask), esrch},
        {"getaffinity into null", guest_pthread_getaffinity(thread, nullptr), einval},
        {"getschedparam unregistered", guest_pthread_getschedparam(&unregistered, &policy, &param), esrch},
        {"getschedparam null policy", guest_pthread_getschedparam(thread, nullptr, &param), einval},
        {"getschedparam null param", guest_pthread_getschedparam(thread, &policy, nullptr), einval},
        {"setschedparam unregistered", guest_pthread_setschedparam(&unregistered, 1, &param), esrch},
        {"setschedparam null param", guest_pthread_setschedparam(thread, 1, nullptr), einval},
        {"posix setschedparam unregistered", guest_posix_setschedparam(&unregistered, 1, &param), 3},
        {"posix setschedparam null param", guest_posix_setschedparam(thread, 1, nullptr), 22},
        {"rename unregistered", guest_pthread_rename(&unregistered, "x"), esrch},
        {"rename to null", guest_pthread_rename(thread, nullptr), einval},
    };
    for (const code_case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // The refused getters were given these variables too. Their old values show that a failing
    // call stores nothing.
    EXPECT_EQ(mask, 0x10u);
    EXPECT_EQ(param, 512);
    EXPECT_EQ(guest_pthread_equal(thread, thread), 1);
    EXPECT_EQ(guest_pthread_equal(thread, &unregistered), 0);
    EXPECT_EQ(guest_pthread_yield(), 0);
}

TEST(ThreadQueries, RenamingTheCallerRenamesTheHostThreadToo) {
    // Runs on its own std::thread so that the new name disappears with it and the thread that runs
    // the tests keeps its own.
    std::thread([] {
        guest_thread* self = guest_pthread_self();
        EXPECT_EQ(guest_pthread_rename(self, "renamed-by-the-game-itself-to-a-long-name"), 0);
        EXPECT_STREQ(self->name, "renamed-by-the-game-itself-to-a");
        EXPECT_EQ(platform::current_thread_name(), "renamed-by-the-game-itself-to-a");
        EXPECT_EQ(host_thread_name(), "renamed-by-the-");

        // Another thread's record only.
        std::function<uint64_t()> body = [] { return 0; };
        guest_thread* other = start(body, "other");
        finish(other);
        // The renamed thread has ended and is not the caller, so only its record may change. The
        // caller's host name must stay as it was set above.
        EXPECT_EQ(guest_pthread_rename(other, "elsewhere"), 0);
        EXPECT_STREQ(other->name, "elsewhere");
        EXPECT_EQ(host_thread_name(), "renamed-by-the-");
    }).join();
}

// ---- Counters -----------------------------------------------------------------------------------------------------

struct thread_counts {
    size_t created = 0, exited = 0, joined = 0;
};

// The counters run for the whole process, so a single report depends on which tests ran before.
// Callers take one report before and one after and use the differences.
thread_counts report_counts() {
    testing::internal::CaptureStdout();
    runtime_thread_report();
    const std::string line = testing::internal::GetCapturedStdout();
    thread_counts c;
    EXPECT_EQ(std::sscanf(line.c_str(), "Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n", &c.created,
                          &c.exited, &c.joined),
              3)
        << line;
    return c;
}

TEST(ThreadReport, CountsCreatedExitedAndJoinedThreadsButNotHostRecords) {
    const thread_counts before = report_counts();
    // Gives a host thread a record, which must not appear among the created or exited threads.
    std::thread([] { guest_pthread_self(); }).join();
    std::function<uint64_t()> body = [] { return 0; };
    finish(start(body));
    finish(start(body));
    guest_thread* detached = nullptr;
    ASSERT_EQ(guest_pthread_create(&detached, nullptr, returns_zero, nullptr, nullptr), 0);
    guest_pthread_detach(detached);
    // The report below has to count this thread already, so the exit must be counted no later than
    // has_exited becomes visible.
    await_exit(detached);
    const thread_counts after = report_counts();
    // Two joined threads and one detached one: three created, three exited, two joined.
    EXPECT_EQ(after.created - before.created, 3u);
    EXPECT_EQ(after.exited - before.exited, 3u);
    EXPECT_EQ(after.joined - before.joined, 2u);
}

// ---- The floating-point state and host priorities, read once per process ------------------------------------------

struct fpu_state {
    uint32_t mxcsr;
    uint16_t control;
};

fpu_state read_fpu() {
    fpu_state s;
    // The SSE unit and the x87 unit each have a control register of their own, with separate
    // rounding and exception bits, so both are stored.
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(s.mxcsr), "=m"(s.control));
    return s;
}

// In a child process: sets the variable, gives the creating thread an unusual state (which a new host thread
// inherits) and reports through the exit status whether a created thread saw `expected`.
[[noreturn]] void created_thread_fpu(const char* value, fpu_state expected) {
    // The variable has to be set and the switches read again before the first guest thread is
    // created, because the value is read once. The other branch removes a value that the child may
    // have inherited from its environment.
    if (value) {
        setenv("ZELTOR_GUEST_MXCSR", value, 1);
        Common::RereadSwitches();
    } else {
        unsetenv("ZELTOR_GUEST_MXCSR");
        Common::RereadSwitches();
    }
    const uint32_t unusual_mxcsr = 0x7F80;  // round toward zero
    const uint16_t unusual_control = 0x27F;  // double precision
    asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(unusual_mxcsr), "m"(unusual_control));
    fpu_state seen{};
    std::function<uint64_t()> body = [&] {
        seen = read_fpu();
        return 0;
    };
    // The creating thread still has the unusual state here, so a start that loads nothing shows up
    // as 0x7F80 and 0x27F in seen.
    run_guest_thread(body);
    // Leaves at once with the verdict as the status; _exit skips the exit handlers and static
    // destructors of the test program.
    _exit(seen.mxcsr == expected.mxcsr && seen.control == expected.control ? 0 : 1);
}

TEST_F(ThreadStops, GuestThreadsStartWithTheGuestsFloatingPointState) {
    struct fpu_case {
        const char* value;
        fpu_state expected;
    };
    // The setting is hexadecimal without a prefix. The default 0x9FC0 is the processor's usual
    // 0x1F80 plus flush-to-zero (0x8000) and denormals-are-zero (0x40). A setting of 0 leaves the
    // x87 control word alone as well. The value in the last row is replaced below.
    const fpu_case cases[] = {
        {nullptr, {0x9FC0, 0x37F}},
        {"1f80", {0x1F80, 0x37F}},
        {"0", {0x7F80, 0x27F}},  // left as the host thread has it
        {"ffffffff", {0xFFFF & 0xFFFF, 0x37F}},
    };
    for (const fpu_case& c : cases) {
        fpu_state expected = c.expected;
        if (c.value && std::strcmp(c.value, "ffffffff") == 0) {
            // Only the bits this processor accepts are loaded.
            alignas(16) unsigned char area[512] = {};
            // The saved area has the mask of accepted MXCSR bits at byte 28. A mask of 0 stands
            // for 0xFFBF, the set without denormals-are-zero. Loading a bit outside the mask would
            // fault, so the runtime has to trim the setting. The instruction needs 512 bytes
            // aligned to 16.
            asm volatile("fxsave %0" : "=m"(area));
            uint32_t mask;
            std::memcpy(&mask, area + 28, sizeof mask);
            expected.mxcsr = mask ? mask : 0xFFBF;
        }
        EXPECT_EXIT(created_thread_fpu(c.value, expected), testing::ExitedWithCode(0), "")
            << (c.value ? c.value : "unset");
    }
}

TEST_F(ThreadStops, TheGuestFpuStateAppliesToTheCallingThread) {
    // Done in a child process, so the test process keeps its own floating-point state and the
    // setting is read afresh.
    EXPECT_EXIT(
        {
            unsetenv("ZELTOR_GUEST_MXCSR");
            Common::RereadSwitches();
            runtime_set_guest_fpu();
            const fpu_state s = read_fpu();
            _exit(s.mxcsr == 0x9FC0 && s.control == 0x37F ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// In a child process: the host nice value of a created thread of `priority`, relative to the process's.
[[noreturn]] void created_thread_nice(const char* setting, int priority) {
    // As with the floating-point setting, this has to come before the first guest thread, since
    // the value is read once per process.
    if (setting) {
        setenv("ZELTOR_THREAD_PRIORITIES", setting, 1);
        Common::RereadSwitches();
    } else {
        unsetenv("ZELTOR_THREAD_PRIORITIES");
        Common::RereadSwitches();
    }
    guest_thread_attr* attr = nullptr;
    guest_pthread_attr_init(&attr);
    guest_pthread_attr_setschedparam(&attr, &priority);
    // On Linux the nice value belongs to the single thread, and the process id names the main
    // thread. The created thread therefore asks with its own thread id.
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    int nice = normal;
    std::function<uint64_t()> body = [&] {
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return 0;
    };
    run_guest_thread(body, "prio", &attr);
    // An exit status cannot be negative, so the change is shifted by 10: a thread raised by one
    // step gives 9, an unchanged one 10.
    _exit(10 + nice - normal);
}

TEST_F(ThreadStops, PrioritiesBelow400RaiseTheHostThreadUnlessSwitchedOff) {
    if (geteuid() != 0) GTEST_SKIP() << "raising a thread's priority needs privilege";
    struct priority_case {
        const char* setting;
        int priority;
        int nice_change;
    };
    // The limit is tried on both sides: 399 raises the thread by one nice step, 400 does not. The
    // last row shows that a setting which merely begins with 0 switches the raising off as well,
    // since 256 is raised under "1".
    const priority_case cases[] = {
        {nullptr, 399, -1}, {nullptr, 400, 0}, {"1", 256, -1}, {"0", 399, 0}, {"0ff", 256, 0},
    };
    for (const priority_case& c : cases)
        EXPECT_EXIT(created_thread_nice(c.setting, c.priority), testing::ExitedWithCode(10 + c.nice_change), "")
            << (c.setting ? c.setting : "unset") << ", priority " << c.priority;
}

// ---- The resolver -------------------------------------------------------------------------------------------------

// NIDs by the console's rule, from the tool that makes the test guests' import names.
std::map<std::string, std::string> nids_of(const std::vector<std::string>& names) {
    test_support::scratch_directory scratch("thread-nids");
    // The script lies in the same directory as the packer, so the packer's path is cut after its
    // last slash and the script's name appended. With -B Python writes no bytecode files next to
    // it.
    std::vector<std::string> argv = {ZELTOR_PYTHON, "-B",
                                     std::string(ZELTOR_PACKER_PATH).substr(
                                         0, std::string(ZELTOR_PACKER_PATH).rfind('/') + 1) + "nid.py"};
    argv.insert(argv.end(), names.begin(), names.end());
    const test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> nids;
    std::istringstream lines(r.out);
    // Each output line holds the NID first and the name second. The map is turned round, from name
    // to NID, for the lookups in the test.
    for (std::string nid, name; lines >> nid >> name;) nids[name] = nid;
    return nids;
}

TEST(ThreadResolver, EachOfThe40NamesResolvesToItsProcedureUnderLibkernel) {
    // Forty names but fewer procedures: both self names share one, and so do both exit names. The
    // other posix names have procedures of their own, because their error codes differ.
    const std::vector<std::pair<std::string, const void*>> rows = {
        {"scePthreadSelf", reinterpret_cast<const void*>(guest_pthread_self)},
        {"pthread_self", reinterpret_cast<const void*>(guest_pthread_self)},
        {"__error", reinterpret_cast<const void*>(guest_error)},
        {"scePthreadAttrInit", reinterpret_cast<const void*>(guest_pthread_attr_init)},
        {"scePthreadAttrDestroy", reinterpret_cast<const void*>(guest_pthread_attr_destroy)},
        {"scePthreadAttrGet", reinterpret_cast<const void*>(guest_pthread_attr_get)},
        {"scePthreadAttrGetaffinity", reinterpret_cast<const void*>(guest_pthread_attr_getaffinity)},
        {"scePthreadAttrSetstacksize", reinterpret_cast<const void*>(guest_pthread_attr_setstacksize)},
        {"scePthreadAttrSetdetachstate", reinterpret_cast<const void*>(guest_pthread_attr_setdetachstate)},
        {"scePthreadAttrSetschedpolicy", reinterpret_cast<const void*>(guest_pthread_attr_setschedpolicy)},
        {"scePthreadAttrSetschedparam", reinterpret_cast<const void*>(guest_pthread_attr_setschedparam)},
        {"scePthreadAttrSetaffinity", reinterpret_cast<const void*>(guest_pthread_attr_setaffinity)},
        {"scePthreadAttrSetinheritsched", reinterpret_cast<const void*>(guest_pthread_attr_setinheritsched)},
        {"scePthreadAttrGetdetachstate", reinterpret_cast<const void*>(guest_pthread_attr_getdetachstate)},
        {"scePthreadAttrGetstacksize", reinterpret_cast<const void*>(guest_pthread_attr_getstacksize)},
        {"scePthreadAttrGetschedparam", reinterpret_cast<const void*>(guest_pthread_attr_getschedparam)},
        {"scePthreadAttrSetguardsize", reinterpret_cast<const void*>(guest_pthread_attr_setguardsize)},
        {"scePthreadCreate", reinterpret_cast<const void*>(guest_pthread_create)},
        {"scePthreadJoin", reinterpret_cast<const void*>(guest_pthread_join)},
        {"scePthreadDetach", reinterpret_cast<const void*>(guest_pthread_detach)},
        {"scePthreadExit", reinterpret_cast<const void*>(guest_pthread_exit)},
        {"scePthreadYield", reinterpret_cast<const void*>(guest_pthread_yield)},
        {"scePthreadGetprio", reinterpret_cast<const void*>(guest_pthread_getprio)},
        {"scePthreadSetprio", reinterpret_cast<const void*>(guest_pthread_setprio)},
        {"scePthreadSetaffinity", reinterpret_cast<const void*>(guest_pthread_setaffinity)},
        {"scePthreadGetaffinity", reinterpret_cast<const void*>(guest_pthread_getaffinity)},
        {"scePthreadRename", reinterpret_cast<const void*>(guest_pthread_rename)},
        {"scePthreadEqual", reinterpret_cast<const void*>(guest_pthread_equal)},
        {"pthread_attr_init", reinterpret_cast<const void*>(guest_posix_attr_init)},
        {"pthread_attr_destroy", reinterpret_cast<const void*>(guest_posix_attr_destroy)},
        {"pthread_attr_setdetachstate", reinterpret_cast<const void*>(guest_posix_attr_setdetachstate)},
        {"pthread_attr_setstacksize", reinterpret_cast<const void*>(guest_posix_attr_setstacksize)},
        {"pthread_attr_setschedparam", reinterpret_cast<const void*>(guest_posix_attr_setschedparam)},
        {"pthread_create", reinterpret_cast<const void*>(guest_posix_create)},
        {"pthread_create_name_np", reinterpret_cast<const void*>(guest_posix_create_name)},
        {"pthread_join", reinterpret_cast<const void*>(guest_posix_join)},
        {"pthread_exit", reinterpret_cast<const void*>(guest_pthread_exit)},
        {"scePthreadGetschedparam", reinterpret_cast<const void*>(guest_pthread_getschedparam)},
        {"scePthreadSetschedparam", reinterpret_cast<const void*>(guest_pthread_setschedparam)},
        {"pthread_setschedparam", reinterpret_cast<const void*>(guest_posix_setschedparam)},
    };
    ASSERT_EQ(rows.size(), 40u);
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.first);
    const std::map<std::string, std::string> nids = nids_of(names);
    // A name listed twice would collapse in the map, and a failed script would leave it short.
    // Stopping here also keeps nids.at() below from throwing for a missing name.
    ASSERT_EQ(nids.size(), 40u);
    for (const auto& [name, procedure] : rows) {
        const std::string nid = nids.at(name);
        // The library suffix is part of the key: the same NID under another library, or with no
        // suffix at all, must not resolve.
        EXPECT_EQ(runtime_thread_resolve((nid + "#libkernel").c_str()), procedure) << name;
        EXPECT_EQ(runtime_thread_resolve((nid + "#libc").c_str()), nullptr) << name;
        EXPECT_EQ(runtime_thread_resolve(nid.c_str()), nullptr) << name;
    }
    // A NID that no row produces gives null even under the right library.
    EXPECT_EQ(runtime_thread_resolve("AAAAAAAAAAA#libkernel"), nullptr);
}

}  // namespace
