// A two-level index of the 40-bit guest address space: one entry per page of `Traits::PageBits`, grouped into
// first-level blocks of `Traits::EntriesPerBlock`. Second-level blocks are made on first write and come from
// chunks of `Traits::BlocksPerChunk` blocks (one allocation each), kept until the table goes away; read-only walks
// use Find, which never makes a block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "common/zeroed_array.h"

namespace VideoCore {

template <typename Traits>
class MultiLevelPageTable {
public:
    using Entry = typename Traits::Entry;
    static constexpr uint64_t kAddressBits = Traits::AddressBits;
    static constexpr uint64_t kPageBits = Traits::PageBits;
    static constexpr uint64_t kEntriesPerBlock = Traits::EntriesPerBlock;
    static constexpr uint64_t kFirstLevel = (uint64_t{1} << (kAddressBits - kPageBits)) / kEntriesPerBlock;
    using Block = std::array<Entry, kEntriesPerBlock>;

    MultiLevelPageTable() : first_level(kFirstLevel) { AddChunk(); }
    MultiLevelPageTable(const MultiLevelPageTable&) = delete;
    MultiLevelPageTable& operator=(const MultiLevelPageTable&) = delete;

    // The entry of `page`, making its block on first use. Pages are not range-tested.
    Entry& operator[](uint64_t page) {
        Block*& block = first_level[page / kEntriesPerBlock];
        if (block == nullptr)
            block = NewBlock();
        return (*block)[page % kEntriesPerBlock];
    }
    // The entry of `page`, or null when its block was never made.
    const Entry* Find(uint64_t page) const {
        const Block* block = first_level[page / kEntriesPerBlock];
        return block == nullptr ? nullptr : &(*block)[page % kEntriesPerBlock];
    }
    Entry* Find(uint64_t page) {
        Block* block = first_level[page / kEntriesPerBlock];
        return block == nullptr ? nullptr : &(*block)[page % kEntriesPerBlock];
    }
    size_t BlockCount() const { return (chunks.size() - 1) * Traits::BlocksPerChunk + chunks.back()->constructed; }

private:
    // Storage for BlocksPerChunk blocks in one allocation; blocks are constructed one at a time as they are taken,
    // so the untouched rest of a chunk costs no memory.
    struct Chunk {
        Chunk() : storage(static_cast<Block*>(::operator new(sizeof(Block) * Traits::BlocksPerChunk))) {}
        ~Chunk() {
            for (uint64_t i = 0; i < constructed; ++i)
                storage[i].~Block();
            ::operator delete(storage);
        }
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
        Block* storage;
        uint64_t constructed = 0;
    };
    Block* NewBlock() {
        if (chunks.back()->constructed == Traits::BlocksPerChunk)
            AddChunk();
        Chunk& chunk = *chunks.back();
        return new (&chunk.storage[chunk.constructed++]) Block{};
    }
    void AddChunk() { chunks.push_back(std::make_unique<Chunk>()); }

    Common::ZeroedArray<Block*> first_level;  // null: no block yet
    std::vector<std::unique_ptr<Chunk>> chunks;
};

}  // namespace VideoCore
