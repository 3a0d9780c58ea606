/*
 * Checks how colour and depth surface registers are decoded, first from words set by hand and then
 * from a full register file. FieldCase tables cover the single bit fields, and separate tests
 * cover derived sizes, addresses and formats. The FromRegs test ties each block to the registers
 * it is loaded from, which the tests on bare words cannot show.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/amdgpu/field_check.h"
#include "video_core/amdgpu/surface_regs.h"

namespace {

using AmdGpu::ColorBuffer;
using AmdGpu::DepthBuffer;

TEST(ColorBufferRegs, FieldsReadTheirBits) {
    // Rows name a 32-bit word, the lowest bit, the width and the getter. The tile maxima are
    // compared as stored, without the added one that Pitch and SliceSize apply. The address
    // getters are shifted right by 8 because their registers hold units of 256 bytes.
    const std::vector<FieldCase<ColorBuffer>> cases{
        {"pitch", 1, 0, 11, [](const ColorBuffer& c) { return U(c.PitchTileMax()); }},
        {"slice", 2, 0, 22, [](const ColorBuffer& c) { return U(c.SliceTileMax()); }},
        {"slice start", 3, 0, 11, [](const ColorBuffer& c) { return U(c.SliceStart()); }},
        {"slice max", 3, 13, 11, [](const ColorBuffer& c) { return U(c.SliceMax()); }},
        {"format", 4, 2, 5, [](const ColorBuffer& c) { return U(c.RawDataFormat()); }},
        {"linear general", 4, 7, 1, [](const ColorBuffer& c) { return U(c.IsLinearGeneral()); }},
        {"number type", 4, 8, 3, [](const ColorBuffer& c) { return U(c.RawNumberType()); }},
        {"comp swap", 4, 11, 2, [](const ColorBuffer& c) { return U(c.CompSwap()); }},
        {"fast clear", 4, 13, 1, [](const ColorBuffer& c) { return U(c.FastClear()); }},
        {"compression", 4, 14, 1, [](const ColorBuffer& c) { return U(c.Compression()); }},
        {"alt tile", 4, 31, 1, [](const ColorBuffer& c) { return U(c.AltTileMode()); }},
        {"tile mode", 5, 0, 5, [](const ColorBuffer& c) { return U(c.TileModeIndex()); }},
        {"fragments", 5, 15, 2, [](const ColorBuffer& c) { return U(c.NumFragmentsLog2()); }},
        {"cmask", 7, 0, 32, [](const ColorBuffer& c) { return c.CmaskAddress() >> 8; }},
        {"fmask", 9, 0, 32, [](const ColorBuffer& c) { return c.FmaskAddress() >> 8; }},
    };
    for (const auto& c : cases)
        CheckField(c, &ColorBuffer::words);
}

TEST(ColorBufferRegs, SizesAddressAndFormats) {
    ColorBuffer cb{};
    cb.words[0] = 0x1234567;   // base bits 8 and up
    cb.words[1] = 239;         // (239 + 1) x 8 = 1920 pixels
    cb.words[2] = 32399;       // 32400 x 64 = 1920 x 1080 pixels
    // Word 3 otherwise holds the slice range, so its low byte may enter the address only when the
    // linear-general bit is set. Until then the expected address ends in 00.
    cb.words[3] = 0xAB;        // the low address byte of a linear-general surface
    cb.words[4] = 10u << 2 | 6u << 8;  // 8_8_8_8, number type 6 (sRGB)
    EXPECT_EQ(cb.Pitch(), 1920u);
    EXPECT_EQ(cb.SliceSize(), 1920u * 1080u);
    EXPECT_EQ(cb.Address(), 0x123456700ull);
    EXPECT_EQ(cb.GetNumberFmt(), AmdGpu::NumberFormat::Srgb);
    // Bit 7 of word 4 is the linear-general flag; with it set, 0x123456700 | 0xAB gives
    // 0x1234567AB.
    cb.words[4] |= 1u << 7;
    EXPECT_EQ(cb.Address(), 0x1234567ABull);

    // Assigning the whole word also removes the flag and the format set before, so the format
    // checks start afresh.
    cb.words[4] = 4u << 2 | 0u << 8;  // 32-bit unorm reads as integers, as for descriptors
    EXPECT_EQ(cb.GetNumberFmt(), AmdGpu::NumberFormat::Uint);
    cb.words[4] = 7u << 2 | 7u << 8;
    EXPECT_EQ(cb.GetDataFmt(), AmdGpu::DataFormat::Format10_11_11);
}

TEST(DepthBufferRegs, FieldsReadTheirBits) {
    // Read and write addresses have registers of their own for both depth and stencil, and are
    // therefore checked one by one. Pitch and height share word 6, with height starting at bit 11.
    const std::vector<FieldCase<DepthBuffer>> cases{
        {"z format", 0, 0, 2, [](const DepthBuffer& d) { return U(d.GetZFormat()); }},
        {"samples", 0, 2, 2, [](const DepthBuffer& d) { return U(d.NumSamplesLog2()); }},
        {"tile mode", 0, 20, 3, [](const DepthBuffer& d) { return U(d.TileModeIndex()); }},
        {"htile", 0, 29, 1, [](const DepthBuffer& d) { return U(d.TileSurfaceEnable()); }},
        {"stencil format", 1, 0, 1, [](const DepthBuffer& d) { return U(d.GetStencilFormat()); }},
        {"z read", 2, 0, 32, [](const DepthBuffer& d) { return d.ZReadAddress() >> 8; }},
        {"stencil read", 3, 0, 32, [](const DepthBuffer& d) { return d.StencilReadAddress() >> 8; }},
        {"z write", 4, 0, 32, [](const DepthBuffer& d) { return d.ZWriteAddress() >> 8; }},
        {"stencil write", 5, 0, 32, [](const DepthBuffer& d) { return d.StencilWriteAddress() >> 8; }},
        {"pitch", 6, 0, 11, [](const DepthBuffer& d) { return U(d.PitchTileMax()); }},
        {"height", 6, 11, 11, [](const DepthBuffer& d) { return U(d.HeightTileMax()); }},
        {"slice", 7, 0, 22, [](const DepthBuffer& d) { return U(d.SliceTileMax()); }},
    };
    for (const auto& c : cases)
        CheckField(c, &DepthBuffer::words);
}

TEST(SurfaceRegs, BlocksAreReadFromTheirRegisters) {
    auto regs = std::make_unique<AmdGpu::Regs>();
    // Every register holds its own number, so a loaded word directly names the register it came
    // from.
    for (std::uint32_t i = 0; i < AmdGpu::NumRegs; ++i)
        (*regs)[i] = i;
    // Colour buffers follow each other every 15 registers from 0xA318. Buffer 3 therefore starts
    // 45 registers later, and its last word comes 14 after its first.
    const ColorBuffer cb3 = ColorBuffer::FromRegs(*regs, 3);
    EXPECT_EQ(cb3.words.front(), 0xA318u + 45);
    EXPECT_EQ(cb3.words.back(), 0xA318u + 45 + 14);
    // The depth block spans the eight registers 0xA010 to 0xA017.
    const DepthBuffer db = DepthBuffer::FromRegs(*regs);
    EXPECT_EQ(db.words.front(), 0xA010u);
    EXPECT_EQ(db.words.back(), 0xA017u);
    EXPECT_EQ(AmdGpu::DepthView::FromRegs(*regs).raw, 0xA002u);
    EXPECT_EQ(AmdGpu::DepthControl::FromRegs(*regs).raw, 0xA200u);
}

TEST(SurfaceRegs, ViewControlAndExtentWords) {
    // The slice maximum takes the 11 bits from 13 to 23, so the set bits from 24 up must not show
    // in it.
    const AmdGpu::DepthView view{5u | 9u << 13 | 0xFF000000u};
    EXPECT_EQ(view.SliceStart(), 5u);
    EXPECT_EQ(view.SliceMax(), 9u);
    EXPECT_TRUE(AmdGpu::DepthControl{4}.DepthWriteEnable());
    // With every bit but bit 2 set, a getter that looked at a neighbouring bit would wrongly
    // return true.
    EXPECT_FALSE(AmdGpu::DepthControl{~4u}.DepthWriteEnable());

    // The height sits in the upper 16 bits and the width in the lower 16. An all-zero word counts
    // as no extent, as the last check shows.
    const AmdGpu::CbDbExtent extent{1080u << 16 | 1920u};
    EXPECT_TRUE(extent.Valid());
    EXPECT_EQ(extent.Width(), 1920u);
    EXPECT_EQ(extent.Height(), 1080u);
    EXPECT_FALSE(AmdGpu::CbDbExtent{}.Valid());
}

}  // namespace
