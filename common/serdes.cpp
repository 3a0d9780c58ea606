/*
 * Copies fields into and out of a flat byte container at one shared cursor. Writer and Reader each
 * copy at the archive's offset and then call Advance, so fields must be read back in the order
 * they were written. Strings and bit sets are layered on these raw copies.
 */
#include "common/serdes.h"

#include "common/logging/log.h"

namespace Serialization {

namespace {

[[noreturn]] void Corrupted() {
    LOG_CRITICAL("Debug", "Assertion Failed!\n{}", kCorruptedContainer);
    throw DeserializationError{};
}

}  // namespace

uint32_t Archive::Advance(uint64_t n) {
    if (uint64_t{offset} + n > container.size())
        Corrupted();
    const uint32_t old = offset;
    offset = static_cast<uint32_t>(offset + n);
    return old;
}

void Writer::WriteBytes(const void* data, uint64_t n) {
    // With 8 bytes held and the cursor at 8, writing 4 gives 12 >= 8, so the container grows to
    // 12.
    if (uint64_t{ar.offset} + n >= ar.container.size())
        ar.container.resize(ar.container.size() + n);
    if (n != 0)
        std::memcpy(ar.container.data() + ar.offset, data, n);
    ar.Advance(n);
}

void Writer::WriteString(const std::string& text) {
    WriteBlock<uint64_t>(text.size());
    WriteBytes(text.data(), text.size());
}

void Writer::WriteBitset(const std::bitset<128>& bits) {
    WriteString(bits.to_string());
}

void Reader::Read(void* destination, uint64_t n) {
    if (uint64_t{ar.offset} + n > ar.container.size())
        Corrupted();
    if (n != 0)
        std::memcpy(destination, ar.container.data() + ar.offset, n);
    ar.Advance(n);
}

void Reader::ReadString(std::string& text) {
    const uint64_t length = ReadScalar<uint64_t>();
    if (length > ar.Remaining())
        Corrupted();  // before the resize: a damaged length never allocates
    text.resize(length);
    Read(text.data(), length);
}

void Reader::ReadBitset(std::bitset<128>& bits) {
    std::string text;
    ReadString(text);
    // The whole text is checked before the cut to 128, so a bad character beyond that still
    // throws.
    for (char c : text)
        if (c != '0' && c != '1')
            throw std::invalid_argument("bitset string ctor has invalid argument");
    if (text.size() > 128)
        text.resize(128);
    // A shorter text fills the low bits: "101" gives 5.
    bits = std::bitset<128>(text);
}

}  // namespace Serialization
