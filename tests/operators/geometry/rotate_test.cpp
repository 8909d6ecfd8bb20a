// Rotate, RotateFree, Mirror, MirrorCopy and the flips: the pixel
// mappings, the sizes of free turns, and the comparison with netpbm and
// libvips for right angles and flips.
#include <algorithm>
#include <utility>

#include "geo_support.h"
#include "operators/geometry/kxpLeftToRight.h"
#include "operators/geometry/kxpMirror.h"
#include "operators/geometry/kxpMirrorCopy.h"
#include "operators/geometry/kxpRotate.h"
#include "operators/geometry/kxpRotateFree.h"
#include "operators/geometry/kxpTopToBottom.h"

using namespace geo;

namespace {

// Runs one operator on src with the given keys and returns the result's bytes, storing its width
// and height in w and h when they are given. A failed run is reported by the EXPECT and gives an
// empty vector, so the comparison fails instead of reading a null result.
template <class Op>
std::vector<uint8_t> Apply(Buffer& src, std::vector<std::pair<const char*, const char*>> keys, uint32_t* w = nullptr, uint32_t* h = nullptr)
{
    Op op(Lib());
    KX_GfxBuffer* res = nullptr;
    EXPECT_EQ(RunOp(op, src.get(), &res, keys), 0u);
    if (!res) return {};
    if (w) *w = res->Width;
    if (h) *h = res->Height;
    return Bytes(res);
}

using V = std::vector<uint8_t>;

TEST(Rotate, QuarterTurnsAndHalfTurn)
{
    // a b c / d e f
    Buffer src = Make(3, 2, 8, {'a', 'b', 'c', 'd', 'e', 'f'});
    uint32_t w = 0, h = 0;
    // "90" brings the right column c, f to the top row and gives a result 2 wide and 3 high.
    EXPECT_EQ(Apply<kxpRotate>(src, {{"DEGREES", "90"}}, &w, &h), (V{'c', 'f', 'b', 'e', 'a', 'd'}));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 3u);
    // "270" brings the left column d, a to the top row instead, and "180" reverses every byte. A
    // text that is none of these, or no key at all, acts as "90".
    EXPECT_EQ(Apply<kxpRotate>(src, {{"DEGREES", "270"}}), (V{'d', 'a', 'e', 'b', 'f', 'c'}));
    EXPECT_EQ(Apply<kxpRotate>(src, {{"DEGREES", "180"}}), (V{'f', 'e', 'd', 'c', 'b', 'a'}));
    EXPECT_EQ(Apply<kxpRotate>(src, {{"DEGREES", "45"}}), (V{'c', 'f', 'b', 'e', 'a', 'd'})) << "unknown texts turn by 90";
    EXPECT_EQ(Apply<kxpRotate>(src, {}), (V{'c', 'f', 'b', 'e', 'a', 'd'}));
}

TEST(Rotate, LargeQuarterTurnMatchesThePixelRule)
{
    // Crosses the band edges: width not a multiple of the band.
    const uint32_t W = 19, H = 13;
    // A 19 x 13 picture with 3-byte pixels and an alpha map, turned by 90, so that each result
    // pixel and its alpha can be checked against the source pixel the rule names.
    Buffer src = Make(W, H, 24, Noise(W * H * 3, 9));
    AddAlpha8(src.get());
    kxpRotate op(Lib());
    KX_GfxBuffer* res = nullptr;
    ASSERT_EQ(RunOp(op, src.get(), &res, {{"DEGREES", "90"}}), 0u);
    ASSERT_EQ(res->AlphaType, static_cast<uint32_t>(KXALPHA_CHANNEL8));
    // The result is H wide and W high, so y runs over W and x over H.
    for (uint32_t y = 0; y < W; y++)
        for (uint32_t x = 0; x < H; x++) {
            // Result (x, y) takes source row x, column W-1-y. With W 3, result (0, 0) is the
            // source's top-right pixel, as 'c' above.
            const uint32_t s = (x * W + (W - 1 - y));
            ASSERT_EQ(memcmp(res->Data + (y * H + x) * 3, src->Data + s * 3, 3), 0) << x << "," << y;
            ASSERT_EQ(KXSUP_AlphaBytes(res)[y * H + x], KXSUP_AlphaBytes(src.get())[s]);
        }
}

TEST(Mirror, ModesAndFlips)
{
    Buffer row = Make(3, 1, 8, {1, 2, 3});
    // Y_AXIS reverses a row. ZEROPOINT reverses both ways, so on 1 2 / 3 4 every byte is reversed.
    // Lowercase x_axis is still recognised and swaps the rows, and an unknown mode acts as
    // ZEROPOINT.
    EXPECT_EQ(Apply<kxpMirror>(row, {{"MIRRORMODE", "Y_AXIS"}}), (V{3, 2, 1}));
    Buffer sq = Make(2, 2, 8, {1, 2, 3, 4});
    EXPECT_EQ(Apply<kxpMirror>(sq, {{"MIRRORMODE", "ZEROPOINT"}}), (V{4, 3, 2, 1}));
    EXPECT_EQ(Apply<kxpMirror>(sq, {{"MIRRORMODE", "x_axis"}}), (V{3, 4, 1, 2}));
    EXPECT_EQ(Apply<kxpMirror>(sq, {{"MIRRORMODE", "other"}}), (V{4, 3, 2, 1}));
    // TopToBottom gives the same rows swapped as x_axis, and LeftToRight reverses each row.
    EXPECT_EQ(Apply<kxpTopToBottom>(sq, {}), (V{3, 4, 1, 2}));
    EXPECT_EQ(Apply<kxpLeftToRight>(sq, {}), (V{2, 1, 4, 3}));

    Buffer five = Make(5, 1, 8, {1, 2, 3, 4, 5});
    // MirrorCopy keeps one half and mirrors it over the other about the middle pixel. HORIZRIGHT
    // copies the right half 4 5 onto the left, HORIZLEFT copies the left half onto the right, and
    // no key acts as HORIZRIGHT. VERTLOWER and VERTUPPER do the same on a column.
    EXPECT_EQ(Apply<kxpMirrorCopy>(five, {{"MIRRORMODE", "HORIZRIGHT"}}), (V{5, 4, 3, 4, 5}));
    EXPECT_EQ(Apply<kxpMirrorCopy>(five, {{"MIRRORMODE", "HORIZLEFT"}}), (V{1, 2, 3, 2, 1}));
    EXPECT_EQ(Apply<kxpMirrorCopy>(five, {}), (V{5, 4, 3, 4, 5}));
    Buffer column = Make(1, 5, 8, {1, 2, 3, 4, 5});
    EXPECT_EQ(Apply<kxpMirrorCopy>(column, {{"MIRRORMODE", "VERTLOWER"}}), (V{5, 4, 3, 4, 5}));
    EXPECT_EQ(Apply<kxpMirrorCopy>(column, {{"MIRRORMODE", "VERTUPPER"}}), (V{1, 2, 3, 2, 1}));

    // A 4-bit chunky image keeps its depth and palette.
    Buffer nib = Make(2, 1, 4, {3, 9});
    kxpLeftToRight op(Lib());
    KX_GfxBuffer* res = nullptr;
    ASSERT_EQ(RunOp(op, nib.get(), &res), 0u);
    // The 4-bit picture comes back at depth 4 with its palette carried over.
    EXPECT_EQ(res->ColorDepth, 4u);
    EXPECT_EQ(res->Palette[9 * 3], 9);
}

// One case: the angle text (null for no key), whether KEEPSIZE is given, and the expected result
// size for the 3 x 4 source.
struct FreeCase {
    const char* angle;
    bool keep;
    uint32_t w, h;
};

TEST(RotateFree, ResultSizes)
{
    // Only "90", "270.0" and no key give the (H+2) x (W+2) frame of 6 x 5. "180", "90.5", "-90"
    // and "90" with KEEPSIZE keep 3 x 4, and "45" gives 7 x 7.
    const FreeCase cases[] = {{"45", false, 7, 7}, {"90", false, 6, 5}, {"270.0", false, 6, 5}, {nullptr, false, 6, 5}, {"180", false, 3, 4},
                              {"90.5", false, 3, 4}, {"-90", false, 3, 4}, {"90", true, 3, 4}};
    Buffer src = Make(3, 4, 24);
    for (const auto& c : cases) {
        kxpRotateFree op(Lib());
        KX_GfxBuffer* res = nullptr;
        std::vector<std::pair<const char*, const char*>> keys;
        if (c.angle) keys.push_back({"ROTATE_ANGLE", c.angle});
        // KEEPSIZE is given without a value.
        if (c.keep) keys.push_back({"KEEPSIZE", nullptr});
        ASSERT_EQ(RunOp(op, src.get(), &res, keys), 0u) << (c.angle ? c.angle : "none");
        EXPECT_EQ(res->Width, c.w) << (c.angle ? c.angle : "none");
        EXPECT_EQ(res->Height, c.h) << (c.angle ? c.angle : "none");
        if (c.keep) {
            // The top-left pixel's three bytes OR to 0, so the corner that the turned picture
            // leaves uncovered is black.
            EXPECT_EQ(res->Data[0] | res->Data[1] | res->Data[2], 0) << "black corner";
        }
    }
    // An angle that is not finite counts as no key: a quarter turn.
    for (const char* bad : {"nan", "inf", "-inf"}) {
        kxpRotateFree op(Lib());
        KX_GfxBuffer* res = nullptr;
        ASSERT_EQ(RunOp(op, src.get(), &res, {{"ROTATE_ANGLE", bad}}), 0u) << bad;
        EXPECT_EQ(res->Width, 6u) << bad;
        EXPECT_EQ(res->Height, 5u) << bad;
    }
}

TEST(RotateFree, PixelsAlphaAndCentre)
{
    // 180 degrees about the centre of a 4 x 4 image keeps the frame.
    Buffer src = Make(4, 4, 24, Noise(48, 3));
    AddAlpha8(src.get(), 100);
    kxpRotateFree op(Lib());
    KX_GfxBuffer* res = nullptr;
    // Turned by 45, the top-left corner lies outside the turned picture and gets alpha 0. The
    // centre pixel, at Width × (Height / 2) + Width / 2, must have a nonzero alpha.
    ASSERT_EQ(RunOp(op, src.get(), &res, {{"ROTATE_ANGLE", "45"}}), 0u);
    ASSERT_EQ(res->AlphaType, static_cast<uint32_t>(KXALPHA_CHANNEL8));
    EXPECT_EQ(KXSUP_AlphaBytes(res)[0], 0) << "uncovered corner is transparent";
    EXPECT_NE(KXSUP_AlphaBytes(res)[res->Width * (res->Height / 2) + res->Width / 2], 0);

    // 90 in the (H+2) x (W+2) frame: every source pixel lands, the border stays 0.
    Buffer tall = Make(3, 2, 8, {1, 2, 3, 4, 5, 6});
    kxpRotateFree quarter(Lib());
    // A 3 x 2 picture at 90 gives 4 x 5 (2 + 2 by 3 + 2). Each value 1 to 6 must appear somewhere,
    // and the corner byte is the 0 border.
    ASSERT_EQ(RunOp(quarter, tall.get(), &res, {{"ROTATE_ANGLE", "90"}}), 0u);
    ASSERT_EQ(res->Width, 4u);
    ASSERT_EQ(res->Height, 5u);
    V got = Bytes(res);
    for (uint8_t v = 1; v <= 6; v++) EXPECT_NE(std::find(got.begin(), got.end(), v), got.end()) << int(v);
    EXPECT_EQ(got[0], 0);

    // The given point is limited to the picture.
    for (const char* x : {"-10", "99"}) {
        kxpRotateFree a(Lib()), b(Lib());
        KX_GfxBuffer *ra = nullptr, *rb = nullptr;
        // With Y 1 and a 30 degree turn in both runs, X -10 must give what X 0 gives, and X 99
        // what X 4 gives.
        ASSERT_EQ(RunOp(a, src.get(), &ra, {{"ROTATE_ANGLE", "30"}, {"METHOD", "GIVENPOINT"}, {"X_COORD", x}, {"Y_COORD", "1"}}), 0u);
        ASSERT_EQ(RunOp(b, src.get(), &rb, {{"ROTATE_ANGLE", "30"}, {"METHOD", "GIVENPOINT"}, {"X_COORD", x[0] == '-' ? "0" : "4"}, {"Y_COORD", "1"}}), 0u);
        EXPECT_EQ(Bytes(ra), Bytes(rb)) << x;
    }
}

// A right angle turns each pixel exactly about the centre pixel (odd
// sides), and a whole turn, whichever way, is the picture itself: no row
// or column moved by the near-whole coordinates of an inexact sine. The
// frames are the sizes' own: "90" and "270" in (H+2) x (W+2), the other
// texts cut to W x H.
TEST(RotateFree, RightAnglesTurnExactly)
{
    struct Case {
        uint32_t w, h, depth;
        const char* angle;
        int quarters;  // clockwise
        bool framed;
    } cases[] = {
        {7, 5, 24, "0", 0, false},     {7, 5, 24, "360", 0, false},  {7, 5, 24, "-360", 0, false}, {6, 4, 48, "-360", 0, false},
        {6, 4, 8, "0.0", 0, false},     {7, 5, 24, "180", 2, false},  {7, 5, 24, "-180", 2, false}, {7, 5, 24, "90", 1, true},
        {7, 5, 24, "-270", 1, false},   {7, 5, 24, "270", 3, true},   {7, 5, 48, "-90", 3, false},
    };
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h) + "x" + std::to_string(k.depth) + " at " + k.angle;
        const uint32_t bpp = Bpp(k.depth);
        // The noise seed depends on width and depth, so each case sees different bytes.
        Buffer src = Make(k.w, k.h, k.depth, Noise(static_cast<size_t>(k.w) * k.h * bpp, k.w * 7 + k.depth));
        if (k.depth == 24) AddAlpha8(src.get(), 9);
        kxpRotateFree op(Lib());
        KX_GfxBuffer* res = nullptr;
        ASSERT_EQ(RunOp(op, src.get(), &res, {{"ROTATE_ANGLE", k.angle}}), 0u) << what;
        // Framed results swap the sides and add 2, so 7 x 5 at 90 becomes 7 x 9.
        const uint32_t rw = k.framed ? k.h + 2 : k.w, rh = k.framed ? k.w + 2 : k.h;
        ASSERT_EQ(res->Width, rw) << what;
        ASSERT_EQ(res->Height, rh) << what;
        // Each source pixel's offset from the centre turned a quarter at a
        // time, (dx, dy) to (-dy, dx) with y down, from the result's centre.
        V want(static_cast<size_t>(rw) * rh * bpp, 0), wantAlpha(static_cast<size_t>(rw) * rh, 0);
        for (uint32_t sy = 0; sy < k.h; sy++)
            for (uint32_t sx = 0; sx < k.w; sx++) {
                // Offsets from the centre are doubled so that even sides stay whole numbers: on 7
                // columns, sx 0 gives dx -6 and sx 3, the centre, gives 0.
                int dx = static_cast<int>(2 * sx) - static_cast<int>(k.w - 1), dy = static_cast<int>(2 * sy) - static_cast<int>(k.h - 1);
                // Each pass sets dy to the old dx and dx to minus the old dy.
                for (int q = 0; q < k.quarters; q++) dx = -std::exchange(dy, dx);
                // Halving back from the result's doubled centre. In every listed case dx + rw - 1
                // and dy + rh - 1 are even, so the division is exact.
                const int x = (dx + static_cast<int>(rw - 1)) / 2, y = (dy + static_cast<int>(rh - 1)) / 2;
                // Unframed quarter turns of 7 x 5 lose pixels. At -270, source (0, 2) has offsets
                // (-6, 0), turned to (0, -6), which lands on y -1 and is skipped.
                if (x < 0 || y < 0 || x >= static_cast<int>(rw) || y >= static_cast<int>(rh)) continue;
                const size_t to = static_cast<size_t>(y) * rw + static_cast<size_t>(x), from = static_cast<size_t>(sy) * k.w + sx;
                std::copy_n(src->Data + from * bpp, bpp, &want[to * bpp]);
                if (k.depth == 24) wantAlpha[to] = KXSUP_AlphaBytes(src.get())[from];
            }
        // Places that no source pixel reaches must stay 0.
        EXPECT_EQ(Bytes(res), want) << what;
        if (k.quarters == 0) {
            // A whole turn must also equal the source byte for byte.
            EXPECT_EQ(Bytes(res), Bytes(src.get())) << what;
        }
        if (k.depth == 24) {
            ASSERT_EQ(res->AlphaType, static_cast<uint32_t>(KXALPHA_CHANNEL8)) << what;
            EXPECT_EQ(V(KXSUP_AlphaBytes(res), KXSUP_AlphaBytes(res) + wantAlpha.size()), wantAlpha) << what << " alpha";
        }
    }
}

// ---- external programs ----

struct ToolCase {
    const char* tool;
    const char* cmd;
    int op;  // 0 rotate 90, 1 rotate 270, 2 rotate 180, 3 left-right, 4 top-bottom
    uint32_t depth;
};

// Each case pairs one external command with the operator it should match. For example, pamflip
// -r90 and vips rot d270 are both compared with Rotate at "90".
TEST(RotateOracles, AgreeWithNetpbmAndVips)
{
    const ToolCase cases[] = {
        {"pamflip", "pamflip -r90 IN > OUT", 0, 24},       {"pamflip", "pamflip -r270 IN > OUT", 1, 48},
        {"pamflip", "pamflip -r180 IN > OUT", 2, 24},      {"pamflip", "pamflip -lr IN > OUT", 3, 24},
        {"pamflip", "pamflip -tb IN > OUT", 4, 48},        {"vips", "vips rot IN OUT d270", 0, 24},
        {"vips", "vips rot IN OUT d90", 1, 24},            {"vips", "vips flip IN OUT horizontal", 3, 48},
        {"vips", "vips flip IN OUT vertical", 4, 24},
    };
    for (const auto& c : cases) {
        // A missing tool fails the test rather than skipping it.
        ASSERT_TRUE(KXT_HaveTools({c.tool}));
        const uint32_t W = 37, H = 23;
        Buffer src = Make(W, H, c.depth, Noise(size_t(W) * H * Bpp(c.depth), 11));
        std::unique_ptr<KXOperator> op;
        std::vector<std::pair<const char*, const char*>> keys;
        switch (c.op) {
        case 0: op.reset(new kxpRotate(Lib())); keys = {{"DEGREES", "90"}}; break;
        case 1: op.reset(new kxpRotate(Lib())); keys = {{"DEGREES", "270"}}; break;
        case 2: op.reset(new kxpRotate(Lib())); keys = {{"DEGREES", "180"}}; break;
        case 3: op.reset(new kxpLeftToRight(Lib())); break;
        default: op.reset(new kxpTopToBottom(Lib())); break;
        }
        KX_GfxBuffer* res = nullptr;
        ASSERT_EQ(RunOp(*op, src.get(), &res, keys), 0u);
        std::string in = TempPath("rin.ppm"), out = TempPath("rout.ppm");
        ASSERT_TRUE(WritePNM(in, src.get()));
        std::string cmd = c.cmd;
        // Only the first IN and the first OUT in the command are replaced by the paths.
        cmd.replace(cmd.find("IN"), 2, in);
        cmd.replace(cmd.find("OUT"), 3, out);
        ASSERT_EQ(KXT_System(cmd), 0) << cmd;
        Pnm p;
        ASSERT_TRUE(ReadPNM(out, p)) << cmd;
        EXPECT_EQ(p.w, res->Width) << cmd;
        EXPECT_EQ(p.h, res->Height) << cmd;
        // Turns and flips must match the tool's samples exactly, with no tolerance.
        EXPECT_TRUE(p.samples == Samples(res)) << cmd;
        remove(in.c_str());
        remove(out.c_str());
    }
}

}  // namespace
