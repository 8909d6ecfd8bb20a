// kxoPICT_player: the QuickDraw picture interpreter (see kxoPICT_player.h).
#include "formats/raster/kxoPICT_player.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace kxpict {

// Every failure unwinds to Player::Play, the only place that catches a Failure; it logs the tag
// and returns the code as the result of the whole picture.
void Fail(uint32_t code, const char* tag) { throw Failure{code, tag}; }

void Log(const char* format, ...) {
    KXLog* log = __kxlib_log_global;
    if (!log || !log->File || log->Level < 9) return;  // formatting costs more than the line is worth
    char text[512];
    va_list args;
    va_start(args, format);
    // The line is cut at 511 characters; vsnprintf truncates a longer one.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log->Log(9, "%-16s: %s\n", "pict", text);
}

Transfer SelectTransfer(uint32_t mode) {
    static const Transfer low[8] = {Transfer::SrcCopy,    Transfer::SrcOr,    Transfer::SrcXor,    Transfer::SrcBic,
                                    Transfer::NotSrcCopy, Transfer::NotSrcOr, Transfer::NotSrcXor, Transfer::NotSrcBic};
    static const Transfer high[8] = {Transfer::Blend,       Transfer::AddPin, Transfer::AddOver, Transfer::SubPin,
                                     Transfer::Transparent, Transfer::AddMax, Transfer::SubOver, Transfer::AddMin};
    // Modes 0 to 7 pick the Boolean transfers and 32 to 39 the arithmetic ones; any other value
    // falls back to SrcCopy. Example: mode 36 gives high[4], Transparent; mode 20 gives SrcCopy.
    if (mode < 8) return low[mode];
    if (mode >= 32 && mode < 40) return high[mode - 32];
    return Transfer::SrcCopy;
}

// ---- Input ----------------------------------------------------------------------

bool Input::Refill() {
    // The stream is repositioned on each refill because Skip and Rewind move only Pos, and
    // Remaining may move the stream. The buffer then covers [Pos, Pos + BufLen); false at the end
    // of the file or when the seek fails.
    if (fseeko(File, (off_t)Pos, SEEK_SET) != 0) return false;
    BufStart = Pos;
    BufLen = fread(Buf, 1, sizeof(Buf), File);
    return BufLen > 0;
}

uint8_t Input::Byte() {
    // A refill is needed when Pos lies outside the buffered window, whether after a skip, a rewind
    // or use of the whole buffer. Reading past the end fails with read-1.
    if ((Pos < BufStart || Pos >= BufStart + BufLen) && !Refill()) Fail(14, "read-1");
    return Buf[Pos++ - BufStart];
}

uint16_t Input::Word() {
    // The high byte is read in its own statement, so the two reads keep their order: bytes 0x12
    // 0x34 give 0x1234.
    uint16_t hi = Byte();
    return (uint16_t)(hi << 8 | Byte());
}

uint32_t Input::Long() {
    // Two words, the high one first: bytes 00 01 00 02 give 0x00010002.
    uint32_t hi = Word();
    return hi << 16 | Word();
}

Rect Input::ReadRect() {
    // QuickDraw order: top, left, bottom, right.
    Rect r;
    r.Top = SignedWord();
    r.Left = SignedWord();
    r.Bottom = SignedWord();
    r.Right = SignedWord();
    return r;
}

// A point is stored vertical first, so y is read before x.
void Input::ReadPoint(int32_t* x, int32_t* y) {
    *y = SignedWord();
    *x = SignedWord();
}

void Input::Block(void* out, uint64_t n) {
    uint8_t* d = static_cast<uint8_t*>(out);
    while (n) {
        // Copies in pieces of whatever the buffer holds, refilling between them. If the file ends
        // first it fails with read-2; the bytes before that are already copied and Pos has moved
        // past them.
        if ((Pos < BufStart || Pos >= BufStart + BufLen) && !Refill()) Fail(14, "read-2");
        size_t have = (size_t)(BufStart + BufLen - Pos);
        size_t k = have < n ? have : (size_t)n;
        memcpy(d, Buf + (Pos - BufStart), k);
        d += k;
        Pos += k;
        n -= k;
    }
}

void Input::Skip(uint64_t n) {
    // Lazily: the next read seeks; a position past the end fails there.
    if (n > UINT64_MAX / 2 - Pos) Fail(14, "seek-1");
    // Only Pos moves; the next read seeks. Keeping Pos below half the 64-bit range means Pos + n
    // cannot wrap.
    Pos += n;
}

uint64_t Input::Remaining() {
    // Size below zero means not yet known. The file's length is measured once and the stream put
    // back where it was.
    if (Size < 0) {
        const off_t here = ftello(File);
        if (fseeko(File, 0, SEEK_END) != 0) return 0;
        Size = (int64_t)ftello(File);
        fseeko(File, here, SEEK_SET);
        BufLen = 0;  // the stream moved: read anew
    }
    // After a skip past the end of the file, Pos exceeds Size and zero is answered rather than a
    // wrapped difference.
    return (uint64_t)Size > Pos ? (uint64_t)Size - Pos : 0;
}

// ---- Canvas ---------------------------------------------------------------------

Canvas::~Canvas() {
    // Only rows that Materialise reached have a Low block. Materialise released it from its owner,
    // so the destructor frees it by hand.
    if (Rows)
        for (uint32_t y = 0; y < Height; ++y) FreeVec(Rows.get()[y].Low);
    KXSUP_FreeGfxBuffer(Image);
}

void Canvas::Make(uint32_t width, uint32_t height) {
    uint32_t size = 0;
    // The size is checked before any allocation, so a width and height whose 3-byte picture is
    // refused fail here with nothing made.
    if (KXSUP_CheckSize(&size, width, height, 3) != KXERR_NONE) Fail(3, "plane-alloc");
    Rows = Alloc<Row>(height, true, "plane-alloc");
    Width = width;
    Height = height;
    // Cleared, and so free until written: untouched rows are made white at the end.
    if (KXF_NewImage(&Image, ONEPLANE, width, height, 24, 24, true) != KXERR_NONE) Fail(3, "plane-alloc");
}

void Canvas::MakeAlpha() {
    // Repeated calls keep the plane already attached.
    if (Alpha) return;
    if (KXF_AttachAlpha8(Image) != KXERR_NONE) Fail(3, "alpha-alloc");
    Alpha = KXSUP_AlphaBytes(Image);
}

// A row's first write makes the rest of it white: 0xFFFF, whose low bytes
// are its high ones.
Canvas::Row& Canvas::Touch(uint32_t y, uint32_t x0, uint32_t n) {
    Row& row = Rows.get()[y];
    // Count 0 marks a row never written. Only the columns outside the write are whitened, because
    // the caller fills [x0, x0 + n) right after. Example: Width 10, x0 3, n 4: bytes 0 to 8 and 21
    // to 29 become 0xFF.
    if (row.Count == 0) {
        uint8_t* d = RowPixels(y);
        memset(d, 0xFF, (size_t)x0 * 3);
        memset(d + (size_t)(x0 + n) * 3, 0xFF, (size_t)(Width - x0 - n) * 3);
        row.Runs[0] = Run{(uint16_t)Width, Rule{kEcho, 0, 0, 0}};
        row.Count = 1;
    }
    return row;
}

bool Canvas::Keeps(const Rule& r, const Fit& f) const {
    // Whether the low bytes of the stored colours follow rule r. kSame: every low byte is the
    // rule's R, G or B. kEcho: every low byte equals its high byte. Any other kind is a table rule
    // whose R field holds the table number.
    switch (r.Kind) {
    case kSame: return f.Same && f.R == r.R && f.G == r.G && f.B == r.B;
    case kEcho: return f.Echo;
    default: return f.Table == (int32_t)r.R;
    }
}

// Columns [x0, end) of a row of runs take a rule the stored colours keep
// to (a neighbour's first, so that the runs merge); false, with the row as
// it was, when there is none or the row would need more than kRuns runs.
bool Canvas::Place(Row& row, uint32_t x0, uint32_t end, const Fit& f) {
    const Run* runs = row.Runs;
    // Finds the run holding column x, the first whose End is above x. Touch makes the last run end
    // at Width, so for any x below Width the loop stops inside the row.
    auto at = [&](uint32_t x) -> uint32_t {
        uint32_t k = 0;
        while (runs[k].End <= x) ++k;
        return k;
    };
    const uint32_t first = at(x0);
    // The whole span already lies in one run whose rule fits, so nothing changes.
    if (end <= runs[first].End && Keeps(runs[first].How, f)) return true;
    Rule pick;
    bool found = false;
    auto consider = [&](const Rule& r) {
        if (!found && Keeps(r, f)) pick = r, found = true;
    };
    // The candidates in order: the left neighbour, the right neighbour, one uniform low colour,
    // echo, then the table. The first that fits is taken, so the span tends to merge into a run
    // beside it.
    if (x0 > 0) consider(runs[at(x0 - 1)].How);
    if (end < Width) consider(runs[at(end)].How);
    if (f.Same) consider(Rule{kSame, f.R, f.G, f.B});
    if (f.Echo) consider(Rule{kEcho, 0, 0, 0});
    if (f.Table >= 0) consider(Rule{kTable, (uint8_t)f.Table, 0, 0});
    if (!found) return false;
    Run out[kRuns];
    uint32_t m = 0;
    bool fits = true;
    auto put = [&](uint32_t e, const Rule& r) {
        // Equal rules next to each other merge into one run. Beyond kRuns runs, fits turns false;
        // out is copied back only at the end, so the row stays as it was.
        if (m && out[m - 1].How == r) out[m - 1].End = (uint16_t)e;
        else if (m < kRuns) out[m++] = Run{(uint16_t)e, r};
        else fits = false;
    };
    uint32_t start = 0;
    bool placed = false;
    // The runs are rebuilt from scratch. The part of each run before x0 is kept, the span is put
    // once at the first run that reaches past x0, and the part of each run beyond end is kept.
    // Runs that lie wholly inside the span vanish. Example: one echo run ending at 10, span [3, 6)
    // with a uniform rule: echo to 3, uniform to 6, echo to 10.
    for (uint32_t i = 0; i < row.Count && fits; ++i) {
        const uint32_t e = runs[i].End;
        if (start < x0) put(std::min(e, x0), runs[i].How);
        if (!placed && e > x0) {
            put(end, pick);
            placed = true;
        }
        if (e > end) put(e, runs[i].How);
        start = e;
    }
    if (!fits) return false;
    std::copy(out, out + m, row.Runs);
    row.Count = m;
    return true;
}

void Canvas::RuleLows(const Rule& r, const uint8_t* high, uint8_t* low, uint32_t n) const {
    if (r.Kind == kEcho) {
        memcpy(low, high, (size_t)n * 3);
    } else if (r.Kind == kSame) {
        for (uint32_t i = 0; i < n; ++i) {
            low[3 * i] = r.R;
            low[3 * i + 1] = r.G;
            low[3 * i + 2] = r.B;
        }
    } else {
        const Table& t = Tables.get()[r.R];
        for (uint32_t i = 0; i < n; ++i) {
            // The key is the three high bytes as one 24-bit number. AddTable keeps the keys
            // sorted, so a binary search finds them; a key not in the table gives low bytes of 0.
            const uint32_t key = (uint32_t)high[3 * i] << 16 | high[3 * i + 1] << 8 | high[3 * i + 2];
            const uint32_t* k = std::lower_bound(t.Key, t.Key + t.Count, key);
            const uint32_t v = k != t.Key + t.Count && *k == key ? t.Low[k - t.Key] : 0;
            low[3 * i] = (uint8_t)(v >> 16);
            low[3 * i + 1] = (uint8_t)(v >> 8);
            low[3 * i + 2] = (uint8_t)v;
        }
    }
}

// The row's low bytes, from its runs, in a block of its own.
void Canvas::Materialise(Row& row, uint32_t y) {
    // Once runs cannot describe a row, the row gets its own low bytes for every column. From then
    // on Store and Load use Low and no longer consult the runs. The block is released here and
    // freed in the destructor.
    row.Low = Alloc<uint8_t>((uint64_t)Width * 3, false, "low-alloc").release();
    const uint8_t* high = RowPixels(y);
    uint32_t start = 0;
    for (uint32_t i = 0; i < row.Count; ++i) {
        RuleLows(row.Runs[i].How, high + (size_t)start * 3, row.Low + (size_t)start * 3, row.Runs[i].End - start);
        start = row.Runs[i].End;
    }
}

void Canvas::Load(uint32_t y, uint32_t x0, uint32_t n, Colour* out) const {
    const Row& row = Rows.get()[y];
    if (row.Count == 0) {
        // A row never written reads as white, as FinishRow will make it.
        std::fill(out, out + n, Colour{0xFFFF, 0xFFFF, 0xFFFF});
        return;
    }
    auto join = [](const uint8_t* h, const uint8_t* l, uint32_t count, Colour* o) {
        for (uint32_t i = 0; i < count; ++i)
            o[i] = Colour{(uint16_t)(h[3 * i] << 8 | l[3 * i]), (uint16_t)(h[3 * i + 1] << 8 | l[3 * i + 1]),
                          (uint16_t)(h[3 * i + 2] << 8 | l[3 * i + 2])};
    };
    const uint8_t* high = RowPixels(y);
    if (row.Low) {
        join(high + (size_t)x0 * 3, row.Low + (size_t)x0 * 3, n, out);
        return;
    }
    // Low bytes from runs are rebuilt at most 256 pixels at a time into this stack buffer, and the
    // rebuild may span several runs.
    uint8_t low[3 * 256];
    uint32_t k = 0, x = x0;
    const uint32_t end = x0 + n;
    while (row.Runs[k].End <= x0) ++k;
    for (; x < end; ++k) {
        const uint32_t e = std::min<uint32_t>(row.Runs[k].End, end);
        while (x < e) {
            const uint32_t count = std::min<uint32_t>(e - x, 256);
            RuleLows(row.Runs[k].How, high + (size_t)x * 3, low, count);
            join(high + (size_t)x * 3, low, count, out + (x - x0));
            x += count;
        }
    }
}

Canvas::Fit Canvas::SplitHigh(const Colour* c, uint32_t n, uint8_t* high, int32_t table) {
    // Only the low bytes of the first colour are kept, as the uniform candidate.
    const uint8_t r0 = (uint8_t)c[0].R, g0 = (uint8_t)c[0].G, b0 = (uint8_t)c[0].B;
    uint32_t echo = 0, same = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = c[i].R, g = c[i].G, b = c[i].B;
        high[3 * i] = (uint8_t)(r >> 8);
        high[3 * i + 1] = (uint8_t)(g >> 8);
        high[3 * i + 2] = (uint8_t)(b >> 8);
        // echo stays 0 only when every channel's low byte equals its high byte, as in 0xABAB. same
        // stays 0 only when every low byte equals the first colour's: 0x1200 and 0x3400 pass with
        // low 0.
        echo |= (((r >> 8) ^ r) | ((g >> 8) ^ g) | ((b >> 8) ^ b)) & 0xFF;
        same |= ((r ^ r0) | (g ^ g0) | (b ^ b0)) & 0xFF;
    }
    return Fit{echo == 0, same == 0, r0, g0, b0, table};
}

void Canvas::SplitLow(const Colour* c, uint32_t n, uint8_t* low) {
    for (uint32_t i = 0; i < n; ++i) {
        low[3 * i] = (uint8_t)c[i].R;
        low[3 * i + 1] = (uint8_t)c[i].G;
        low[3 * i + 2] = (uint8_t)c[i].B;
    }
}

void Canvas::Store(uint32_t y, uint32_t x0, uint32_t n, const Colour* c, int32_t table) {
    Row& row = Touch(y, x0, n);
    const Fit how = SplitHigh(c, n, RowPixels(y) + (size_t)x0 * 3, table);
    // The high bytes are written first. If Place fails, Materialise rebuilds the lows from the old
    // runs. The span's lows come out wrong that way, and the next line overwrites them.
    if (!row.Low && !Place(row, x0, x0 + n, how)) Materialise(row, y);
    if (row.Low) SplitLow(c, n, row.Low + (size_t)x0 * 3);
}

void Canvas::PrepareRun(const Colour* c, uint32_t n, PreparedRun* out) const {
    // The split is done once so that StoreRun can copy the same run to many rows. The run carries
    // no table number.
    out->How = SplitHigh(c, n, out->High, -1);
    SplitLow(c, n, out->Low);
    out->Count = n;
}

void Canvas::StoreRun(uint32_t y, uint32_t x0, const PreparedRun& run) {
    const uint32_t n = run.Count;
    Row& row = Touch(y, x0, n);
    memcpy(RowPixels(y) + (size_t)x0 * 3, run.High, (size_t)n * 3);
    if (!row.Low && !Place(row, x0, x0 + n, run.How)) Materialise(row, y);
    if (row.Low) memcpy(row.Low + (size_t)x0 * 3, run.Low, (size_t)n * 3);
}

void Canvas::Store8(uint32_t y, uint32_t x0, uint32_t n, const uint8_t* r, const uint8_t* g, const uint8_t* b) {
    Row& row = Touch(y, x0, n);
    uint8_t* d = RowPixels(y) + (size_t)x0 * 3;
    for (uint32_t i = 0; i < n; ++i) {
        d[3 * i] = r[i];
        d[3 * i + 1] = g[i];
        d[3 * i + 2] = b[i];
    }
    // Samples of 8 bits are the high bytes over a low byte of 0. The uniform rule with colour 0,
    // 0, 0 describes that.
    if (!row.Low && !Place(row, x0, x0 + n, Fit{false, true, 0, 0, 0, -1})) Materialise(row, y);
    if (row.Low) memset(row.Low + (size_t)x0 * 3, 0, (size_t)n * 3);
}

void Canvas::StoreAlpha8(uint32_t y, uint32_t x0, uint32_t n, const uint8_t* a) {
    uint8_t* d = Alpha + (size_t)y * Width + x0;
    // Alpha is kept inverted while drawing, and TakePicture flips every byte once. A byte still 0
    // at the end comes out as 0xFF.
    for (uint32_t i = 0; i < n; ++i) d[i] = (uint8_t)~a[i];
}

int32_t Canvas::AddTable(const Colour* table, bool* named) {
    struct Entry {
        uint32_t Key, Low, Index;
    } e[256];
    for (uint32_t i = 0; i < 256; ++i) {
        const Colour& c = table[i];
        e[i] = Entry{(uint32_t)(c.R >> 8) << 16 | (uint32_t)(c.G >> 8) << 8 | (uint32_t)(c.B >> 8),
                     (uint32_t)(c.R & 0xFF) << 16 | (uint32_t)(c.G & 0xFF) << 8 | (uint32_t)(c.B & 0xFF), i};
    }
    // Entries are sorted by their high bytes. Equal keys then sit together, and the table's keys
    // come out sorted, as the lower_bound in RuleLows needs.
    std::sort(e, e + 256, [](const Entry& a, const Entry& b) { return a.Key < b.Key; });
    Table t;
    t.Count = 0;
    for (uint32_t i = 0; i < 256;) {
        uint32_t j = i;
        bool one = true;
        for (; j < 256 && e[j].Key == e[i].Key; ++j) one = one && e[j].Low == e[i].Low;
        // A high triple is named only when every entry that shares it has the same low bytes, so
        // the high bytes alone give the full colour back. Example: 0xFF00 and 0xFFFF red share
        // high 0xFF, so neither is named.
        for (uint32_t k = i; k < j; ++k) named[e[k].Index] = one;
        if (one) {
            t.Key[t.Count] = e[i].Key;
            t.Low[t.Count++] = e[i].Low;
        }
        i = j;
    }
    // A table equal to one already added is reused by number. When all kTables are taken, -1 is
    // answered; copyRow then ignores named and stores without a table.
    for (uint32_t k = 0; k < TableCount; ++k) {
        const Table& o = Tables.get()[k];
        if (o.Count == t.Count && std::equal(t.Key, t.Key + t.Count, o.Key) && std::equal(t.Low, t.Low + t.Count, o.Low))
            return (int32_t)k;
    }
    if (TableCount == kTables) return -1;
    if (!Tables) Tables = Alloc<Table>(kTables, false, "table-alloc");
    Tables.get()[TableCount] = t;
    return (int32_t)TableCount++;
}

void Canvas::FinishRow(uint32_t y) {
    // Rows never written are whitened whole here; Touch whitened only the rest of rows that were
    // written.
    if (Rows.get()[y].Count == 0) memset(RowPixels(y), 0xFF, (size_t)Width * 3);
}

KX_GfxBuffer* Canvas::TakePicture() {
    if (Alpha) {
        const size_t n = (size_t)Width * Height;
        // The inverted alpha kept by StoreAlpha8 is turned back, once for the whole plane.
        for (size_t i = 0; i < n; ++i) Alpha[i] = (uint8_t)~Alpha[i];
    }
    KX_GfxBuffer* b = Image;
    // The caller now owns the image. Image is cleared so the destructor no longer refers to it.
    Image = nullptr;
    Alpha = nullptr;
    return b;
}

// ---- Player ---------------------------------------------------------------------

Player::Player(KXObject* module, FILE* file) : Module(module), In(file) {
    // Every one of the 64 cells is set, as readPattern would store the byte 0xFF in every row.
    memset(PenPat, 1, sizeof(PenPat));
    memset(FillPat, 1, sizeof(FillPat));
    memset(BkPat, 1, sizeof(BkPat));
}

uint32_t Player::Play() {
    try {
        return PlayPicture();
    } catch (const Failure& f) {
        Log("PICT Decode Error: %ld (%s)", (long)f.Code, f.Tag);
        return f.Code;
    }
}

bool Player::CanvasPoint(int32_t x, int32_t y, uint32_t* cx, uint32_t* cy) const {
    // 64-bit arithmetic, so the subtraction cannot overflow. Outside the canvas the answer is
    // false and the outputs stay untouched.
    const int64_t px = (int64_t)x - Frame.Left, py = (int64_t)y - Frame.Top;
    if (px < 0 || py < 0 || px >= Width || py >= Height) return false;
    *cx = (uint32_t)px;
    *cy = (uint32_t)py;
    return true;
}

void Player::Mix(Colour* d, const Colour* s, uint32_t n, Transfer t) const {
    const Colour fore = Fore, back = Back, op = Op;
    auto each = [&](auto f) {
        for (uint32_t i = 0; i < n; ++i) {
            // Each channel is combined separately, with Op's matching channel as the third
            // operand.
            d[i].R = (uint16_t)f(s[i].R, d[i].R, op.R);
            d[i].G = (uint16_t)f(s[i].G, d[i].G, op.G);
            d[i].B = (uint16_t)f(s[i].B, d[i].B, op.B);
        }
    };
    auto where = [&](auto test, const Colour& c) {
        for (uint32_t i = 0; i < n; ++i)
            if (test(s[i])) d[i] = c;
    };
    const auto black = [](const Colour& c) { return c.IsBlack(); };
    const auto white = [](const Colour& c) { return c.IsWhite(); };
    switch (t) {
    case Transfer::SrcCopy:
        // Black source becomes the foreground colour and every other source colour the background
        // colour.
        for (uint32_t i = 0; i < n; ++i) d[i] = s[i].IsBlack() ? fore : back;
        break;
    case Transfer::SrcOr: where(black, fore); break;
    // The destination XOR the inverted source, cut to 16 bits.
    case Transfer::SrcXor: each([](uint32_t a, uint32_t b, uint32_t) { return (b ^ ~a) & 0xFFFF; }); break;
    case Transfer::SrcBic: where(black, back); break;
    case Transfer::NotSrcCopy:
        for (uint32_t i = 0; i < n; ++i) {
            if (s[i].IsWhite()) d[i] = fore;
            else if (s[i].IsBlack()) d[i] = back;
        }
        break;
    case Transfer::NotSrcOr: where(white, fore); break;
    case Transfer::NotSrcXor: each([](uint32_t a, uint32_t b, uint32_t) { return b ^ a; }); break;
    case Transfer::NotSrcBic: where(white, back); break;
    case Transfer::Blend:
        // The source weighs op/65536. Example: op 0x8000, source 0xFFFF, destination 0: 65535 *
        // 32768 / 65536 = 32767, plus 0.
        each([](uint32_t a, uint32_t b, uint32_t op) { return a * op / 65536 + b * (65536 - op) / 65536; });
        break;
    // The sum is capped at op; SubPin below floors the difference at op, comparing signed so that
    // a negative difference floors too.
    case Transfer::AddPin: each([](uint32_t a, uint32_t b, uint32_t op) { return a + b > op ? op : a + b; }); break;
    case Transfer::AddOver: each([](uint32_t a, uint32_t b, uint32_t) { return (a + b) & 0xFFFF; }); break;
    case Transfer::SubPin:
        each([](uint32_t a, uint32_t b, uint32_t op) { return (int32_t)b - (int32_t)a < (int32_t)op ? op : b - a; });
        break;
    case Transfer::Transparent:
        // Source pixels equal to the background colour leave the destination as it was.
        for (uint32_t i = 0; i < n; ++i)
            if (!(s[i] == back)) d[i] = s[i];
        break;
    case Transfer::AddMax: each([](uint32_t a, uint32_t b, uint32_t) { return a > b ? a : b; }); break;
    case Transfer::SubOver: each([](uint32_t a, uint32_t b, uint32_t) { return (b - a) & 0xFFFF; }); break;
    case Transfer::AddMin: each([](uint32_t a, uint32_t b, uint32_t) { return a < b ? a : b; }); break;
    }
}

void Player::CombineRun(uint32_t y, uint32_t x0, uint32_t n, const Colour* src, Transfer t) {
    // Read, combine, write back, through the RowDst scratch row.
    Colour* d = RowDst.get();
    Paint.Load(y, x0, n, d);
    Mix(d, src, n, t);
    Paint.Store(y, x0, n, d);
}

// A canvas of the frame, white (alpha: opaque). A frame whose right lies
// left of its left (or bottom above top) would wrap to a huge canvas, and
// one whose picture could not be stored is refused before anything is
// drawn. A frame without pixels gets no canvas: nothing reaches it, and
// the end refuses it.
void Player::MakeCanvas() {
    if (Frame.Right < Frame.Left || Frame.Bottom < Frame.Top) Fail(3, "plane-alloc");
    // The check above keeps both differences from being negative.
    Width = (uint16_t)(Frame.Right - Frame.Left);
    Height = (uint16_t)(Frame.Bottom - Frame.Top);
    Clip = Frame;
    uint32_t picture = 0;
    if (KXSUP_CheckSize(&picture, Width, Height, 3) != KXERR_NONE) Fail(3, "plane-alloc");
    // A frame without pixels allocates nothing; StoreCanvas refuses it later.
    if (Width && Height) {
        Paint.Make(Width, Height);
        RowSrc = Alloc<Colour>(Width, false, "plane-alloc");
        RowDst = Alloc<Colour>(Width, false, "plane-alloc");
        RowBytes = Alloc<uint8_t>((uint64_t)Width * 3, false, "plane-alloc");
    }
    // Canvas pixels, capped at 2^28, times 4, plus 2^27. Example: 100 by 100 gives 40000 +
    // 134217728 = 134257728.
    PenBudget = std::min<uint64_t>((uint64_t)Width * Height, uint64_t(1) << 28) * 4 + (uint64_t(1) << 27);
}

void Player::ChargePen(uint64_t copied, uint64_t combined) {
    // Combined work costs kCombinedWork per pixel. Stamps are counted apart, and overrunning
    // either budget fails with pen-budget.
    PenWork += copied + combined * kCombinedWork;
    if (PenWork > PenBudget || ++PenStamps > kStampBudget) Fail(14, "pen-budget");
}

void Player::PenRunBytes(uint32_t k, uint8_t** high, uint8_t** low) {
    const size_t row = (size_t)Width * 3;
    // One block of 16 row sizes: slot k is a high row at 2k rows followed by its low row, so k
    // from 0 to 7 fits.
    if (!PenRuns) PenRuns = Alloc<uint8_t>((uint64_t)row * 16, false, "paint-1");
    *high = PenRuns.get() + row * 2 * k;
    *low = *high + row;
}

void Player::MakeAlphaPlane() {
    // Without a canvas there is nothing to attach alpha to.
    if (Paint.Made()) Paint.MakeAlpha();
}

void Player::StoreCanvas() {
    Log("output_ppm-begin");
    if (Width == 0) Fail(14, "gfxb-1");
    if (Height == 0) Fail(14, "gfxb-2");
    if (!Paint.Made()) Fail(14, "gfxb-3");
    // A picture that nothing painted is refused when its 3-byte-per-pixel size exceeds BlankLimit.
    if (!Painted && (uint64_t)Width * Height * 3 > BlankLimit) Fail(14, "gfxb-blank");
    for (uint32_t y = 0; y < Height; ++y) {
        Paint.FinishRow(y);
        // Progress every eighth row and on the last one. Example: Height 20 reports 40, 80 and 100
        // percent at rows 7, 15 and 19.
        if (Module->ProgressHook && ((y & 7) == 7 || y + 1 == Height))
            KXF_Progress(Module, (uint32_t)((uint64_t)(y + 1) * 100 / Height));
    }
    KX_GfxBuffer* img = Paint.TakePicture();
    // The new picture replaces any buffer the module already holds.
    if (Module->LoadedBuffer) KXSUP_FreeGfxBuffer(Module->LoadedBuffer);
    Module->LoadedBuffer = img;
    Log("output_ppm-end");
}

uint32_t Player::NextOpcode() {
    if (Version == 1) return In.Byte();
    // Version 2 opcodes are words at even offsets. The 512-byte preamble is even, so Consumed has
    // the same parity as the picture data.
    if (In.Consumed() & 1) In.Skip(1);
    return In.Word();
}

void Player::SkipShape() {
    const uint32_t size = In.Word();
    // A size above 2 counts its own word, so size - 2 bytes remain.
    if (size == 1 || size == 2) In.Skip(size);
    else if (size > 2) In.Skip(size - 2);
}

void Player::HandleComment(uint32_t kind, uint32_t length) {
    // Five bytes of the text-begin data are read, the rest is skipped by the last line. With a
    // length below 6 the whole comment is skipped and Rotated is unchanged.
    if (kind == 150 && length >= 6) {  // text begins
        In.Byte();                      // justification
        In.Byte();                      // flip
        Rotation = In.Word();
        In.Byte();                      // line spacing
        length -= 5;
        Rotated = true;
        CentreApplied = false;
    } else if (kind == 151) {  // text ends
        Rotated = false;
    } else if (kind == 154 && length >= 8) {  // text centre
        // The word after each kept one is skipped.
        CentreY = In.SignedWord();
        In.Skip(2);
        CentreX = In.SignedWord();
        In.Skip(2);
        length -= 8;
    }
    // Whatever data is left, all of it for kinds with no handler; 0xA0 passes a length of 0.
    In.Skip(length);
}

namespace {

// Data lengths of the opcodes up to 0xA1 that are skipped; -1: a length
// word follows, then that many bytes. Opcodes with handlers are not here.
int32_t skipLength(uint32_t op) {
    switch (op) {
    case 0x06: case 0x0B: case 0x0C: case 0x0E: case 0x0F: return 4;
    case 0x10: return 8;
    case 0x11: return 1;
    case 0x16: return 2;
    case 0x1D: return 6;
    default: break;
    }
    // Example: 0x64 answers 12; 0x94 answers -1, so its length word is read. Unlisted opcodes
    // answer 0 and take no data.
    if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F) || (op >= 0x92 && op <= 0x97) || (op >= 0x9B && op <= 0x9F))
        return -1;
    if ((op >= 0x32 && op <= 0x37) || (op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) return 8;
    if (op >= 0x60 && op <= 0x67) return 12;
    if (op >= 0x68 && op <= 0x6F) return 4;
    return 0;
}

void readPattern(Input& in, uint8_t* pattern) {
    for (int r = 0; r < 8; ++r) {
        const uint8_t b = in.Byte();
        // The leftmost pixel is the top bit: the row byte 0xA0 gives 1, 0, 1, 0, 0, 0, 0, 0.
        for (int c = 0; c < 8; ++c) pattern[r * 8 + c] = (b >> (7 - c)) & 1;
    }
}

Colour readColour(Input& in) {
    Colour c;
    c.R = in.Word();
    c.G = in.Word();
    c.B = in.Word();
    return c;
}

// Modes 8 to 14 fold to 0 to 6: mode 10 becomes 2, SrcXor. Every other mode stays as it is.
uint32_t modeNumber(uint32_t m) { return m >= 8 && m <= 14 ? m - 8 : m; }

}  // namespace

void Player::HandleOpcode(uint32_t op) {
    if (op > 0xA1) {
        // Above 0xA1: 0x0C00 is 24 bytes; up to 0xAF a length word; up to 0xCF no data; up to 0xFE
        // a length long; the data length of 0x0100 to 0x7FFF comes from the opcode itself; up to
        // 0x80FF no data; beyond that a length long.
        if (op == 0x0C00) {
            Log("header skipped");
            In.Skip(24);
        } else if (op <= 0xAF) {
            In.Skip(In.Word());
        } else if (op <= 0xCF) {
            Log("reserved opcode grp 1: %lx", (unsigned long)op);
        } else if (op <= 0xFE) {
            const uint32_t n = In.Long();
            Log("reserved opcode grp 2: %lx", (unsigned long)op);
            In.Skip(n);
        } else if (op <= 0x7FFF) {
            Log("reserved opcode grp 3: %lx", (unsigned long)op);
            // Bits 7 to 14 give the length: 0x0200 >> 7 is 4 bytes.
            In.Skip((op >> 7) & 0xFF);
        } else if (op <= 0x80FF) {
            Log("reserved opcode grp 4: %lx", (unsigned long)op);
        } else {
            const uint32_t n = In.Long();
            Log("reserved opcode grp 5: %lx", (unsigned long)op);
            In.Skip(n);
        }
        return;
    }
    switch (op) {
    case 0x01: {  // Clip: a rectangle region is taken, others passed over
        const uint32_t size = In.Word();
        // 10 is the size word and a rectangle.
        if (size == 10) Clip = In.ReadRect();
        else if (size > 2) In.Skip(size - 2);
        break;
    }
    case 0x02: readPattern(In, BkPat); break;
    case 0x03: TextFont = In.Word(); break;
    case 0x04: TextFace = In.Byte(); break;
    case 0x05:
        TextMode = modeNumber(In.Word());
        // Text drops bit 0x40 before choosing its transfer; the pen keeps it.
        TextTransfer = SelectTransfer(TextMode & ~0x40u);
        break;
    case 0x07:
        PenH = In.SignedWord();
        PenW = In.SignedWord();
        break;
    case 0x08:  // the mode keeps bit 0x40, which selects srcCopy
        PenMode = modeNumber(In.Word());
        PenTransfer = SelectTransfer(PenMode);
        break;
    case 0x09: readPattern(In, PenPat); break;
    case 0x0A: readPattern(In, FillPat); break;
    case 0x0D: TextSize = In.Word(); break;
    // Pixel patterns are read through and dropped; the patterns kept are the 1-bit ones.
    case 0x12: case 0x13: case 0x14: SkipPixPat(*this); break;
    case 0x15: In.Word(); break;
    case 0x1A: Fore = readColour(In); break;
    case 0x1B: Back = readColour(In); break;
    case 0x1F: Op = readColour(In); break;
    case 0x20: Line(*this); break;
    case 0x21: LineFrom(*this); break;
    case 0x22: ShortLine(*this); break;
    case 0x23: ShortLineFrom(*this); break;
    case 0x28: case 0x29: case 0x2A: case 0x2B: Text(*this, op); break;
    case 0x30: FrameRect(*this, false); break;
    case 0x31: PaintRect(*this, false); break;
    case 0x38: FrameRect(*this, true); break;
    case 0x39: PaintRect(*this, true); break;
    case 0x71: PaintPoly(*this); break;
    case 0x90: case 0x98: DrawBitsRect(*this, false); break;
    case 0x91: case 0x99: DrawBitsRect(*this, true); break;
    case 0x9A: DrawDirectBits(*this); break;
    case 0xA0: HandleComment(In.Word(), 0); break;
    case 0xA1: {
        const uint32_t kind = In.Word();
        HandleComment(kind, In.Word());
        break;
    }
    default:
        // Region- and polygon-shaped data carries its own size word.
        if ((op >= 0x70 && op <= 0x77) || (op >= 0x80 && op <= 0x87)) {
            SkipShape();
        } else {
            const int32_t n = skipLength(op);
            In.Skip(n < 0 ? In.Word() : (uint32_t)n);
        }
        break;
    }
}

uint32_t Player::PlayPicture() {
    // The 512-byte preamble is skipped, then the size word and the frame. The canvas exists before
    // any opcode draws.
    In.Skip(512);
    In.Word();  // picture size, not used
    Frame = In.ReadRect();
    MakeCanvas();
    uint8_t b;
    // Zero bytes are passed over until the version opcode 0x11.
    while ((b = In.Byte()) == 0) {
    }
    // A bad header returns before StoreCanvas, so no picture is stored.
    if (b != 0x11) return KXERR_DECODE;
    const uint8_t v = In.Byte();
    if (v == 1) Version = 1;
    else if (v == 2 && In.Byte() == 0xFF) Version = 2;
    else return KXERR_FILEREQUIREMENTS;
    for (;;) {
        const uint32_t op = NextOpcode();
        if (op == 0xFF) break;  // the end: the byte FF (version 1) or the word 00FF
        Log("opcode: %lx (at: $%lx", (unsigned long)op, (unsigned long)In.Consumed());
        HandleOpcode(op);
    }
    StoreCanvas();
    Log("interpret-pict-end");
    return KXERR_NONE;
}

}  // namespace kxpict
