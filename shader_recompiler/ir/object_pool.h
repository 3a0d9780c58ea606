// A chunked arena: objects are constructed into fixed-size chunks and destroyed all at once, so a compilation
// allocates nothing per instruction or block once its pool has grown to the size of the largest program.
//
// A type whose objects mostly own nothing can declare `static constexpr bool kPoolDestroysListedOnly = true`: the
// pool then runs the destructor only of the objects given to ListForDestruction and frees the rest with their
// chunks, without reading them again.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Common {

template <typename T>
class ObjectPool {
    static constexpr bool kDestroysListedOnly = [] {
        if constexpr (requires { T::kPoolDestroysListedOnly; })
            return T::kPoolDestroysListedOnly;
        return false;
    }();

public:
    explicit ObjectPool(size_t chunk_size = 8192) : new_chunk_size{chunk_size} {
        node = &chunks.emplace_back(new_chunk_size);
    }
    ~ObjectPool() {
        DestroyListed();
        for (Chunk& chunk : chunks)
            chunk.DestroyObjects();
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    template <typename... Args>
    T* Create(Args&&... args) {
        if (node->used_objects == node->num_objects)
            node = &chunks.emplace_back(new_chunk_size);
        T* object = std::construct_at(node->Slot(node->used_objects), std::forward<Args>(args)...);
        ++node->used_objects;
        return object;
    }

    // Constructs an object of a smaller, trivially destructible type in one of the pool's slots, for storage that
    // belongs with the pool's objects; it is freed with its chunk.
    template <typename U, typename... Args>
        requires(kDestroysListedOnly && std::is_trivially_destructible_v<U> && sizeof(U) <= sizeof(T) &&
                 alignof(U) <= alignof(T))
    U* CreateCompanion(Args&&... args) {
        if (node->used_objects == node->num_objects)
            node = &chunks.emplace_back(new_chunk_size);
        U* object = std::construct_at(reinterpret_cast<U*>(&node->storage[node->used_objects]),
                                      std::forward<Args>(args)...);
        ++node->used_objects;
        return object;
    }

    // Marks an object of this pool as one whose destructor must run.
    void ListForDestruction(T* object)
        requires kDestroysListedOnly
    {
        listed.push_back(object);
    }

    // Destroys every object at once and leaves one empty chunk big enough for all the objects the pool held.
    void ReleaseContents() {
        DestroyListed();
        if (chunks.empty())
            return;
        Chunk& first = chunks.front();
        if (first.used_objects == first.num_objects) {
            const size_t capacity = first.num_objects + (chunks.size() - 1) * new_chunk_size;
            for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
                it->DestroyObjects();
            chunks.clear();
            chunks.emplace_back(capacity);
        } else {
            first.DestroyObjects();
            chunks.erase(chunks.begin() + 1, chunks.end());
        }
        chunks.shrink_to_fit();
        node = &chunks.front();
    }

    // For tests and statistics: the chunk sizes in order.
    std::vector<size_t> ChunkSizes() const {
        std::vector<size_t> sizes;
        for (const Chunk& chunk : chunks)
            sizes.push_back(chunk.num_objects);
        return sizes;
    }
    size_t UsedInCurrentChunk() const {
        return node->used_objects;
    }

private:
    void DestroyListed() {
        if constexpr (kDestroysListedOnly) {
            for (T* const object : listed)
                std::destroy_at(object);
            listed.clear();
        }
    }

    struct Chunk {
        explicit Chunk(size_t size)
            : storage{std::make_unique_for_overwrite<Storage[]>(size)}, num_objects{size} {}
        Chunk(Chunk&&) noexcept = default;
        Chunk& operator=(Chunk&&) noexcept = default;

        T* Slot(size_t index) {
            return std::launder(reinterpret_cast<T*>(&storage[index]));
        }
        void DestroyObjects() {
            if constexpr (!kDestroysListedOnly) {
                for (size_t i = 0; i < used_objects; ++i)
                    std::destroy_at(Slot(i));
            }
            used_objects = 0;
        }

        // Raw storage, left uninitialised: an object is constructed into its slot when it is created, so the
        // chunk's pages are first touched then, and never zeroed first.
        struct Storage {
            alignas(T) std::byte bytes[sizeof(T)];
        };
        std::unique_ptr<Storage[]> storage;
        size_t num_objects;
        size_t used_objects = 0;
    };

    std::vector<Chunk> chunks;
    // The objects whose destructor must run, for a type that lists them.
    std::vector<T*> listed;
    Chunk* node{};
    size_t new_chunk_size;
};

}  // namespace Common
