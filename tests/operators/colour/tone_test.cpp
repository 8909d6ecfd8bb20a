// The tone operators (XOr, FlipNibbles, Negate, Complement, Gamma,
// Contrast, Brightness): their input table over every kind with the alpha
// each result keeps, the numeric cases of every rule and key limit, byte
// order and flags of the results, and ImageMagick and netpbm as oracles.
#include <sched.h>

#include "input_kinds.h"
#include "operators/colour/kxpBrightness.h"
#include "operators/colour/kxpComplement.h"
#include "operators/colour/kxpContrast.h"
#include "operators/colour/kxpFlipNibbles.h"
#include "operators/colour/kxpGamma.h"
#include "operators/colour/kxpNegate.h"
#include "operators/colour/kxpXOr.h"
#include "oracle.h"

using namespace colour_test;
using namespace colour_kinds;
using namespace colour_oracle;

namespace {

// The order of Op must match kNames and the first seven columns of InputTable's rows, since the
// same value indexes all three; OpCount is the loop bound.
enum Op { XOr, Flip, Negate, Complement, Gamma, Contrast, Brightness, OpCount };
const char* const kNames[] = {"XOr", "FlipNibbles", "Negate", "Complement", "Gamma", "Contrast", "Brightness"};
using Keys = std::vector<std::pair<const char*, const char*>>;

// Dispatches an Op to the matching operator type. Any value outside the six named cases, including
// OpCount, falls to the default and runs Brightness.
uint32_t RunTone(int op, KX_GfxBuffer* s, Buffer* r, Keys keys = {})
{
    switch (op) {
    case XOr: return RunOp<kxpXOr>(s, r, keys);
    case Flip: return RunOp<kxpFlipNibbles>(s, r, keys);
    case Negate: return RunOp<kxpNegate>(s, r, keys);
    case Complement: return RunOp<kxpComplement>(s, r, keys);
    case Gamma: return RunOp<kxpGamma>(s, r, keys);
    case Contrast: return RunOp<kxpContrast>(s, r, keys);
    default: return RunOp<kxpBrightness>(s, r, keys);
    }
}

// One 24- or 48-bit pixel (host order) of three equal samples.
Buffer Grey(uint32_t depth, uint32_t v, uint32_t flags = KXGFXF_II)
{
    // A 24-bit pixel takes one byte per sample. A 48-bit pixel goes through Put16, big-endian when
    // flags hold KXGFXF_MM, so the bytes match the order the flags claim.
    Buffer b = Chunky(depth, 1, 1);
    for (int i = 0; i < 3; ++i) {
        if (depth == 24) b->Data[i] = uint8_t(v);
        else Put16(b.get(), i, uint16_t(v), flags & KXGFXF_MM);
    }
    // The flags are set after the samples are written, so the mark on the buffer agrees with the
    // order Put16 used.
    b->Flags = flags;
    return b;
}

uint32_t Sample(const Buffer& r, int i = 0)
{
    // The byte order comes from the result's own mark, so results marked MM and results marked II
    // both read back as plain values.
    return r->ColorDepth == 24 ? r->Data[i] : Get16(r->Data, i, KXSUP_GetGfxBufferEndianess(r.get()) == KXENDIAN_BIG);
}

}  // namespace

// Every kind in the table meets each of the seven operators. The result code must match its
// column, and on success the result is one plane at the source depth and keeps the alpha of the
// last column. ASSERT_EQ ends the whole test at the first wrong code.
TEST(ToneOperators, InputTable)
{
    // Columns: the seven operators in kNames order, then the alpha kind a
    // result keeps (FlipNibbles keeps a map but no index or table).
    const uint32_t K = KXALPHA_SINGLECOLOR, T = KXALPHA_MULTICOLOR, M = KXALPHA_CHANNEL8;
    const Row<8> rows[] = {
        {"pal1", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pal4", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pal8", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pal8 v1", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"planes5", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"planes key", {0, 0, 0, 0, 0, 0, 0, K}},
        {"HAM6", {19, 19, 19, 19, 19, 19, 19, 0}},
        {"HAM8 planes", {19, 19, 19, 19, 19, 19, 19, 0}},
        {"EHB", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pal8 key", {0, 0, 0, 0, 0, 0, 0, K}},
        {"pal8 table", {0, 0, 0, 0, 0, 0, 0, T}},
        {"pal8 map8", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pal8 map16", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"pal8 key+table", {0, 0, 0, 0, 0, 0, 0, K}},
        {"24", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"24 v1", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"24 key", {0, 0, 0, 0, 0, 0, 0, K}},
        {"24 table", {0, 0, 0, 0, 0, 0, 0, T}},
        {"24 map8", {0, 0, 0, 0, 0, 0, 0, M}},
        {"24 map16", {0, 0, 0, 0, 0, 0, 0, M}},
        {"48 II", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"48 MM", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"48 v2", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"48 MM map8", {0, 0, 0, 0, 0, 0, 0, M}},
        {"48 MM map16", {0, 0, 0, 0, 0, 0, 0, M}},
        {"48 II map16", {0, 0, 0, 0, 0, 0, 0, M}},
        // XOr and FlipNibbles take samples as stored: no byte-order step.
        {"48 MM locked", {0, 0, 35, 35, 35, 35, 35, 0}},
        {"48 MM+II", {0, 0, 36, 36, 36, 36, 36, 0}},
        {"type 3", {16, 16, 16, 16, 16, 16, 16, 0}},
        {"type 0", {15, 15, 15, 15, 15, 15, 15, 0}},
        {"24 planes", {15, 15, 15, 15, 15, 15, 15, 0}},
        {"depth 12", {15, 15, 15, 15, 15, 15, 15, 0}},
    };
    ExpectEveryKind(rows, std::size(rows));
    for (const auto& row : rows) {
        for (int op = 0; op < OpCount; ++op) {
            SCOPED_TRACE(std::string(row.kind) + " / " + kNames[op]);
            Buffer s = Make(row.kind), r;
            ASSERT_EQ(RunTone(op, s.get(), &r), row.codes[op]);
            // A failed operator leaves r empty; the rest of the checks only apply to a result.
            if (!r) continue;
            EXPECT_EQ(r->Type, uint32_t(ONEPLANE));
            EXPECT_EQ(r->ColorDepth, s->ColorDepth);
            // FlipNibbles keeps only an alpha map. For a key or table row it expects no alpha at
            // all; for example "24 key" expects K for Negate but 0 for FlipNibbles.
            const uint32_t kept = op == Flip && row.codes[7] != M ? 0 : row.codes[7];
            EXPECT_EQ(KXSUP_AlphaHolds(r.get()), kept);
            if (kept == T) {
                // A kept table must be a separate block from the source's, not a shared pointer.
                EXPECT_NE(r->AlphaData, s->AlphaData) << "the table is the result's own";
            }
            if (kept == M) {
                // A 16-bit map reaches the result as 8 bits: 0x1234 / 257 = 4660 / 257, which
                // truncates to 18. An 8-bit map keeps its 200.
                EXPECT_EQ(KXSUP_AlphaBytes(r.get())[0], s->AlphaType & KXALPHA_CHANNEL16 ? 0x1234 / 257 : 200);
            }
        }
    }
}

TEST(ToneOperators, SampleRules)
{
    struct Case {
        int op;
        Keys keys;
        uint32_t depth, in, out;
    };
    // Traced examples: XOr's default is 0x0F at 8 bits (0x12 ^ 0x0F = 0x1D) and 0x0F0F at 16 bits.
    // XORVALUE above 255 or below 0 acts as 255. XORVALUE16 -1 falls back to XORVALUE times 257
    // (0x1234 ^ 0x0101 = 0x1335). At 16 bits FlipNibbles works on bytes (0x1234 becomes 0x3412).
    // Gamma squares by default: 200 / 255 squared times 255 is 156.9, rounded to 157. A key of 2
    // takes the square root: 128 gives 181. Contrast is sample times PERCENT / 100 plus SUMMAND,
    // clamped: 200 * 0.5 + 10 = 110.
    const Case cases[] = {
        {XOr, {}, 24, 0x12, 0x1D},
        {XOr, {{"XORVALUE", "255"}}, 24, 0x12, 0xED},
        {XOr, {{"XORVALUE", "300"}}, 24, 0x12, 0xED},
        {XOr, {{"XORVALUE", "-5"}}, 24, 0x12, 0xED},
        {XOr, {{"XORVALUE", "3"}}, 24, 0x12, 0x11},
        {XOr, {}, 48, 0x1234, 0x1D3B},
        {XOr, {{"XORVALUE", "200"}}, 48, 0x1234, 0x1234 ^ (200 * 257)},
        {XOr, {{"XORVALUE16", "70000"}}, 48, 0x1234, 0x12CB},
        {XOr, {{"XORVALUE", "1"}, {"XORVALUE16", "-1"}}, 48, 0x1234, 0x1335},
        {XOr, {{"XORVALUE16", "-2"}}, 48, 0x1234, 0x1234 ^ 0xFFFE},
        {XOr, {{"XORVALUE16", "0"}}, 48, 0x1234, 0x1234},
        {Flip, {}, 24, 0x12, 0x21},
        {Flip, {{"FLIPMODE", "MINUS_LOW"}}, 24, 0xAB, 0xA0},
        {Flip, {{"FLIPMODE", "MINUS_HIGH"}}, 24, 0xAB, 0x0B},
        {Flip, {{"FLIPMODE", "SHIFT_LOW"}}, 24, 0xAB, 0xB0},
        {Flip, {{"FLIPMODE", "SHIFT_HIGH"}}, 24, 0xAB, 0x0A},
        {Flip, {{"FLIPMODE", "double_low"}}, 24, 0xAB, 0xBB},
        {Flip, {{"FLIPMODE", "DOUBLE_HIGH"}}, 24, 0xAB, 0xAA},
        {Flip, {{"FLIPMODE", "ROTATE"}}, 24, 0xAB, 0xBA},
        {Flip, {}, 48, 0x1234, 0x3412},
        {Flip, {{"FLIPMODE", "DOUBLE_LOW"}}, 48, 0x1234, 0x3434},
        {Flip, {{"FLIPMODE", "SHIFT_HIGH"}}, 48, 0x1234, 0x0012},
        {Negate, {}, 24, 0x12, 0xED},
        {Negate, {}, 48, 0x1234, 0xEDCB},
        {Complement, {}, 48, 0, 65535},
        {Gamma, {}, 24, 0, 0},
        {Gamma, {}, 24, 64, 16},
        {Gamma, {}, 24, 128, 64},
        {Gamma, {}, 24, 200, 157},
        {Gamma, {}, 24, 255, 255},
        {Gamma, {{"RED_GAMMA", "2.0"}, {"GREEN_GAMMA", "2"}, {"BLUE_GAMMA", "2e0"}}, 24, 128, 181},
        {Gamma, {}, 48, 32768, 16384},
        {Gamma, {{"RED_GAMMA", "x"}, {"GREEN_GAMMA", "nan"}, {"BLUE_GAMMA", "inf"}}, 48, 32768, 16384},
        {Gamma, {{"RED_GAMMA", "0"}, {"GREEN_GAMMA", "0"}, {"BLUE_GAMMA", "0"}}, 24, 254, 0},
        {Gamma, {{"RED_GAMMA", "0"}, {"GREEN_GAMMA", "0"}, {"BLUE_GAMMA", "0"}}, 48, 65535, 65535},
        {Gamma, {{"RED_GAMMA", "-1"}, {"GREEN_GAMMA", "-1"}, {"BLUE_GAMMA", "-1"}}, 24, 0, 255},
        {Gamma, {{"RED_GAMMA", "-1"}, {"GREEN_GAMMA", "-1"}, {"BLUE_GAMMA", "-1"}}, 48, 1, 65535},
        {Contrast, {{"PERCENT", "50"}, {"SUMMAND", "10"}}, 24, 200, 110},
        {Contrast, {{"PERCENT", "300"}}, 24, 100, 255},
        {Contrast, {{"PERCENT", "-100"}, {"SUMMAND", "255"}}, 24, 55, 200},
        {Contrast, {{"PERCENT", "-7"}, {"SUMMAND", "5"}}, 24, 10, 5},  // -0.7 truncates toward zero
        {Contrast, {{"PERCENT", "50"}, {"SUMMAND", "10"}}, 48, 1000, 510},
        {Contrast, {{"PERCENT", "2147483647"}}, 48, 65535, 65535},
        {Contrast, {{"PERCENT", "2147483647"}, {"SUMMAND", "-2147483648"}}, 24, 1, 0},
        {Contrast, {{"PERCENT", "-2147483648"}, {"SUMMAND", "2147483647"}}, 48, 65535, 0},
        {Contrast, {{"PERCENT", "-2147483648"}, {"SUMMAND", "2147483647"}}, 48, 0, 65535},
        {Brightness, {{"ADJUST_RGB", "-300"}}, 24, 200, 0},
        {Brightness, {{"ADJUST_RGB", "1000"}}, 48, 2000, 3000},
        {Brightness, {{"ADJUST_RGB", "1000"}}, 48, 65000, 65535},
        {Brightness, {{"ADJUST_RGB", "2147483647"}}, 24, 0, 255},
        {Brightness, {{"ADJUST_RGB", "-2147483648"}}, 48, 65535, 0},
        {Brightness, {{"ADJUST_RGB", "+7"}}, 24, 8, 15},
    };
    for (const Case& c : cases) {
        // Only the first key is named in the trace.
        SCOPED_TRACE(std::string(kNames[c.op]) + " " + std::to_string(c.in) + (c.keys.empty() ? "" : std::string(" ") + c.keys[0].first + "=" + c.keys[0].second));
        Buffer s = Grey(c.depth, c.in), r;
        ASSERT_EQ(RunTone(c.op, s.get(), &r, c.keys), 0u);
        // Grey writes three equal samples and each case applies one rule to all channels, so all
        // three samples must match.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Sample(r, i), c.out) << "sample " << i;
    }
}

TEST(ToneOperators, GammaPerChannel)
{
    // Each channel has its own table. RED 0.5 squares (128 gives 64), GREEN 1 leaves the value,
    // and BLUE 2 takes the square root (128 gives 181; at 16 bits 32768 gives 46341).
    const Keys keys = {{"RED_GAMMA", "0.5"}, {"GREEN_GAMMA", "1"}, {"BLUE_GAMMA", "2"}};
    Buffer s24 = Grey(24, 128), s48 = Grey(48, 32768), pal = Chunky(8, 1, 1), r24, r48, rp;
    ASSERT_EQ(RunTone(Gamma, s24.get(), &r24, keys), 0u);
    ASSERT_EQ(RunTone(Gamma, s48.get(), &r48, keys), 0u);
    EXPECT_EQ(Sample(r24, 0), 64u);
    EXPECT_EQ(Sample(r24, 1), 128u);
    EXPECT_EQ(Sample(r24, 2), 181u);
    EXPECT_EQ(Sample(r48, 0), 16384u);
    EXPECT_EQ(Sample(r48, 1), 32768u);
    EXPECT_EQ(Sample(r48, 2), 46341u);
    // Palette components go through the table of their channel; the buffer is sized exactly.
    pal->Palette[0] = pal->Palette[1] = pal->Palette[2] = 128;
    // One 8-bit pixel needs exactly one byte; the result must keep that size and 8 pixel bits.
    pal->BufferSize = 1;
    ASSERT_EQ(RunTone(Gamma, pal.get(), &rp, keys), 0u);
    EXPECT_EQ(rp->Palette[0], 64);
    EXPECT_EQ(rp->Palette[1], 128);
    EXPECT_EQ(rp->Palette[2], 181);
    EXPECT_EQ(rp->PixelBits, 8u);
    EXPECT_EQ(rp->BufferSize, 1u);
}

TEST(ToneOperators, PaletteRules)
{
    // XOr changes indices within the depth and keeps the palette.
    struct XorCase {
        uint32_t depth;
        const char* value;
        uint8_t in, out;
    };
    // The default 0x0F is cut to the depth: 1 bit gives 1, and 3 bits give 7 (2 ^ 7 = 5). At 4 and
    // 8 bits 3 ^ 15 = 12, and "-1" at 4 bits gives the same 12.
    for (const XorCase& c : {XorCase{1, "1", 0, 1}, {1, "5", 1, 0}, {1, nullptr, 0, 1}, {3, nullptr, 2, 5}, {4, nullptr, 3, 12},
                             {8, nullptr, 3, 12}, {8, "255", 3, 252}, {4, "-1", 3, 12}}) {
        SCOPED_TRACE(std::to_string(c.depth) + " bit, XORVALUE " + (c.value ? c.value : "none"));
        Buffer s = Chunky(c.depth, 2, 1), r;
        s->Data[0] = c.in;
        Keys keys;
        if (c.value) keys.push_back({"XORVALUE", c.value});
        ASSERT_EQ(RunTone(XOr, s.get(), &r, keys), 0u);
        EXPECT_EQ(r->Data[0], c.out);
        // XOr must leave all 768 palette bytes unchanged.
        EXPECT_EQ(0, std::memcmp(r->Palette, s->Palette, sizeof s->Palette));
    }
    // The others change the palette, over the entries of the depth or all 256.
    struct Range {
        int op;
        uint32_t entries;
    };
    // FlipNibbles, Negate and Gamma change only the 16 entries of a 4-bit picture; Complement,
    // Contrast and Brightness change all 256.
    for (const Range& c : {Range{Flip, 16}, {Negate, 16}, {Complement, 256}, {Gamma, 16}, {Contrast, 256}, {Brightness, 256}}) {
        SCOPED_TRACE(kNames[c.op]);
        Buffer s = Picture(4), r;
        // One set of keys serves all six: ADJUST_RGB is Brightness's key and PERCENT is
        // Contrast's.
        const Keys keys = {{"ADJUST_RGB", "9"}, {"PERCENT", "50"}};
        ASSERT_EQ(RunTone(c.op, s.get(), &r, keys), 0u);
        EXPECT_EQ(0, std::memcmp(r->Data, s->Data, 15)) << "pixels unchanged";
        for (uint32_t i = 1; i < 256; ++i) {
            const bool changed = std::memcmp(r->Palette + 3 * i, s->Palette + 3 * i, 3) != 0;
            // ASSERT stops at the first entry whose changed state is wrong, so a bad range reports
            // once, not 255 times.
            ASSERT_EQ(changed, i < c.entries) << "entry " << i;
        }
    }
}

TEST(ToneOperators, ByteOrderAndFlags)
{
    // XOr and FlipNibbles take a big-endian sample as stored; the result stays big-endian.
    {
        // The stored bytes of MM 0x1234 are 12 then 34. XORVALUE16 255 (0x00FF) changes the first
        // stored byte, because XOr takes the bytes as they are stored, without a swap.
        Buffer s = Grey(48, 0x1234, KXGFXF_MM), r;
        ASSERT_EQ(RunTone(XOr, s.get(), &r, {{"XORVALUE16", "255"}}), 0u);
        EXPECT_EQ(r->Data[0], 0x12 ^ 0xFF);
        EXPECT_EQ(r->Data[1], 0x34);
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(r.get()) & (KXGFXF_MM | KXGFXF_II), uint32_t(KXGFXF_MM));
        // The result's MM mark must not come from a change to the source.
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(s.get()) & (KXGFXF_MM | KXGFXF_II), uint32_t(KXGFXF_MM)) << "the source is untouched";
    }
    {
        Buffer s = With(Grey(48, 0x1234, KXGFXF_MM), KXALPHA_CHANNEL16), r;
        ASSERT_EQ(RunTone(Flip, s.get(), &r), 0u);
        // FlipNibbles swaps the two stored bytes, so the first becomes 0x34. The 16-bit map comes
        // out as an 8-bit one.
        EXPECT_EQ(r->Data[0], 0x34);
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(r.get()) & (KXGFXF_MM | KXGFXF_II), uint32_t(KXGFXF_MM));
        EXPECT_EQ(KXSUP_AlphaHolds(r.get()), uint32_t(KXALPHA_CHANNEL8));
    }
    // Negate brings the source to host order and leaves the result unmarked;
    // the others mark theirs host order.
    for (int op : {Negate, Complement, Gamma, Contrast, Brightness}) {
        SCOPED_TRACE(kNames[op]);
        Buffer s = Grey(48, 0x1234, KXGFXF_MM | KXGFXF_GRAY | KXGFXF_SRC8BIT | KXGFXF_SRCLOWDEPTH), r;
        ASSERT_EQ(RunTone(op, s.get(), &r), 0u);
        // For each of these five the source afterwards reads as host order, whichever operator
        // ran.
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(s.get()) & (KXGFXF_MM | KXGFXF_II), uint32_t(KXGFXF_II));
        const uint32_t order = op == Negate ? 0u : uint32_t(KXGFXF_II);
        // Carried flag bits: Gamma drops all of them, Brightness keeps all three, and the others
        // keep only KXGFXF_GRAY.
        const uint32_t carried = op == Gamma ? 0 : op == Brightness ? KXGFXF_GRAY | KXGFXF_SRC8BIT | KXGFXF_SRCLOWDEPTH : KXGFXF_GRAY;
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(r.get()), order | carried);
        if (op == Negate) {
            // 0xFFFF - 0x1234 = 0xEDCB, read in host order since the result has no mark.
            EXPECT_EQ(Get16(r->Data, 0, false), 0xEDCB);
        }
    }
    // 24-bit results carry the same flag bits and no order.
    for (int op = 0; op < OpCount; ++op) {
        SCOPED_TRACE(kNames[op]);
        Buffer s = Grey(24, 9, KXGFXF_GRAY | KXGFXF_SRC8BIT), r;
        ASSERT_EQ(RunTone(op, s.get(), &r), 0u);
        EXPECT_EQ(KXSUP_GetGfxBufferFlags(r.get()), op == Gamma ? 0u : op == Brightness ? uint32_t(KXGFXF_GRAY | KXGFXF_SRC8BIT) : uint32_t(KXGFXF_GRAY));
    }
}

TEST(ToneOperators, XorTwiceRestores)
{
    // Both keys are given so that 8-bit and 16-bit kinds each XOr with a nonzero value.
    const Keys keys = {{"XORVALUE", "77"}, {"XORVALUE16", "4660"}};
    for (const char* kind : {"planes5", "pal8 key", "24 map8", "48 MM", "48 II map16"}) {
        SCOPED_TRACE(kind);
        Buffer s = Make(kind), once, twice;
        ASSERT_EQ(RunTone(XOr, s.get(), &once, keys), 0u);
        ASSERT_EQ(RunTone(XOr, once.get(), &twice, keys), 0u);
        // Bit planes come back as the chunky picture they were made from.
        Buffer want = s->Type == BITPLANE ? Picture(5, 4, 9, 3) : std::move(s);
        EXPECT_EQ(0, std::memcmp(twice->Data, want->Data, want->BufferSize));
        // The first pass must differ from the second, or the restore check would pass even if XOr
        // changed nothing.
        EXPECT_NE(0, std::memcmp(once->Data, twice->Data, twice->BufferSize));
    }
}

TEST(ToneOperators, ProgressEveryEighthRowButNotForXOr)
{
    // A lambda without captures converts to a plain function pointer, so the values it collects
    // must live in a static vector.
    static std::vector<uint32_t> seen;
    // The hook records each Percent it is called with.
    auto hook = [](KXProgress* p, uintptr_t) { seen.push_back(p->Percent); };
    for (int op : {Negate, XOr}) {
        seen.clear();
        // Picture(24, 4, 3, 20) is expected to report at 0, 40 and 80 percent, that is at rows 0,
        // 8 and 16 of 20 rows.
        Buffer s = Picture(24, 4, 3, 20);
        KXClass lib;
        kxpNegate negate(&lib);
        kxpXOr xr(&lib);
        // Both operators are built on every pass; the Op picks which one runs through the base
        // pointer.
        KXOperator* o = op == Negate ? static_cast<KXOperator*>(&negate) : &xr;
        o->SetProgress(hook, 0);
        KX_GfxBuffer* r = nullptr;
        ASSERT_EQ(o->OperateTagList(s.get(), &r, nullptr), 0u);
        const std::vector<uint32_t> want = op == Negate ? std::vector<uint32_t>{0, 40, 80} : std::vector<uint32_t>{};
        EXPECT_EQ(seen, want);
    }
}

namespace {

// Sets or clears the plain-loop switch (KAXON5_PLAIN_KERNELS) and, for
// the plain run, holds the process to one processor (one band of rows),
// for its lifetime; then puts both back.
struct PlainOnOneProcessor {
    std::string old;
    bool had;
    bool pinned = false;
    cpu_set_t all;
    explicit PlainOnOneProcessor(bool on)
    {
        // The previous value is saved so the destructor can put it back exactly, including "not
        // set".
        const char* v = getenv("KAXON5_PLAIN_KERNELS");
        had = v != nullptr;
        if (had) old = v;
        if (on) setenv("KAXON5_PLAIN_KERNELS", "1", 1);
        else unsetenv("KAXON5_PLAIN_KERNELS");
        cpu_set_t one;
        // The process is pinned only for the plain run, and only when KXT_OneProcessor succeeds.
        // pinned is true only when sched_setaffinity returns 0, so the destructor undoes only a
        // pin that took effect.
        if (on && KXT_OneProcessor(&all, &one)) pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PlainOnOneProcessor()
    {
        if (had) setenv("KAXON5_PLAIN_KERNELS", old.c_str(), 1);
        else unsetenv("KAXON5_PLAIN_KERNELS");
        // The saved set in all is restored only after a pin that succeeded.
        if (pinned) sched_setaffinity(0, sizeof all, &all);
    }
};

}  // namespace

// The row loops work on whole rows, with the processor's vector forms
// where it has them, and large pictures in bands of rows on threads; the
// plain loops on one processor are the reference. Every width from 1 to
// 70 and a long row, so that every length of a row's end and every
// channel phase of a block is met, and a picture of several bands, with
// one table for all channels and one per channel, at 8 and 16 bits.
TEST(ToneOperators, RowLoopsAgreeWithThePlainLoopsOnOneProcessor)
{
    struct Case {
        int op;
        Keys keys;
    };
    const Case cases[] = {
        {Gamma, {}},
        {Gamma, {{"RED_GAMMA", "0.5"}, {"GREEN_GAMMA", "1.3"}, {"BLUE_GAMMA", "2.2"}}},
        {Brightness, {{"ADJUST_RGB", "-37"}}},
        {Contrast, {{"PERCENT", "70"}, {"SUMMAND", "20"}}},
        {Negate, {}},
    };
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    // Widths 1 to 70 reach every length of a row's end.
    for (uint32_t w = 1; w <= 70; ++w) sizes.push_back({w, 3});
    sizes.push_back({997, 3});
    // 1400 x 1100 is large enough to be split into several bands.
    sizes.push_back({1400, 1100});
    for (uint32_t depth : {24u, 48u})
        for (const Case& c : cases)
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(std::string(kNames[c.op]) + (c.keys.empty() ? "" : " per channel") + " depth " + std::to_string(depth) +
                             " " + std::to_string(w) + " x " + std::to_string(h));
                Buffer s = Noise(depth, w, h, w), fast, plain;
                {
                    // Each guard is scoped, so the environment and the pinning are back to normal
                    // before the next run and before the comparison.
                    PlainOnOneProcessor off(false);
                    ASSERT_EQ(RunTone(c.op, s.get(), &fast, c.keys), 0u);
                }
                {
                    PlainOnOneProcessor on(true);
                    ASSERT_EQ(RunTone(c.op, s.get(), &plain, c.keys), 0u);
                }
                // Both runs must give the same size and the same bytes.
                ASSERT_EQ(fast->BufferSize, plain->BufferSize);
                EXPECT_EQ(0, std::memcmp(fast->Data, plain->Data, plain->BufferSize));
            }
}

// Rows in bands on threads still report progress from the calling thread,
// the same calls in the same order as one pass over the rows.
TEST(ToneOperators, ProgressOfBandsIsThatOfOnePass)
{
    static std::vector<uint32_t> seen;
    auto hook = [](KXProgress* p, uintptr_t) { seen.push_back(p->Percent); };
    Buffer s = Noise(24, 1400, 1100);
    std::vector<uint32_t> runs[2];
    // Pass 0 runs in bands across all processors; pass 1 runs plain on one processor.
    for (int one = 0; one < 2; ++one) {
        PlainOnOneProcessor plain(one == 1);
        seen.clear();
        KXClass lib;
        kxpNegate negate(&lib);
        negate.SetProgress(hook, 0);
        KX_GfxBuffer* r = nullptr;
        ASSERT_EQ(negate.OperateTagList(s.get(), &r, nullptr), 0u);
        runs[one] = seen;
    }
    // A call every eighth row over 1100 rows gives (1100 + 7) / 8 = 138 calls.
    EXPECT_EQ(runs[0].size(), (1100u + 7) / 8);
    EXPECT_EQ(runs[0], runs[1]);
}

// ImageMagick and netpbm do the same arithmetic on 8- and 16-bit samples.
TEST(ToneOperators, OraclesImageMagickAndNetpbm)
{
    // The test fails, rather than being skipped, when either tool is absent.
    ASSERT_TRUE(KXT_HaveTools({"convert-im6.q16", "pnminvert"}));
    const std::string dir = KXT_NewTempDir("/tmp/kxtone-XXXXXX");
    struct Case {
        int op;
        Keys keys;
        uint32_t depth;
        const char* command;
        uint32_t tolerance;
    };
    // 8-bit samples meet ImageMagick's 16-bit values times 257. XOr's default 0x0F becomes 3855
    // (0x0F0F), and ADJUST_RGB 40 becomes add 10280 (40 * 257). Gamma's default squaring matches
    // -gamma 0.5.
    const Case cases[] = {
        {Negate, {}, 24, "convert-im6.q16 IN -negate OUT", 0},
        {Negate, {}, 48, "convert-im6.q16 IN -negate OUT", 0},
        {Complement, {}, 24, "pnminvert IN > OUT", 0},
        {Negate, {}, 48, "pnminvert IN > OUT", 0},
        {XOr, {}, 24, "convert-im6.q16 IN -evaluate xor 3855 OUT", 0},
        {XOr, {{"XORVALUE16", "4660"}}, 48, "convert-im6.q16 IN -evaluate xor 4660 OUT", 0},
        {Brightness, {{"ADJUST_RGB", "1000"}}, 48, "convert-im6.q16 IN -evaluate add 1000 OUT", 0},
        {Brightness, {{"ADJUST_RGB", "-1000"}}, 48, "convert-im6.q16 IN -evaluate subtract 1000 OUT", 0},
        {Brightness, {{"ADJUST_RGB", "40"}}, 24, "convert-im6.q16 IN -evaluate add 10280 OUT", 0},
        {Gamma, {{"RED_GAMMA", "1.7"}, {"GREEN_GAMMA", "1.7"}, {"BLUE_GAMMA", "1.7"}}, 48, "convert-im6.q16 IN -gamma 1.7 OUT", 0},
        {Gamma, {}, 48, "convert-im6.q16 IN -gamma 0.5 OUT", 0},
        // 8-bit samples go through ImageMagick's 16-bit quantum and still agree.
        {Gamma, {}, 24, "convert-im6.q16 IN -gamma 0.5 OUT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" / ") + kNames[c.op] + " " + std::to_string(c.depth));
        Buffer s = Noise(c.depth, 61, 7), r;
        // Both paths are reused and overwritten by each case.
        const std::string in = dir + "/in.ppm", out = dir + "/out.ppm";
        ASSERT_TRUE(WritePpm(in, s.get()));
        ASSERT_EQ(RunTone(c.op, s.get(), &r, c.keys), 0u);
        ASSERT_TRUE(RunTool(c.command, in, out));
        Pnm p;
        ASSERT_TRUE(ReadPnm(out, &p));
        // Every tolerance is 0, so each sample must match the tool's output exactly.
        EXPECT_LE(MaxDiff(p.samples, Samples(r.get())), c.tolerance);
    }
}
