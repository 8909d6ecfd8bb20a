// The operator frame, seen through the geometry operators: input families,
// result records, alpha and flag carry-over, progress, key parsing,
// result ownership.
#include <clocale>
#include <cmath>

#include "geo_support.h"
#include "operators/geometry/kxpCrop.h"
#include "operators/geometry/kxpCut.h"
#include "operators/geometry/kxpCutInverse.h"
#include "operators/geometry/kxpLeftToRight.h"
#include "operators/geometry/kxpMirror.h"
#include "operators/geometry/kxpMirrorCopy.h"
#include "operators/geometry/kxpPaste.h"
#include "operators/geometry/kxpResize.h"
#include "operators/geometry/kxpResizeDDA.h"
#include "operators/geometry/kxpRotate.h"
#include "operators/geometry/kxpRotateFree.h"
#include "operators/geometry/kxpScale50.h"
#include "operators/geometry/kxpTopToBottom.h"

using namespace geo;

namespace {

// One case of the parser: the text handed in and the 32-bit value KXP_ParseLong must return for
// it.
struct Parsed {
    const char* text;
    int32_t value;
};

// The cases pin the rules. Leading blanks are skipped and a sign is taken. Parsing stops at the
// first non-digit, so "12.9" gives 12 and "  -7xyz" gives -7. Text without digits, the empty one
// included, gives 0. Values beyond 32 bits clamp to INT32_MAX or INT32_MIN.
TEST(KeyParsing, LongIsAtolOnA32BitLong)
{
    const Parsed cases[] = {{"42", 42}, {"  -7xyz", -7}, {"+5", 5}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"12.9", 12}};
    // Streaming the text names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(KXP_ParseLong(c.text), c.value) << c.text;
    // Unsigned keys take the same number through a 32-bit cast.
    EXPECT_EQ(static_cast<uint32_t>(KXP_ParseLong("-3")), 0xFFFFFFFDu);
}

TEST(KeyParsing, RealsIgnoreTheLocaleAndReportNonFinite)
{
    // Querying with nullptr returns the current name without changing it. It is copied into a
    // string because the pointer may not survive the next setlocale call.
    const char* old = setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // This locale writes decimals with a comma, so a parser that followed the locale would stop
    // "1.5" at the point.
    ASSERT_TRUE(setlocale(LC_NUMERIC, "de_DE.UTF-8")) << "de_DE.UTF-8 is not installed (package locales-all)";
    double v = 0;
    EXPECT_TRUE(KXSUP_KeyReal("1.5", &v));
    EXPECT_EQ(v, 1.5);
    EXPECT_TRUE(KXSUP_KeyReal(" -2e1", &v));
    EXPECT_EQ(v, -20.0);
    // A NaN spelling is accepted and returns true with a NaN value. Only text that starts with no
    // number, like "x1", returns false.
    EXPECT_TRUE(KXSUP_KeyReal("nan", &v));
    EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(KXSUP_KeyReal("x1", &v));
    // Puts the saved numeric locale back so later tests parse as before.
    setlocale(LC_NUMERIC, saved.c_str());
}

// A number key whose value is no number (a real for a real key), blanks
// around it aside, keeps its default: Resize the source's width, ResizeDDA
// the factor 1. A decimal fraction counts by its whole part (the viewer
// asks for "6.500000").
TEST(KeyParsing, NumberKeysThatHoldNoNumberKeepTheirDefault)
{
    // A dda case runs ResizeDDA with ZOOM_FACTOR, and any other case runs Resize with NEW_WIDTH.
    // width is the expected result width from a 4x4 source. For example, " 2.5 " scales 4 by 2.5
    // to 10, while "2x" keeps the factor 1 and so width 4.
    struct Case {
        bool dda;
        const char* value;
        uint32_t width;
    } cases[] = {
        {false, "6", 6},  {false, " 6\t", 6}, {false, "abc", 4}, {false, "", 4},  {false, "6abc", 4},
        {false, "6.500000", 6}, {false, "6.0x", 4}, {true, "2", 8},     {true, " 2.5 ", 10}, {true, "2x", 4}, {true, "x", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dda ? "ZOOM_FACTOR=" : "NEW_WIDTH=") + c.value);
        // A fresh source and operator per case, so no case sees another's result.
        Buffer src = Make(4, 4, 24);
        KX_GfxBuffer* res = nullptr;
        if (c.dda) {
            kxpResizeDDA op(Lib());
            ASSERT_EQ(RunOp(op, src.get(), &res, {{"ZOOM_FACTOR", c.value}}), 0u);
            EXPECT_EQ(res->Width, c.width);
        } else {
            kxpResize op(Lib());
            ASSERT_EQ(RunOp(op, src.get(), &res, {{"NEW_WIDTH", c.value}}), 0u);
            EXPECT_EQ(res->Width, c.width);
        }
    }
}

// ---- input families: one row per input kind, one column per operator ----

enum Kind { PAL8, PAL4, PLANES4, HAM6, EHB6, RGB24, RGB48, A1, A2, A4, A8_24, A8_48, A1_2, A1_8_24, A1_4, TYPE3, DEPTH12 };

// Builds a small buffer of the given input kind, 4x4 except the bit-plane one. Each test takes
// ownership of it through Buffer.
Buffer MakeKind(Kind k)
{
    // Stays empty and is returned only for a value outside the enumeration.
    Buffer b;
    switch (k) {
    case PAL8: return Make(4, 4, 8);
    case PAL4: return Make(4, 4, 4);
    case PLANES4: {
        KX_GfxBuffer* p = nullptr;
        // 4 planes x 4 rows x 2 bytes is 32 bytes. Two bytes per plane row hold 16 one-bit pixels,
        // hence Width 16.
        KXSUP_AllocGfxBuffer(&p, 2, 4 * 2 * 4, MEMF_CLEAR);  // 4 planes of 4 rows of 2 bytes
        p->Type = BITPLANE;
        p->Width = 16;
        p->Height = 4;
        p->ColorDepth = 4;
        p->BytesPerLine = 2;
        p->ViewMode = KXVIEWMODE_NONE;
        // Fills every plane byte with a varying pattern so the planes do not all hold the same
        // bits.
        for (uint32_t i = 0; i < p->BufferSize; i++) p->Data[i] = static_cast<uint8_t>(i * 29);
        return Buffer(p);
    }
    case HAM6: b = Make(4, 4, 6); b->ViewMode = KXVIEWMODE_HAM; return b;
    case EHB6: b = Make(4, 4, 6); b->ViewMode = KXVIEWMODE_EHB; return b;
    case RGB24: return Make(4, 4, 24);
    case RGB48: return Make(4, 4, 48);
    // The record is raised to version 3 before AlphaType is set; CheckKinds reads AlphaType only
    // from version 3 on. The alpha index 7 is what the result must keep.
    case A1: b = Make(4, 4, 8); KXSUP_SetGfxBufferVersion(b.get(), 3); b->AlphaType = KXALPHA_SINGLECOLOR; KXSUP_SetAlphaIndex(b.get(), 7); return b;
    case A4: {
        b = Make(4, 4, 8);
        KXSUP_SetGfxBufferVersion(b.get(), 3);
        // The table runs backwards, t[i] = 255 - i, so entry 3 is 252, which CheckKinds looks for
        // in the result's copy.
        auto* t = static_cast<uint8_t*>(AllocVec(256, MEMF_ANY));
        for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>(255 - i);
        b->AlphaType = KXALPHA_MULTICOLOR;
        b->AlphaData = t;
        return b;
    }
    case A2: b = Make(4, 4, 24); AddAlpha8(b.get()); return b;
    case A8_24:
    case A8_48: {
        b = Make(4, 4, k == A8_24 ? 24 : 48);
        KXSUP_SetGfxBufferVersion(b.get(), 3);
        // One 16-bit alpha value per pixel of the 4x4 picture, from 0 up to 15 x 4000 = 60000. The
        // expected result type is the 8-bit channel.
        auto* m = static_cast<uint16_t*>(AllocVec(16 * 2, MEMF_ANY));
        for (int i = 0; i < 16; i++) m[i] = static_cast<uint16_t>(i * 4000);
        b->AlphaType = KXALPHA_CHANNEL16;
        b->AlphaData = m;
        return b;
    }
    // The index bit with a map or table bit: AlphaData is the index.
    case A1_2:
    case A1_8_24:
    case A1_4:
        // Combines the index bit with a second alpha bit. The rows expect only the index bit, with
        // index 7, in the result.
        b = Make(4, 4, k == A1_8_24 ? 24 : 8);
        KXSUP_SetGfxBufferVersion(b.get(), 3);
        b->AlphaType = KXALPHA_SINGLECOLOR | (k == A1_2 ? KXALPHA_CHANNEL8 : k == A1_4 ? KXALPHA_MULTICOLOR : KXALPHA_CHANNEL16);
        KXSUP_SetAlphaIndex(b.get(), 7);
        return b;
    case TYPE3: b = Make(4, 4, 8); b->Type = 3; return b;
    case DEPTH12: b = Make(4, 4, 8); b->ColorDepth = 12; return b;
    }
    // Reached only for a value outside the enumeration; returns the empty buffer.
    return b;
}

// The expected outcome for one input kind: the operator's return code and, when it succeeds, the
// result's alpha type.
struct KindRow {
    Kind kind;
    const char* name;
    uint32_t code;       // every operator of the table
    uint32_t alphaType;  // of the result
};

// Runs Op over every input kind with the same keys. Each failure message names both the operator
// and the kind.
template <class Op>
void CheckKinds(const char* opName, std::vector<std::pair<const char*, const char*>> keys)
{
    // Only HAM, type 3 and depth 12 are refused. Every other kind must produce a one-plane result
    // with the listed alpha type.
    const KindRow rows[] = {
        {PAL8, "palette 8", 0, 0},       {PAL4, "palette 4", 0, 0},        {PLANES4, "bit planes", 0, 0},
        {HAM6, "HAM", KXERR_NOHAM, 0},    {EHB6, "EHB", 0, 0},               {RGB24, "24 bit", 0, 0},
        {RGB48, "48 bit", 0, 0},          {A1, "alpha 1", 0, KXALPHA_SINGLECOLOR}, {A2, "alpha 2", 0, KXALPHA_CHANNEL8},
        {A4, "alpha 4", 0, KXALPHA_MULTICOLOR}, {A8_24, "alpha 8 on 24", 0, KXALPHA_CHANNEL8}, {A8_48, "alpha 8 on 48", 0, KXALPHA_CHANNEL8},
        {A1_2, "alpha 1|2", 0, KXALPHA_SINGLECOLOR}, {A1_8_24, "alpha 1|8 on 24", 0, KXALPHA_SINGLECOLOR},
        {A1_4, "alpha 1|4", 0, KXALPHA_SINGLECOLOR},
        {TYPE3, "type 3", KXERR_NOTSUPPORTED, 0}, {DEPTH12, "depth 12", KXERR_FILEREQUIREMENTS, 0},
    };
    for (const auto& row : rows) {
        Buffer src = MakeKind(row.kind);
        // A new operator per row, so no pending result or earlier state carries over.
        Op op(Lib());
        KX_GfxBuffer* res = nullptr;
        uint32_t code = RunOp(op, src.get(), &res, keys);
        EXPECT_EQ(code, row.code) << opName << " on " << row.name;
        // A refused run must leave the result pointer at nullptr.
        if (code) {
            EXPECT_EQ(res, nullptr) << opName << " on " << row.name;
            continue;
        }
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->Type, static_cast<uint32_t>(ONEPLANE)) << opName << " on " << row.name;
        // Records older than version 3 have no alpha field in use, so they count as alpha type 0.
        EXPECT_EQ(res->Version >= 3 ? res->AlphaType : 0u, row.alphaType) << opName << " on " << row.name;
        if (row.alphaType == KXALPHA_SINGLECOLOR) {
            EXPECT_EQ(KXSUP_AlphaIndex(res), 7u);
        }
        if (row.alphaType == KXALPHA_MULTICOLOR) {
            EXPECT_NE(res->AlphaData, src->AlphaData) << "own copy of the table";
            EXPECT_EQ(KXSUP_AlphaBytes(res)[3], 252);
        }
        // Depth 48 must survive as 48, and no other depth may become 48.
        EXPECT_EQ(res->ColorDepth == 48, src->ColorDepth == 48) << opName << " on " << row.name;
        // The result's bytes fit its record.
        EXPECT_GE(res->BufferSize, res->Width * res->Height * Bpp(res->ColorDepth));
    }
}

TEST(InputKinds, EveryOperatorTakesTheSameFamily)
{
    CheckKinds<kxpResize>("Resize", {{"NEW_WIDTH", "3"}, {"NEW_HEIGHT", "5"}});
    CheckKinds<kxpResizeDDA>("ResizeDDA", {{"ZOOM_FACTOR", "1.5"}});
    CheckKinds<kxpScale50>("Scale50", {{"METHOD", "DOUBLE"}});
    CheckKinds<kxpRotate>("Rotate", {{"DEGREES", "270"}});
    CheckKinds<kxpRotateFree>("RotateFree", {{"ROTATE_ANGLE", "30"}});
    CheckKinds<kxpMirror>("Mirror", {});
    CheckKinds<kxpMirrorCopy>("MirrorCopy", {{"MIRRORMODE", "VERTLOWER"}});
    CheckKinds<kxpTopToBottom>("TopToBottom", {});
    CheckKinds<kxpLeftToRight>("LeftToRight", {});
    CheckKinds<kxpCrop>("Crop", {{"KX_AREA", "1,1,2,2"}});
    CheckKinds<kxpCut>("Cut", {{"KX_AREA", "1,1,2,2"}});
    CheckKinds<kxpCutInverse>("CutInverse", {{"KX_AREA", "1,1,2,2"}});
}

// A null source or a null result pointer returns KXERR_INTERNALACCESS. The marker is only
// compared, never dereferenced, and proves res was left untouched.
TEST(Frame, NullArgumentsLeaveTheResultPointer)
{
    kxpMirror op(Lib());
    Buffer src = Make(2, 2, 24);
    KX_GfxBuffer* marker = reinterpret_cast<KX_GfxBuffer*>(0x1234);
    KX_GfxBuffer* res = marker;
    EXPECT_EQ(op.OperateTagList(nullptr, &res, nullptr), KXERR_INTERNALACCESS);
    EXPECT_EQ(res, marker);
    EXPECT_EQ(op.OperateTagList(src.get(), nullptr, nullptr), KXERR_INTERNALACCESS);
    EXPECT_EQ(op.DetachResult(nullptr), KXERR_INTERNALACCESS);
}

TEST(Frame, DetachHandsOverOnceAndUndetachedResultsAreFreed)
{
    kxpMirror op(Lib());
    Buffer src = Make(3, 2, 24);
    KX_GfxBuffer* res = nullptr;
    // The result stays owned by the operator until it is detached.
    ASSERT_EQ(RunOp(op, src.get(), &res), 0u);
    // A second run without detaching must not lose the first result (the
    // leak checker of the sanitizer build watches this).
    ASSERT_EQ(RunOp(op, src.get(), &res), 0u);
    // The pending result fed back as the next source stays valid for the run.
    KX_GfxBuffer* again = nullptr;
    // Mirroring the mirrored picture gives back the original bytes, so this also checks the first
    // result survived the second run.
    ASSERT_EQ(RunOp(op, res, &again), 0u);
    EXPECT_EQ(Bytes(again), Bytes(src.get()));
    KX_GfxBuffer* out = nullptr;
    EXPECT_EQ(op.DetachResult(&out), 0u);
    EXPECT_EQ(out, again);
    // The detached result now belongs to the test, and Buffer frees it.
    Buffer owned(out);
    // The result is handed over only once; a second detach yields nullptr.
    EXPECT_EQ(op.DetachResult(&out), 0u);
    EXPECT_EQ(out, nullptr);
    op.Reset();
}

TEST(Frame, ASecondSourceNeverGetsTheFirstSourcesAlpha)
{
    kxpTopToBottom op(Lib());
    Buffer big = Make(8, 8, 24);
    AddAlpha8(big.get());
    KX_GfxBuffer* res = nullptr;
    ASSERT_EQ(RunOp(op, big.get(), &res), 0u);
    // If the operator still held the first source's alpha map, it would now point at freed memory.
    big.reset();  // the borrowed map is gone with it
    Buffer small = Make(2, 2, 24);
    ASSERT_EQ(RunOp(op, small.get(), &res), 0u);
    // The small source has no alpha, so the result must not report any.
    EXPECT_EQ(res->Version >= 3 ? res->AlphaType : 0u, 0u);
}

// Collects the Percent of every progress report in call order.
std::vector<uint32_t> g_reports;
void Hook(KXProgress* p, uintptr_t user)
{
    // The value given to SetProgress arrives unchanged in each call.
    EXPECT_EQ(user, 77u);
    g_reports.push_back(p->Percent);
}

TEST(Frame, ProgressBeforeEveryEighthRowWithoutAHundred)
{
    kxpTopToBottom op(Lib());
    Buffer src = Make(3, 20, 24);
    op.SetProgress(Hook, 77);
    g_reports.clear();
    KX_GfxBuffer* res = nullptr;
    ASSERT_EQ(RunOp(op, src.get(), &res), 0u);
    // Reports come before rows 0, 8 and 16 of 20: 0*100/20 = 0, 8*100/20 = 40 and 16*100/20 = 80.
    // No report of 100 follows.
    EXPECT_EQ(g_reports, (std::vector<uint32_t>{0, 40, 80}));
    op.Reset();
    g_reports.clear();
    ASSERT_EQ(RunOp(op, src.get(), &res), 0u);
    EXPECT_TRUE(g_reports.empty()) << "Reset forgets the hook";
}

TEST(Frame, RecordVersionByteOrderAndCarriedFlags)
{
    // Version 1 source: NativeDIPF is not taken over.
    Buffer old = Make(2, 2, 24, {}, 1);
    old->NativeDIPF = 0x1234;
    kxpMirror mirror(Lib());
    KX_GfxBuffer* res = nullptr;
    ASSERT_EQ(RunOp(mirror, old.get(), &res), 0u);
    EXPECT_EQ(res->NativeDIPF, 0u);
    // The result record is version 2, not the source's 1.
    EXPECT_EQ(res->Version, 2u);

    // Big-endian 48-bit with gray and 8-bit-source marks, through Resize.
    Buffer wide = Make(2, 2, 48, {0x12, 0x34, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11});
    KXSUP_SetGfxBufferEndianess(wide.get(), KXGFXF_MM);
    KXSUP_AddGfxBufferFlags(wide.get(), KXGFXF_GRAY | KXGFXF_SRC8BIT, 1);
    kxpResize resize(Lib());
    ASSERT_EQ(RunOp(resize, wide.get(), &res), 0u);
    // Resize rewrites the source in place into host order. Its first sample therefore still reads
    // 0x1234, and so does the result's.
    EXPECT_EQ(KXSUP_GetGfxBufferEndianess(wide.get()), static_cast<uint32_t>(KXENDIAN_LITTLE)) << "source made host-ordered";
    EXPECT_EQ(reinterpret_cast<uint16_t*>(wide->Data)[0], 0x1234);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(res->Data)[0], 0x1234);
    const uint32_t flags = KXSUP_GetGfxBufferFlags(res);
    EXPECT_TRUE(flags & KXGFXF_II);
    EXPECT_TRUE(flags & KXGFXF_GRAY);
    EXPECT_FALSE(flags & KXGFXF_SRC8BIT) << "Resize carries the gray bit only";

    // Mirror moves samples unchanged: the byte order stays the source's.
    Buffer be = Make(2, 1, 48);
    KXSUP_SetGfxBufferEndianess(be.get(), KXGFXF_MM);
    KXSUP_AddGfxBufferFlags(be.get(), KXGFXF_GRAY | KXGFXF_SRC8BIT | KXGFXF_SRCLOWDEPTH, 1);
    ASSERT_EQ(RunOp(mirror, be.get(), &res), 0u);
    EXPECT_EQ(KXSUP_GetGfxBufferEndianess(be.get()), static_cast<uint32_t>(KXENDIAN_BIG));
    // The result flags are exactly the source's byte-order mark plus all three marks, nothing
    // else.
    EXPECT_EQ(KXSUP_GetGfxBufferFlags(res), static_cast<uint32_t>(KXGFXF_MM | KXGFXF_GRAY | KXGFXF_SRC8BIT | KXGFXF_SRCLOWDEPTH));
}

TEST(Frame, AShortPixelBlockIsRefused)
{
    Buffer src = Make(4, 4, 24);
    // Four pixels of three bytes in four rows would need 48 bytes, more than the 20 claimed, so
    // the run returns KXERR_FILEREQUIREMENTS.
    src->BufferSize = 20;  // claims 4 x 4 x 3 = 48 bytes of pixels
    kxpRotate op(Lib());
    KX_GfxBuffer* res = nullptr;
    EXPECT_EQ(RunOp(op, src.get(), &res), KXERR_FILEREQUIREMENTS);
}

}  // namespace
