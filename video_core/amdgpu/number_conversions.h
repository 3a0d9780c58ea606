// Conversions of the bit fields of packed console colour values into 32-bit floats: the small unsigned floats of
// the 11/11/10 formats, IEEE halves, and unsigned and signed normalised integers of 2 to 16 bits.
//
// A normalised field converts as one single-precision multiplication by the reciprocal of its divisor, rounded once
// to single precision, as the hardware does; the product may differ in the last bit from the correctly rounded
// quotient. Arguments are taken as they arrive: the unsigned forms do not mask to n bits, and the signed forms expect
// the field already sign-extended to the argument's width and do not clamp.
#pragma once

#include <cstdint>

namespace NumberUtils {

// Bits 0-5 mantissa, bits 6-10 exponent; higher bits ignored.
float Uf11ToF32(uint16_t value);
// Bits 0-4 mantissa, bits 5-9 exponent; higher bits ignored.
float Uf10ToF32(uint16_t value);
// An IEEE binary16 value, converted exactly (NaN payloads shifted up, a signalling NaN stays signalling).
float Uf16ToF32(uint16_t value);

constexpr float U2ToUnorm(uint8_t x) {
    return float(x) * (1.0f / 3.0f);
}
// The scale of a 2-bit signed field is 1.
constexpr float S2ToSnorm(int8_t x) {
    return float(x);
}
constexpr float U4ToUnorm(uint8_t x) {
    return float(x) * (1.0f / 15.0f);
}
constexpr float S4ToSnorm(int8_t x) {
    return float(x) * (1.0f / 7.0f);
}
constexpr float U5ToUnorm(uint8_t x) {
    return float(x) * (1.0f / 31.0f);
}
constexpr float S5ToSnorm(int8_t x) {
    return float(x) * (1.0f / 15.0f);
}
constexpr float U6ToUnorm(uint8_t x) {
    return float(x) * (1.0f / 63.0f);
}
constexpr float S6ToSnorm(int8_t x) {
    return float(x) * (1.0f / 31.0f);
}
constexpr float U8ToUnorm(uint8_t x) {
    return float(x) * (1.0f / 255.0f);
}
constexpr float S8ToSnorm(int8_t x) {
    return float(x) * (1.0f / 127.0f);
}
constexpr float U10ToUnorm(uint16_t x) {
    return float(x) * (1.0f / 1023.0f);
}
constexpr float S10ToSnorm(int16_t x) {
    return float(x) * (1.0f / 511.0f);
}
constexpr float U16ToUnorm(uint16_t x) {
    return float(x) * (1.0f / 65535.0f);
}
constexpr float S16ToSnorm(int16_t x) {
    return float(x) * (1.0f / 32767.0f);
}

}  // namespace NumberUtils
