/*
 * Checks the per-thread block that guest code reaches through the gs register: its stack fields,
 * its TLS slots and its life from attach to detach or thread exit. Most bodies run on a new
 * thread, because a thread starts without a block and the test thread should stay that way. Slot
 * values go in through the platform calls and are read back with the very instruction guest code
 * uses, so both sides must agree on the offsets. Slot numbers belong to the process while their
 * values belong to each thread, so tests that allocate slots free them again.
 */
#include "platform/thread_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "platform/thread.h"

namespace {

// Exactly the instruction the thread-pointer patch writes into guest code: mov rax, gs:[disp32].
template <int slot>
uint64_t guest_read_slot() {
    uint64_t value;
    // The bytes are fixed, so the result always lands in rax, which the "=a" constraint tells the
    // compiler. The offset is part of the instruction and must be a compile-time constant, hence
    // the template parameter. The "memory" clobber keeps the read from being moved ahead of an
    // earlier slot write.
    asm volatile(".byte 0x65, 0x48, 0x8b, 0x04, 0x25\n\t.long %c1"
                 : "=a"(value)
                 : "i"(platform::thread_block_tls_slot_offset(slot))
                 : "memory");
    return value;
}

template <size_t... slots>
constexpr auto make_guest_readers(std::index_sequence<slots...>) {
    // Builds one reader per slot, so that a slot number known only at run time can pick its
    // instruction: guest_readers[5]() runs the one compiled for slot 5.
    return std::array<uint64_t (*)(), sizeof...(slots)>{&guest_read_slot<static_cast<int>(slots)>...};
}
constexpr auto guest_readers = make_guest_readers(std::make_index_sequence<platform::thread_block_tls_slot_count>());

uint64_t block_field(const void* block, size_t offset) {
    uint64_t value;
    // Copied bytewise, which reads the field without assuming anything about the type stored
    // there.
    std::memcpy(&value, static_cast<const unsigned char*>(block) + offset, sizeof value);
    return value;
}

// Runs `body` on a new thread, which starts without a block.
template <typename F>
void on_new_thread(F body) {
    // The join before returning lets the body refer to the caller's locals and makes its results
    // visible to the caller.
    std::thread(body).join();
}

TEST(thread_block, attach_fills_the_stack_fields_and_sets_gs) {
    on_new_thread([] {
        EXPECT_EQ(platform::thread_block_current(), nullptr);
        void* block = platform::thread_block_attach();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % platform::page_size(), 0u);
        EXPECT_EQ(platform::thread_block_current(), block);
        // A second attach on the same thread gives the existing block, not a new one.
        EXPECT_EQ(platform::thread_block_attach(), block);

        const uint64_t stack_base = block_field(block, platform::thread_block_stack_base);
        const uint64_t stack_limit = block_field(block, platform::thread_block_stack_limit);
        // A local variable lies on the running stack, so its address must fall between the two
        // bounds. The stack grows downwards: the base is the high end and the limit the low one.
        const auto here = reinterpret_cast<uintptr_t>(&stack_base);
        EXPECT_LT(stack_limit, here);
        EXPECT_GT(stack_base, here);
        EXPECT_EQ(block_field(block, platform::thread_block_deallocation_stack), stack_limit);
        // The block holds its own address, so code that can only read through gs can still find
        // out where the block is.
        EXPECT_EQ(block_field(block, platform::thread_block_self), reinterpret_cast<uintptr_t>(block));
        for (int slot = 0; slot < platform::thread_block_tls_slot_count; ++slot) {
            EXPECT_EQ(guest_readers[slot](), 0u) << slot;
        }
    });
}

TEST(thread_block, stack_bounds_read_and_write_the_blocks_fields) {
    on_new_thread([] {
        platform::thread_stack_bounds bounds;
        errno = 0;
        // Without a block there is nothing to read from or write to, so both calls refuse.
        EXPECT_FALSE(platform::thread_block_get_stack(&bounds));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(platform::thread_block_set_stack(bounds));

        void* block = platform::thread_block_attach();
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(platform::thread_block_get_stack(&bounds));
        EXPECT_EQ(bounds.base, block_field(block, platform::thread_block_stack_base));
        EXPECT_EQ(bounds.limit, block_field(block, platform::thread_block_stack_limit));
        EXPECT_EQ(bounds.deallocation, block_field(block, platform::thread_block_deallocation_stack));

        // Three different values, so that two swapped fields would be noticed. They describe no
        // real stack; the true bounds go back in before the thread ends.
        const platform::thread_stack_bounds other{0x7000, 0x5000, 0x4000};
        ASSERT_TRUE(platform::thread_block_set_stack(other));
        EXPECT_EQ(block_field(block, platform::thread_block_stack_base), 0x7000u);
        EXPECT_EQ(block_field(block, platform::thread_block_stack_limit), 0x5000u);
        EXPECT_EQ(block_field(block, platform::thread_block_deallocation_stack), 0x4000u);
        platform::thread_block_set_stack(bounds);
    });
}

TEST(thread_block, the_guest_instruction_reads_the_slot) {
    on_new_thread([] {
        ASSERT_NE(platform::thread_block_attach(), nullptr);
        const int slot = platform::tls_slot_alloc();
        ASSERT_GE(slot, 0);
        ASSERT_TRUE(platform::tls_slot_set(slot, 0x1122334455667788u));
        // The same value must come back both through gs and through the platform call.
        EXPECT_EQ(guest_readers[slot](), 0x1122334455667788u);
        EXPECT_EQ(platform::tls_slot_get(slot), 0x1122334455667788u);
        platform::tls_slot_free(slot);
    });
}

TEST(thread_block, every_slot_is_at_its_offset) {
    on_new_thread([] {
        ASSERT_NE(platform::thread_block_attach(), nullptr);
        // All slots are written before the first is read. If two slots shared an offset, the later
        // write would show up in the earlier slot: slot 0 would give 0xABCD0001 instead of
        // 0xABCD0000.
        for (int slot = 0; slot < platform::thread_block_tls_slot_count; ++slot) {
            ASSERT_TRUE(platform::tls_slot_set(slot, 0xABCD0000u + static_cast<uint64_t>(slot)));
        }
        for (int slot = 0; slot < platform::thread_block_tls_slot_count; ++slot) {
            EXPECT_EQ(guest_readers[slot](), 0xABCD0000u + static_cast<uint64_t>(slot)) << slot;
        }
    });
}

TEST(thread_block, each_thread_has_its_own_gs_base_across_context_switches) {
    // One slot number for both threads, so that each must find its own value behind the same
    // instruction.
    const int slot = platform::tls_slot_alloc();
    ASSERT_GE(slot, 0);
    constexpr int thread_count = 2;
    // Holds both threads until each has attached, so the two blocks exist at the same time and
    // their addresses have to differ.
    std::latch all_attached(thread_count);
    void* bases[thread_count] = {};
    // Each thread writes just its own element, and the array is read after the joins, so no lock
    // is needed.
    int mismatches[thread_count] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            bases[i] = platform::thread_block_attach();
            const uint64_t mine = 0x7000 + static_cast<uint64_t>(i);
            platform::tls_slot_set(slot, mine);
            all_attached.arrive_and_wait();
            for (int round = 0; round < 200; ++round) {
                // Even rounds sleep for 50 microseconds and odd ones for 0, which gives the host
                // many chances to switch threads between setting gs and reading through it.
                platform::sleep_ns(round % 2 ? 0 : 50000);
                if (guest_readers[slot]() != mine || platform::thread_block_current() != bases[i]) ++mismatches[i];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    platform::tls_slot_free(slot);
    ASSERT_NE(bases[0], nullptr);
    ASSERT_NE(bases[1], nullptr);
    EXPECT_NE(bases[0], bases[1]);
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

TEST(thread_block, detach_frees_the_block_and_clears_gs) {
    on_new_thread([] {
        void* block = platform::thread_block_attach();
        ASSERT_NE(block, nullptr);
        platform::thread_block_detach();
        EXPECT_EQ(platform::thread_block_current(), nullptr);
        // Without a block a read gives 0 while a write is refused, so a writer learns that its
        // value went nowhere.
        EXPECT_EQ(platform::tls_slot_get(0), 0u);
        errno = 0;
        EXPECT_FALSE(platform::tls_slot_set(0, 1));
        EXPECT_EQ(errno, EINVAL);
        platform::thread_block_detach();  // nothing to do
        // Detaching is not final: the same thread can get a block again.
        EXPECT_NE(platform::thread_block_attach(), nullptr);
    });
}

TEST(thread_block, an_exiting_thread_loses_its_block) {
    void* block = nullptr;
    // The thread ends without a detach, so freeing the block is left to the thread's exit. The
    // pointer is kept as an address and not read through.
    on_new_thread([&] { block = platform::thread_block_attach(); });
    ASSERT_NE(block, nullptr);
    // Unmapped: the host refuses to change its protection.
    EXPECT_FALSE(platform::protect(block, platform::thread_block_size, platform::prot_read));
}

TEST(thread_block, slots_run_out_at_64_and_a_reused_slot_reads_zero_everywhere) {
    on_new_thread([] {
        ASSERT_NE(platform::thread_block_attach(), nullptr);
        std::vector<int> taken;
        for (;;) {
            const int slot = platform::tls_slot_alloc();
            if (slot < 0) break;
            taken.push_back(slot);
        }
        EXPECT_EQ(errno, EAGAIN);
        // An upper bound and not an exact count, since some slots may already be in use elsewhere
        // in the process.
        EXPECT_LE(taken.size(), 64u);
        ASSERT_FALSE(taken.empty());

        const int slot = taken.back();
        platform::tls_slot_set(slot, 99);
        // Starts at 1, so that the 0 expected below must have come from the other thread.
        uint64_t seen_elsewhere = 1;
        std::thread other([&] {
            platform::thread_block_attach();
            platform::tls_slot_set(slot, 98);
            // Freed by another thread while both threads hold a value, 99 here and 98 there.
            // Neither value may survive into the next use of the slot.
            platform::tls_slot_free(slot);
            seen_elsewhere = platform::tls_slot_get(slot);
        });
        other.join();
        EXPECT_EQ(seen_elsewhere, 0u);
        // With every other slot taken, the one just freed is the only one the allocation can give.
        EXPECT_EQ(platform::tls_slot_alloc(), slot);
        EXPECT_EQ(platform::tls_slot_get(slot), 0u);
        EXPECT_EQ(guest_readers[slot](), 0u);
        // Slots belong to the whole process, so keeping them would leave none for later tests.
        for (int s : taken) platform::tls_slot_free(s);
    });
}

TEST(thread_block, slots_out_of_range_are_refused) {
    on_new_thread([] {
        ASSERT_NE(platform::thread_block_attach(), nullptr);
        EXPECT_FALSE(platform::tls_slot_set(-1, 1));
        // Valid slots run from 0 to the count minus one, so the count itself is the first number
        // out of range.
        EXPECT_FALSE(platform::tls_slot_set(platform::thread_block_tls_slot_count, 1));
        EXPECT_EQ(platform::tls_slot_get(platform::thread_block_tls_slot_count), 0u);
    });
}

}  // namespace
