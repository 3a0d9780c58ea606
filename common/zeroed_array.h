// A fixed-size array of a plain type whose elements start as all-zero bytes (null pointers, zero counts). It comes
// from calloc: a large one is fresh pages of the host, zero already, that cost memory only once written, where a
// value-initialised vector would write every element before the first use.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace Common {

template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements start as zero bytes and are never destroyed");

public:
    ZeroedArray() = default;
    explicit ZeroedArray(size_t count) { Reset(count); }

    // `count` zeroed elements in place of the old ones; std::bad_alloc when there is no memory.
    void Reset(size_t count) {
        T* fresh = nullptr;
        if (count != 0 && !(fresh = static_cast<T*>(std::calloc(count, sizeof(T)))))
            throw std::bad_alloc();
        data.reset(fresh);
        length = count;
    }

    T& operator[](size_t index) { return data[index]; }
    const T& operator[](size_t index) const { return data[index]; }
    size_t size() const { return length; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data;
    size_t length = 0;
};

}  // namespace Common
