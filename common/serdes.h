// The byte encoding of the pipeline cache's persisted records. A record is a flat byte string with no header;
// fields are little-endian scalars and plain blocks back to back, with no padding between them:
//   counted sequence: u64 count, then each element's bytes; string: u64 length, then the bytes;
//   bit set: a string of '0'/'1', highest bit first; optional: u64 presence word (written 40, any non-zero is
//   present), then the value.
// Reads are bounds-checked and throw DeserializationError when the data runs out: a damaged record never reads
// past its end or appends more elements than its bytes hold.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Serialization {

inline constexpr const char* kCorruptedContainer = "Invalid or corrupted deserialization container/shader cache";
inline constexpr uint64_t kOptionalPresent = 40;

struct DeserializationError : std::runtime_error {
    DeserializationError() : std::runtime_error(kCorruptedContainer) {}
};

struct Archive {
    uint32_t offset = 0;
    std::vector<uint8_t> container;

    // Checks that n bytes remain, moves the cursor by n and returns the old cursor.
    uint32_t Advance(uint64_t n);
    uint64_t Remaining() const { return container.size() - offset; }
};

class Writer {
public:
    explicit Writer(Archive& ar_) : ar{ar_} {}

    // n bytes at the cursor. The container grows by n when the cursor plus n reaches its size, so a container
    // sized ahead of time keeps its zero tail.
    void WriteBytes(const void* data, uint64_t n);

    template <typename T>
    void WriteBlock(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBytes(&value, sizeof(T));
    }
    template <typename Seq>
    void WriteSequence(const Seq& seq) {
        using T = std::remove_cvref_t<decltype(*seq.data())>;
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBlock<uint64_t>(seq.size());
        if (seq.size() != 0)
            WriteBytes(seq.data(), uint64_t{seq.size()} * sizeof(T));
    }
    void WriteString(const std::string& text);
    void WriteBitset(const std::bitset<128>& bits);
    template <typename T>
    void WriteOptional(const T* value) {
        WriteBlock<uint64_t>(value ? kOptionalPresent : 0);
        if (value)
            WriteBlock(*value);
    }

private:
    Archive& ar;
};

class Reader {
public:
    explicit Reader(Archive& ar_) : ar{ar_} {}

    // Copies n bytes from the cursor; throws, copying nothing, when fewer remain.
    void Read(void* destination, uint64_t n);

    template <typename T>
    void ReadBlock(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        Read(&value, sizeof(T));
    }
    template <typename T>
    T ReadScalar() {
        T value{};
        ReadBlock(value);
        return value;
    }
    // Appends elements one by one, so a huge count fails at the first element past the end.
    template <typename Seq>
    void ReadSequence(Seq& seq) {
        using T = std::remove_cvref_t<decltype(*seq.data())>;
        const uint64_t count = ReadScalar<uint64_t>();
        for (uint64_t i = 0; i < count; ++i) {
            T element{};
            ReadBlock(element);
            seq.push_back(element);
        }
    }
    void ReadString(std::string& text);
    void ReadBitset(std::bitset<128>& bits);
    // True when the presence word is non-zero; the value is then read.
    template <typename T>
    bool ReadOptional(T& value) {
        if (ReadScalar<uint64_t>() == 0)
            return false;
        ReadBlock(value);
        return true;
    }

private:
    Archive& ar;
};

}  // namespace Serialization
