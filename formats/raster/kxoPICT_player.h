// kxoPICT_player: the QuickDraw picture interpreter behind kxoPICT. It reads
// version-1 (byte opcodes) and version-2 (word opcodes) pictures, keeps the
// drawing state of one picture, lets the pixel-map handlers
// (kxoPICT_pixmaps.cpp) and the drawing handlers (kxoPICT_drawing.cpp) paint
// into a canvas of 16-bit red, green and blue samples the size of the
// picture frame, skips every opcode it does not draw, and at the end opcode
// hands the canvas over as a 24-bit image (with an 8-bit alpha map when a
// four-component direct pixel map was drawn).
//
// The canvas keeps the high byte of each sample in the picture it hands
// over and the low bytes by row (see Canvas), so that a load holds little
// more than its picture while the transfer modes still see all 16 bits.
//
// Each picture gets a state of its own. A failure deep inside the stream
// throws Failure, which Play catches at its entry: it records the code and
// logs one line, and nothing after it is read, drawn or stored. Every
// buffer lives in an owning holder, so that the unwinding frees it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/raster/kxframe.h"

namespace kxpict {

// The error exit: Play turns it into its result and the log line
// "PICT Decode Error: <code> (<tag>)".
struct Failure {
    uint32_t Code;
    const char* Tag;
};
[[noreturn]] void Fail(uint32_t code, const char* tag);

// One line "pict: <text>" in the library's global log at level 9.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A block of count elements of T, cleared or not; Fail(3, tag) when the
// size is beyond the library's limit or memory runs out.
template <class T>
KXVecPtr<T> Alloc(uint64_t count, bool clear, const char* tag) {
    uint32_t size = 0;
    if (KXSUP_CheckSize(&size, count, sizeof(T)) != KXERR_NONE || size == 0) Fail(3, tag);
    T* p = static_cast<T*>(AllocVec(size, clear ? MEMF_CLEAR : MEMF_ANY));
    if (!p) Fail(3, tag);
    return KXVecPtr<T>(p);
}

struct Colour {
    uint16_t R = 0, G = 0, B = 0;
    bool operator==(const Colour& o) const { return R == o.R && G == o.G && B == o.B; }
    bool IsBlack() const { return R == 0 && G == 0 && B == 0; }
    bool IsWhite() const { return R == 0xFFFF && G == 0xFFFF && B == 0xFFFF; }
};

// Picture coordinates: x to the right, y downwards, words read as signed.
struct Rect {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
};
inline Rect Intersect(const Rect& a, const Rect& b) {
    return Rect{a.Top > b.Top ? a.Top : b.Top, a.Left > b.Left ? a.Left : b.Left, a.Bottom < b.Bottom ? a.Bottom : b.Bottom,
                a.Right < b.Right ? a.Right : b.Right};
}

// The transfer operations of the pen, text and pixel-map modes.
enum class Transfer {
    SrcCopy, SrcOr, SrcXor, SrcBic, NotSrcCopy, NotSrcOr, NotSrcXor, NotSrcBic,
    Blend, AddPin, AddOver, SubPin, Transparent, AddMax, SubOver, AddMin,
};
Transfer SelectTransfer(uint32_t mode);

// The built-in bitmap font.
struct Glyph {
    uint8_t Code, Width, Height;
    int8_t XOffset, YOffset;
    uint8_t Advance;
    uint16_t Rows[12];  // bit (Width - 1 - c) of a row is column c
    bool Ink(uint32_t c, uint32_t r) const { return (Rows[r] >> (Width - 1 - c)) & 1; }
};
// The glyph of a character code, or null for a code without one.
const Glyph* FontGlyph(uint8_t code);

// Buffered reading from the picture file; every read and skip counts the
// bytes consumed since the start of the file (the leading block included),
// which keeps version-2 opcodes on even positions.
class Input {
public:
    explicit Input(FILE* file) : File(file) {}
    uint8_t Byte();                      // Fail(14, "read-1") at the end
    uint16_t Word();
    uint32_t Long();
    int32_t SignedWord() { return (int16_t)Word(); }
    Rect ReadRect();                     // top, left, bottom, right
    void ReadPoint(int32_t* x, int32_t* y);  // v, then h
    void Block(void* out, uint64_t n);   // exactly n bytes, or Fail(14, "read-2")
    void Skip(uint64_t n);               // past the end is allowed
    uint64_t Consumed() const { return Pos; }
    // Back (or on) to a position counted as Consumed counts it: a row read
    // once is read again another way.
    void Rewind(uint64_t position) { Pos = position; }
    // What is left of the file after the current position (0 past its end).
    uint64_t Remaining();

private:
    bool Refill();
    FILE* File;
    uint8_t Buf[65536];
    uint64_t BufStart = 0;  // file position of Buf[0]
    size_t BufLen = 0;
    uint64_t Pos = 0;
    int64_t Size = -1;
};

// The canvas: 16-bit colours, white until drawn, and an alpha plane once
// asked for. The high byte of every sample lives in the picture that is
// handed over (24-bit, interleaved); the low bytes, which only the transfer
// modes see, are kept by row. A row is untouched (white, its pixels not yet
// written), or held as up to kRuns runs of pixels whose low bytes follow one
// rule (all the same bytes, each equal to its high byte, or those of the
// colour-table entry the high bytes name), or, once a write fits no run,
// materialised: a low byte for every sample of the row. So a picture of
// full-width pixel maps costs its own size and the row states alone.
// Alpha needs only its high byte: it is kept inverted (0: opaque) in the
// picture's 8-bit alpha map and turned round at the end.
// Every access names a row and a run within the width; the callers clip.
class Canvas {
    // What a stored run of colours keeps to.
    struct Fit {
        bool Echo, Same;
        uint8_t R, G, B;
        int32_t Table;
    };
    // The high bytes of n colours into high (3 n), and the rule their low
    // bytes keep to: each the echo of its high byte, all the same, or neither.
    static Fit SplitHigh(const Colour* c, uint32_t n, uint8_t* high, int32_t table);
    // The low bytes of n colours into low (3 n).
    static void SplitLow(const Colour* c, uint32_t n, uint8_t* low);

public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    // A white canvas of width x height (both above 0); Fail(3, "plane-alloc")
    // when its picture cannot be stored. Nothing of it is touched.
    void Make(uint32_t width, uint32_t height);
    // The alpha map, all opaque; Fail(3, "alpha-alloc") when it cannot be had.
    void MakeAlpha();
    bool Made() const { return Image != nullptr; }
    bool HasAlpha() const { return Alpha != nullptr; }

    // The colours of row y from column x0 on.
    void Load(uint32_t y, uint32_t x0, uint32_t n, Colour* out) const;
    // Stores n colours into row y from column x0 on. table: a table from
    // AddTable of which every colour is an entry that table names by its
    // high bytes (TableEntryNamed), or -1.
    void Store(uint32_t y, uint32_t x0, uint32_t n, const Colour* c, int32_t table = -1);
    // A run of colours worked out once (PrepareRun) and stored into many
    // rows (StoreRun) at the cost of a copy each: the high and low bytes
    // (3 n each, in blocks of the caller) and the rule the low bytes keep to.
    struct PreparedRun {
        uint8_t* High;
        uint8_t* Low;
        uint32_t Count;
        Fit How;
    };
    void PrepareRun(const Colour* c, uint32_t n, PreparedRun* out) const;
    // As Store of the prepared colours into row y from column x0 on.
    void StoreRun(uint32_t y, uint32_t x0, const PreparedRun& run);
    // Stores n colours given as 8-bit samples (each v << 8).
    void Store8(uint32_t y, uint32_t x0, uint32_t n, const uint8_t* r, const uint8_t* g, const uint8_t* b);
    // Alpha samples, given as 8-bit values (each v << 8); needs MakeAlpha.
    void StoreAlpha8(uint32_t y, uint32_t x0, uint32_t n, const uint8_t* a);

    // Keeps a colour table for the table rule: its number, or -1 when too
    // many are kept already. named[i] tells whether entry i is the one its
    // high bytes name (no other entry has the same high bytes and other
    // low bytes).
    int32_t AddTable(const Colour* table, bool* named);

    // Row y made whole: an untouched row becomes white.
    void FinishRow(uint32_t y);
    // The picture, its alpha turned round, handed over to the caller.
    KX_GfxBuffer* TakePicture();

    static constexpr uint32_t kRuns = 4;
    static constexpr uint32_t kTables = 32;

private:
    enum : uint8_t { kSame = 0, kEcho = 1, kTable = 2 };
    struct Rule {
        uint8_t Kind = kSame;
        uint8_t R = 0, G = 0, B = 0;  // kSame: the low bytes; kTable: R is the table
        bool operator==(const Rule& o) const { return Kind == o.Kind && R == o.R && G == o.G && B == o.B; }
    };
    struct Run {
        uint16_t End;  // one past its last column; the first run starts at 0
        Rule How;
    };
    struct Row {
        uint8_t* Low;    // 3 low bytes per pixel once materialised
        uint32_t Count;  // runs; 0: untouched
        Run Runs[kRuns];
    };
    struct Table {
        uint32_t Count;      // keys
        uint32_t Key[256];   // high bytes 0xRRGGBB, ascending
        uint32_t Low[256];   // low bytes 0xRRGGBB
    };

    uint8_t* RowPixels(uint32_t y) const { return Image->Data + (size_t)y * Width * 3; }
    Row& Touch(uint32_t y, uint32_t x0, uint32_t n);
    bool Keeps(const Rule& r, const Fit& f) const;
    bool Place(Row& row, uint32_t x0, uint32_t end, const Fit& f);
    void Materialise(Row& row, uint32_t y);
    void RuleLows(const Rule& r, const uint8_t* high, uint8_t* low, uint32_t n) const;

    KX_GfxBuffer* Image = nullptr;
    uint8_t* Alpha = nullptr;  // Image's alpha map
    uint32_t Width = 0, Height = 0;
    KXVecPtr<Row> Rows;
    KXVecPtr<Table> Tables;
    uint32_t TableCount = 0;
};

class Player {
public:
    Player(KXObject* module, FILE* file);
    // Runs one picture; the image goes to the module's LoadedBuffer.
    uint32_t Play();

    // ---- state shared with the handlers ----
    KXObject* Module;
    Input In;
    int Version = 2;
    Rect Frame;
    uint32_t Width = 0, Height = 0;  // canvas, from the frame as 16-bit values
    Canvas Paint;                    // made when both are above 0
    Rect Clip;
    int32_t PenH = 1, PenW = 1;
    uint32_t PenMode = 0, TextMode = 0;
    Transfer PenTransfer = Transfer::SrcCopy, TextTransfer = Transfer::SrcCopy;
    uint8_t PenPat[64], FillPat[64], BkPat[64];
    Colour Fore{0, 0, 0}, Back{0xFFFF, 0xFFFF, 0xFFFF}, Op{0xFFFF, 0xFFFF, 0xFFFF};
    int32_t PenX = 0, PenY = 0;
    Rect LastRect;
    uint32_t TextFont = 0, TextFace = 0, TextSize = 0;
    bool Rotated = false, CentreApplied = false;
    uint32_t Rotation = 0;
    int32_t CentreX = 0, CentreY = 0;
    // The pen's work so far and its budgets, which keep the painting of any
    // picture to about a second. Points: four coats of the canvas (of a
    // canvas beyond 2^28 points, four coats of that size), and some for
    // small canvases; a point combined with the canvas beneath counts
    // kCombinedWork (it is read, mixed and written back), one copied counts
    // 1. Stamps of the pen, each of which costs about as much as a few dozen
    // points: kStampBudget. A picture whose pen would work more (a huge pen
    // traced over and over, the canvas painted again and again, lines by
    // the million) is refused with 14 before that stamp.
    uint64_t PenWork = 0, PenBudget = 0, PenStamps = 0;
    static constexpr uint64_t kCombinedWork = 4, kStampBudget = uint64_t(1) << 24;
    void ChargePen(uint64_t copied, uint64_t combined);
    // Blocks for the high and low bytes of pattern row k's prepared run
    // (3 x Width bytes each).
    void PenRunBytes(uint32_t k, uint8_t** high, uint8_t** low);
    // Whether anything reached the canvas: a picture that paints nothing is
    // its frame alone, and a frame of more than BlankLimit bytes from such
    // a picture is refused rather than handed out as a sea of white.
    bool Painted = false;
    static constexpr uint64_t BlankLimit = uint64_t(64) << 20;

    // The transfer of src into dst, n colours (a row's run).
    void Mix(Colour* dst, const Colour* src, uint32_t n, Transfer t) const;
    // Combines n source colours into row y of the canvas from column x0 on.
    void CombineRun(uint32_t y, uint32_t x0, uint32_t n, const Colour* src, Transfer t);
    void StorePixel(uint32_t x, uint32_t y, const Colour& c) { Paint.Store(y, x, 1, &c); }
    void CombinePixel(uint32_t x, uint32_t y, const Colour& c, Transfer t) { CombineRun(y, x, 1, &c, t); }
    // The canvas column and row of a picture point, or false when it lies
    // off the canvas.
    bool CanvasPoint(int32_t x, int32_t y, uint32_t* cx, uint32_t* cy) const;
    void MakeAlphaPlane();
    // Row scratch of Width colours each, and of 3 x Width bytes.
    Colour* Scratch() { return RowSrc.get(); }
    uint8_t* ScratchBytes() { return RowBytes.get(); }

private:
    uint32_t PlayPicture();
    void MakeCanvas();
    void StoreCanvas();
    void HandleOpcode(uint32_t op);
    void HandleComment(uint32_t kind, uint32_t length);
    void SkipShape();
    uint32_t NextOpcode();

    KXVecPtr<Colour> RowSrc, RowDst;
    KXVecBlock RowBytes;
    KXVecBlock PenRuns;  // made on first use
};

// Handlers in kxoPICT_pixmaps.cpp.
void DrawBitsRect(Player& p, bool region);  // 0x90, 0x98 (false) and 0x91, 0x99 (true)
void DrawDirectBits(Player& p);             // 0x9A
void SkipPixPat(Player& p);                 // 0x12, 0x13, 0x14

// Handlers in kxoPICT_drawing.cpp.
void Line(Player& p);
void LineFrom(Player& p);
void ShortLine(Player& p);
void ShortLineFrom(Player& p);
void FrameRect(Player& p, bool same);
void PaintRect(Player& p, bool same);
void PaintPoly(Player& p);
void Text(Player& p, uint32_t op);  // 0x28 to 0x2B

}  // namespace kxpict
