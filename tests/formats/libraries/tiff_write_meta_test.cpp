// The TIFF writer's metadata: the EXIF block's first directory merged
// into the main one, its EXIF and GPS directories rebuilt behind it, in
// the file's byte order (big-endian, or the block's with a maker note;
// read back by exiftool, libtiff and Pillow, from blocks made by hand and
// by exiftool), IPTC with its padding, XMP, ICC and the texts, each offset
// even and pointing at its data; which subtype writes what.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <map>

#include "core/colour.h"
#include "formats/libraries/kxoTIFFInternal.h"
#include "jfif_helpers.h"
#include "meta_exif_helpers.h"
#include "support/record_texts.h"
#include "tiff_helpers.h"

namespace {

using namespace tifftest;

// An EXIF block ("Exif", two zeros, a TIFF header) laid out by hand, in
// either byte order: IFD0 with EXIF and GPS pointers and a link to IFD1,
// which points at a small JPEG thumbnail; the EXIF directory points at an
// interoperability directory and, when asked, holds a maker note (which
// exiftool does not know and so refuses to rewrite).
struct ExifBlock {
    Bytes b;
    bool big = false;
    size_t ifd(size_t count) {
        const size_t at = b.size();
        b.resize(at + 2 + 12 * count + 4, 0);
        put16(b, at, (uint32_t)count);
        return at;
    }
    static void le16(Bytes& v, size_t at, uint32_t x) {
        v[at] = (uint8_t)x;
        v[at + 1] = (uint8_t)(x >> 8);
    }
    static void le32(Bytes& v, size_t at, uint32_t x) {
        le16(v, at, x & 0xFFFF);
        le16(v, at + 2, x >> 16);
    }
    void put16(Bytes& v, size_t at, uint32_t x) const {
        if (big) {
            v[at] = (uint8_t)(x >> 8);
            v[at + 1] = (uint8_t)x;
        } else {
            le16(v, at, x);
        }
    }
    void put32(Bytes& v, size_t at, uint32_t x) const {
        if (big) {
            put16(v, at, x >> 16);
            put16(v, at + 2, x & 0xFFFF);
        } else {
            le32(v, at, x);
        }
    }
    uint32_t tiffOffset(size_t at) const { return (uint32_t)(at - 6); }
    size_t data(const Bytes& d) {
        const size_t at = b.size();
        b.insert(b.end(), d.begin(), d.end());
        if (b.size() & 1) b.push_back(0);
        return at;
    }
    // A value in the entry is given as its bytes would read little-endian
    // (a SHORT as its number, a short text as its characters).
    void entry(size_t dir, int i, uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool inEntry = false) {
        const size_t e = dir + 2 + 12 * i;
        put16(b, e, tag);
        put16(b, e + 2, type);
        put32(b, e + 4, count);
        if (!inEntry) put32(b, e + 8, value);
        else if (type == 3) put16(b, e + 8, value);
        else le32(b, e + 8, value);
    }
    void link(size_t dir, size_t count, uint32_t next) { put32(b, dir + 2 + 12 * count, next); }
};

const Bytes kThumb = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
// A maker note: bytes of the camera's own, which go out as they are.
const Bytes kMakerNote = {'K', 'X', 'N', 'O', 'T', 'E', 0, 1, 2, 3, 0xFE};

Bytes MakeExif(bool makerNote = false, bool big = false) {
    ExifBlock e;
    e.big = big;
    e.b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0, 0, 0, 0, 0, 0};
    if (big) e.b[6] = e.b[7] = 'M';
    e.put16(e.b, 8, 42);
    e.put32(e.b, 10, 8);
    const size_t ifd0 = e.ifd(6);
    const size_t exif = e.ifd(makerNote ? 5 : 4);
    const size_t interop = e.ifd(1);
    const size_t gps = e.ifd(2);
    const size_t ifd1 = e.ifd(3);
    auto text = [](const char* s) { return Bytes(s, s + strlen(s) + 1); };
    const size_t make = e.data(text("Kaxon5 Test Camera"));
    Bytes res(8);
    e.put32(res, 0, 72);
    e.put32(res, 4, 1);
    const size_t xres = e.data(res);
    Bytes exposure(8);
    e.put32(exposure, 0, 1);
    e.put32(exposure, 4, 250);
    const size_t expo = e.data(exposure);
    const size_t date = e.data(text("2021:03:04 05:06:07"));
    Bytes lat(24);
    for (int i = 0; i < 3; ++i) {
        e.put32(lat, i * 8, (uint32_t)(48 + i * 10));
        e.put32(lat, i * 8 + 4, 1);
    }
    const size_t latAt = e.data(lat);
    const size_t thumb = e.data(kThumb);
    const size_t note = e.data(kMakerNote);

    e.entry(ifd0, 0, 271, 2, 19, e.tiffOffset(make));
    e.entry(ifd0, 1, 272, 2, 3, 'M' | '1' << 8, true);
    e.entry(ifd0, 2, 274, 3, 1, 6, true);
    e.entry(ifd0, 3, 282, 5, 1, e.tiffOffset(xres));
    e.entry(ifd0, 4, 34665, 4, 1, e.tiffOffset(exif));
    e.entry(ifd0, 5, 34853, 4, 1, e.tiffOffset(gps));
    e.link(ifd0, 6, e.tiffOffset(ifd1));
    e.entry(exif, 0, 33434, 5, 1, e.tiffOffset(expo));
    e.entry(exif, 1, 34855, 3, 1, 200, true);
    e.entry(exif, 2, 36867, 2, 20, e.tiffOffset(date));
    e.entry(exif, 3, 40965, 4, 1, e.tiffOffset(interop));
    if (makerNote) e.entry(exif, 4, 37500, 7, (uint32_t)kMakerNote.size(), e.tiffOffset(note));
    e.entry(interop, 0, 1, 2, 4, 'R' | '9' << 8 | '8' << 16, true);
    e.entry(gps, 0, 1, 2, 2, 'N', true);
    e.entry(gps, 1, 2, 5, 3, e.tiffOffset(latAt));
    e.entry(ifd1, 0, 259, 3, 1, 6, true);
    e.entry(ifd1, 1, 513, 4, 1, e.tiffOffset(thumb));
    e.entry(ifd1, 2, 514, 4, 1, (uint32_t)kThumb.size());
    return e.b;
}

Bytes MakeIptc(const std::string& keyword) {
    Bytes r = {0x1C, 2, 0, 0, 2, 0, 4};
    r.insert(r.end(), {0x1C, 2, 25, 0, (uint8_t)keyword.size()});
    r.insert(r.end(), keyword.begin(), keyword.end());
    Bytes b(26);
    memcpy(b.data(), "Photoshop 3.0\0008BIM\004\004\0\0", 22);
    b[24] = (uint8_t)(r.size() >> 8);
    b[25] = (uint8_t)r.size();
    KXT_PutBytes(b, r);
    return b;
}

Bytes MakeProfile() {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KXSUP_CreateCMSProfileGamma(256, 0.45455, &p, &n), KXERR_NONE);
    Bytes v(p, p + n);
    FreeVec(p);
    return v;
}

struct Meta {
    Bytes exif, iptc = MakeIptc("kaxon"), icc = MakeProfile();
    std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/tiff</dc:format>"
                      "</rdf:Description></rdf:RDF></x:xmpmeta>";
    KXOSpecialInfo info = {};
    explicit Meta(bool makerNote = false, bool big = false) : exif(MakeExif(makerNote, big)) {
        info.Version = 1;
        info.Copy = const_cast<char*>("(c) Kaxon5 tests");
        info.Auth = const_cast<char*>("Bob");  // four bytes with its zero: held in the entry
        info.Anno = const_cast<char*>("a description");
        info.Name = const_cast<char*>("a document");
        info.Exif = exif.data();
        info.ExifSize = (uint32_t)exif.size();
        info.Iptc = iptc.data();
        info.IptcSize = (uint32_t)iptc.size();
        info.Xmp0 = reinterpret_cast<uint8_t*>(xmp.data());
        info.Xmp0Size = (uint32_t)xmp.size();
        info.IccData = icc.data();
        info.IccSize = (uint32_t)icc.size();
    }
};

// What exiftool printed for a file, without its line ends.
std::string Trimmed(std::string v) {
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// Everything exiftool shows of a V6.0 file with every block, for both
// palette and RGB pictures and both byte orders of the EXIF block (with a
// maker note: the file takes the block's order): each offset points at
// its data. The four files are written first; one exiftool run reads the
// tags of each (-f prints "-" for a tag it does not find, so that each
// value keeps its line) and validates each.
TEST(TiffWriteMeta, ExiftoolReadsEveryBlock) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool", "tiffinfo"}));
    const std::pair<const char*, const char*> tags[] = {
        {"-IFD0:Copyright", "(c) Kaxon5 tests"},
        {"-IFD0:Artist", "Bob"},
        {"-IFD0:ImageDescription", "a description"},
        {"-IFD0:DocumentName", "a document"},
        {"-Keywords", "kaxon"},
        {"-XMP:Format", "image/tiff"},
        {"-ICC_Profile:ProfileClass", "Display Device Profile"},
        {"-Make", "Kaxon5 Test Camera"},
        {"-Model", "M1"},
        {"-ExposureTime", "1/250"},
        {"-ISO", "200"},
        {"-DateTimeOriginal", "2021:03:04 05:06:07"},
        {"-InteropIndex", "R98 - DCF basic file (sRGB)"},
        {"-GPSLatitude", "48 deg 59' 8.00\" N"},
    };
    std::vector<std::string> paths, traces;
    for (int run = 0; run < 4; ++run) {
        const uint32_t depth = run & 1 ? 24 : 8;
        const bool big = run >= 2;
        traces.push_back("depth " + std::to_string(depth) + (big ? ", big-endian EXIF" : ""));
        SCOPED_TRACE(traces.back());
        Meta m(true, big);
        Buffer img = MakeImage(depth, 7, 5);
        paths.push_back(TempPath("meta" + std::to_string(run) + ".tif"));
        Tiff t;
        ASSERT_EQ(t.Save(img.get(), paths.back(), &m.info, 1), KXERR_NONE);
    }
    std::string tagArgs = "-s3 -f";
    for (const auto& [tag, value] : tags) tagArgs += std::string(" ") + tag;
    std::vector<std::string> reads;
    for (const std::string& path : paths) reads.push_back(tagArgs + " " + path);
    for (const std::string& path : paths) reads.push_back("-validate -warning -error -a " + path);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    std::vector<std::string> commands;
    for (const std::string& path : paths) commands.push_back("tiffinfo " + path + " > " + path + ".info 2>&1");
    const std::vector<int> tiffinfo = KXT_RunEach(commands);
    for (size_t run = 0; run < paths.size(); ++run) {
        SCOPED_TRACE(traces[run]);
        const std::string& path = paths[run];
        const std::string& values = runs[run].out;
        std::vector<std::string> lines;
        for (size_t at = 0; at < values.size();) {
            size_t end = values.find('\n', at);
            if (end == std::string::npos) end = values.size();
            lines.push_back(Trimmed(values.substr(at, end - at)));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), std::size(tags)) << values;
        for (size_t i = 0; i < std::size(tags); ++i) EXPECT_EQ(lines[i], tags[i].second) << tags[i].first;
        // The EXIF block's first directory is the main one's part (its
        // orientation included, which the record leaves open); the EXIF
        // directory is the block's own (its maker note the same bytes, at an
        // even offset) and ends the chain, and the thumbnail's directory
        // stays out: the file is one page.
        const exiftest::TiffBytes t{run >= 2, KXT_ReadBytes(path)};
        const Bytes& f = t.b;
        ASSERT_GE(f.size(), 8u);
        EXPECT_EQ(f[0], t.big ? 'M' : 'I');
        const size_t orientation = t.find(8, 274);
        EXPECT_NE(orientation, 0u);
        EXPECT_EQ(t.get16(orientation + 8), 6u);
        EXPECT_EQ(t.get32(8 + 2 + 12 * t.get16(8)), 0u);
        const uint32_t exifDir = t.pointer(8, 34665);
        ASSERT_NE(exifDir, 0u);
        EXPECT_EQ(t.get16(exifDir), 5u);
        EXPECT_EQ(t.get16(exifDir + 2), 33434u);
        EXPECT_EQ(t.get32(exifDir + 2 + 12 * t.get16(exifDir)), 0u);
        const uint32_t note = t.pointer(exifDir, 37500);
        ASSERT_LE(note + kMakerNote.size(), f.size());
        EXPECT_EQ(note % 2, 0u);
        EXPECT_EQ(Bytes(f.begin() + note, f.begin() + note + kMakerNote.size()), kMakerNote);
        EXPECT_EQ(std::search(f.begin(), f.end(), kThumb.begin(), kThumb.end()), f.end());
        // No error, nothing that points where it should not, every tag in
        // its directory and every offset even.
        const std::string& validate = runs[paths.size() + run].out;
        EXPECT_NE(validate.find("Validate"), std::string::npos) << validate;
        for (const char* word : {"Error", "Bad", "nvalid", "outside", "overlap", "Suspicious", "Wrong IFD", "Odd offset"})
            EXPECT_EQ(validate.find(word), std::string::npos) << word << "\n" << validate;
        EXPECT_EQ(KXT_ReadFile(path + ".info").find("rror"), std::string::npos);
        EXPECT_GE(tiffinfo[run], 0);
        remove(path.c_str());
        remove((path + ".info").c_str());
    }
}

// The IPTC records as LONG values: zero bytes up to the next multiple of
// four, none when the records already end there.
TEST(TiffWriteMeta, IptcPadding) {
    for (size_t extra = 0; extra < 8; ++extra) {
        Meta m;
        m.iptc = MakeIptc(std::string(4 + extra, 'k'));
        m.info.Iptc = m.iptc.data();
        m.info.IptcSize = (uint32_t)m.iptc.size();
        KXT_BlockTexts texts;
        texts.Fill(&m.info);
        const uint32_t records = (uint32_t)m.iptc.size() - 26;
        Buffer img = MakeImage(24, 2, 2);
        const std::string path = TempPath("iptc.tif");
        Tiff t;
        ASSERT_EQ(t.Save(img.get(), path, &m.info, 1), KXERR_NONE);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t count = 0;
        uint8_t* data = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &count, &data));
        // libtiff 4.5 hands the count of 4-byte values.
        const uint32_t padded = (records + 3) / 4 * 4;
        // libtiff hands the bytes with each LONG in host order: turned back
        // here, they are the records as written.
        ASSERT_EQ(count, padded) << records;
        Bytes back(data, data + count);
        for (uint32_t i = 0; i + 4 <= count; i += 4) std::reverse(back.begin() + i, back.begin() + i + 4);
        EXPECT_EQ(memcmp(back.data(), m.iptc.data() + 26, records), 0);
        for (uint32_t i = records; i < padded; ++i) EXPECT_EQ(back[i], 0) << i;
        TIFFClose(tif);
        remove(path.c_str());
    }
}

// Which blocks each subtype and key writes, and the file's byte order: the
// little-endian EXIF block's where it is written with its maker note,
// big-endian otherwise.
TEST(TiffWriteMeta, SubtypesAndKeys) {
    ASSERT_TRUE(KXT_HaveTool("tiffdump")) << "tiffdump missing";
    struct Row {
        const char* name;
        uint32_t subtype;
        Settings settings;
        bool bigExif;    // the EXIF block is big-endian
        bool makerNote;  // its EXIF directory holds one
        std::vector<std::string> present, absent;
        char order;  // the file's
    };
    const Row rows[] = {
        {"V5.0", 0, {}, false, false, {"33432", "315", "270", "269"}, {"700", "33723", "34675", "34665", "330", "254"}, 'M'},
        {"V6.0", 1, {}, false, false, {"254", "700", "33723", "34675", "34665", "34853", "271", "33432"}, {"330"}, 'M'},
        {"EP", 2, {}, false, false, {"254", "700", "33723", "34675", "34665", "34853", "271"}, {"330"}, 'M'},
        {"no EXIF key", 1, {{"WRITE_EXIF", "off"}}, false, false, {"700", "34675"}, {"34665"}, 'M'},
        {"big-endian EXIF", 1, {}, true, false, {"700", "34665"}, {"330"}, 'M'},
        {"other subtype", 7, {}, false, false, {"700", "33723"}, {"254", "34665", "330"}, 'M'},
        {"V6.0, maker note", 1, {}, false, true, {"254", "34665", "271"}, {"330"}, 'I'},
        {"EP, maker note", 2, {}, false, true, {"254", "34665", "271"}, {"330"}, 'I'},
        {"V5.0, maker note", 0, {}, false, true, {"33432", "315"}, {"34665"}, 'M'},
        {"no EXIF key, maker note", 1, {{"WRITE_EXIF", "off"}}, false, true, {"700"}, {"34665"}, 'M'},
        {"big-endian EXIF, maker note", 1, {}, true, true, {"34665", "271"}, {"330"}, 'M'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Meta m(r.makerNote, r.bigExif);
        Buffer img = MakeImage(24, 3, 3);
        const std::string path = TempPath("sub.tif");
        Tiff t(r.settings);
        ASSERT_EQ(t.Save(img.get(), path, &m.info, r.subtype), KXERR_NONE);
        const std::string dump = Capture("tiffdump " + path);
        // tiffdump names a tag it knows "Name (n)", any other "n (0x...)".
        auto has = [&](const std::string& n) {
            return dump.find("(" + n + ")") != std::string::npos || dump.find("\n" + n + " (0x") != std::string::npos;
        };
        for (const std::string& s : r.present) EXPECT_TRUE(has(s)) << s << "\n" << dump;
        for (const std::string& s : r.absent) EXPECT_FALSE(has(s)) << s << "\n" << dump;
        EXPECT_EQ(KXT_ReadBytes(path).at(0), r.order);
        remove(path.c_str());
    }
}

// Blocks shorter than their headers are passed over; a packet is written
// with its own size only: the second one when the first has no size, the
// first one when both are there.
TEST(TiffWriteMeta, ShortBlocksAndXmpChoice) {
    for (bool firstHasSize : {false, true}) {
        SCOPED_TRACE(firstHasSize ? "both packets" : "first packet without a size");
        Meta m;
        Bytes shortExif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
        Bytes shortIptc(20, 0);
        m.info.Exif = shortExif.data();
        m.info.ExifSize = (uint32_t)shortExif.size();
        m.info.Iptc = shortIptc.data();
        m.info.IptcSize = (uint32_t)shortIptc.size();
        KXT_BlockTexts texts;
        texts.Fill(&m.info);
        std::string second = "<second/>";
        if (!firstHasSize) m.info.Xmp0Size = 0;
        m.info.Xmp1 = reinterpret_cast<uint8_t*>(second.data());
        m.info.Xmp1Size = (uint32_t)second.size();
        Buffer img = MakeImage(24, 3, 3);
        const std::string path = TempPath("short.tif");
        Tiff t;
        ASSERT_EQ(t.Save(img.get(), path, &m.info, 1), KXERR_NONE);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t count = 0;
        uint8_t* data = nullptr;
        EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &count, &data));
        uint64_t exifOffset = 0;
        EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), firstHasSize ? m.xmp : second);
        TIFFClose(tif);
        remove(path.c_str());
    }
}

// An EXIF block whose first directory runs past its end is not written;
// one whose EXIF pointer leads outside keeps its first directory, without
// the pointer.
TEST(TiffWriteMeta, BrokenExifDirectories) {
    ASSERT_TRUE(KXT_HaveTool("exiftool")) << "exiftool missing";
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool written;  // the first directory's entries
        bool exifDir;
    };
    const Case cases[] = {
        {"entry count past the end", [](Bytes& e) { e[14] = 0xFF; }, false, false},
        {"EXIF pointer outside", [](Bytes& e) { ExifBlock::le32(e, 14 + 2 + 12 * 4 + 8, 0x7FFFFFF0); }, true, false},
        {"next link to itself", [](Bytes& e) { ExifBlock::le32(e, 14 + 2 + 12 * 6, 8); }, true, true},
    };
    // exiftool reads the written ones together at the end.
    std::vector<std::string> written, names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meta m;
        c.damage(m.exif);
        KXT_BlockTexts texts;
        texts.Fill(&m.info);
        Buffer img = MakeImage(24, 3, 3);
        const std::string path = TempPath("broken" + std::to_string(&c - cases) + ".tif");
        Tiff t;
        ASSERT_EQ(t.Save(img.get(), path, &m.info, 1), KXERR_NONE);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t exifOffset = 0;
        char* make = nullptr;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) != 0, c.exifDir);
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_MAKE, &make) != 0, c.written);
        TIFFClose(tif);
        if (c.written) {
            written.push_back(path);
            names.push_back(c.name);
        } else {
            remove(path.c_str());
        }
    }
    if (written.empty()) return;
    std::vector<std::string> reads;
    for (const std::string& path : written) reads.push_back("-s3 -Make " + path);
    const std::vector<KXT_ExiftoolRun> make = KXT_ExiftoolRuns(reads);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(Trimmed(make[i].out), "Kaxon5 Test Camera");
        remove(written[i].c_str());
    }
}

}  // namespace

namespace {

// Metadata written by us comes back through our reader on both roads
// (uncompressed: the own strip reader; Deflate: libtiff), in both byte
// orders (a maker note in the little-endian EXIF block makes the file
// little-endian), and after exiftool has changed the file.
TEST(TiffWriteMeta, RoundTripThroughOursAndExiftool) {
    ASSERT_TRUE(KXT_HaveTools({"exiftool"}));
    struct Saved {
        std::string trace, path;
        bool deflate, changed;
        Bytes icc;  // the record's profile (made anew each time: its date may differ)
    };
    // Every file is written first; exiftool changes those it is to change
    // in one start (-m: it rewrites a file with a maker note it does not
    // know).
    std::vector<Saved> saved;
    std::vector<std::string> changes;
    for (bool deflate : {false, true}) {
        for (bool makerNote : {false, true}) {
            for (bool changed : {false, true}) {
                saved.push_back({std::string("deflate ") + (deflate ? "ON" : "OFF") + (makerNote ? ", little-endian" : "") +
                                     (changed ? ", changed by exiftool" : ""),
                                 TempPath("roundtrip" + std::to_string(saved.size()) + ".tif"), deflate, changed, {}});
                SCOPED_TRACE(saved.back().trace);
                Meta m(makerNote);
                saved.back().icc = m.icc;
                Buffer img = MakeImage(24, 6, 4);
                Tiff w(Settings{{"WRITE_DEFLATE", deflate ? "ON" : "OFF"}});
                ASSERT_EQ(w.Save(img.get(), saved.back().path, &m.info, 1), KXERR_NONE);
                if (changed) changes.push_back("-q -m -overwrite_original -IFD0:Artist=Carol -IPTC:Keywords+=second " + saved.back().path);
            }
        }
    }
    for (const KXT_ExiftoolRun& run : KXT_ExiftoolRuns(changes)) ASSERT_EQ(run.status, 0) << run.out;
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.trace);
        KXTiffTestSeam seam;
        Tiff r;
        ASSERT_EQ(r.Load(s.path, true), KXERR_NONE);
        EXPECT_EQ(seam.LastRoad, s.deflate ? (uint32_t)KXTiffTestSeam::ROAD_LIBTIFF : (uint32_t)KXTiffTestSeam::ROAD_OWN);
        const KXOSpecialInfo* info = r.obj.GetSpecialInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->Copy, "(c) Kaxon5 tests");
        EXPECT_STREQ(info->Auth, s.changed ? "Carol" : "Bob");
        EXPECT_STREQ(info->Anno, "a description");
        EXPECT_STREQ(info->Name, "a document");
        ASSERT_NE(info->Xmp0, nullptr);
        EXPECT_NE(std::string(reinterpret_cast<char*>(info->Xmp0)).find("image/tiff"), std::string::npos);
        ASSERT_EQ(info->IccSize, s.icc.size());
        EXPECT_EQ(memcmp(info->IccData, s.icc.data(), s.icc.size()), 0);
        ASSERT_NE(info->Iptc, nullptr);
        const Bytes iptc(info->Iptc, info->Iptc + info->IptcSize);
        EXPECT_TRUE(pngtest::Contains(iptc, "kaxon"));
        if (s.changed) {
            EXPECT_TRUE(pngtest::Contains(iptc, "second"));
        }
        EXPECT_EQ(info->SubFormat, 1u);
        remove(s.path.c_str());
    }
}

}  // namespace

// ---- a camera photo's EXIF where TIFF readers look ----------------------------------

namespace {

// libtiff's warnings while a test reads a file.
std::string gTiffWarnings;
void KeepTiffWarning(const char* module, const char* fmt, va_list ap) {
    char line[512];
    vsnprintf(line, sizeof(line), fmt, ap);
    gTiffWarnings += std::string(module ? module : "") + ": " + line + "\n";
}

// A photo as a camera tags it, in both EXIF byte orders: a 16 x 8 JPEG by
// cjpeg with a thumbnail, tagged by exiftool (camera, texts, resolution,
// exposure, GPS), read by ours and saved as TIFF "V6.0" and "EP (ISO)",
// with a description of the record's own. The tags of the EXIF block's
// first directory are main-directory tags (the record's text standing
// over the block's), exposure and position sit in their directories, each
// once, every offset even, and the thumbnail's directory stays out:
// exiftool validates and reads each tag in its group, libtiff reads the
// directories without unknown fields, Pillow finds camera, exposure and
// position, and our reader gives the texts back.
TEST(TiffWriteMeta, CameraExifWhereTiffReadersLook) {
    ASSERT_TRUE(KXT_HaveTools({"cjpeg", "exiftool", "tiffinfo"}));
    const char* orders[] = {"MM", "II"};
    std::vector<std::string> jpgs, thumbs, cjpeg, tag;
    const std::string ppm = TempPath("camera.ppm");
    ASSERT_TRUE(KXT_WriteBytes(ppm, pngtest::MakePnm(true, 16, 8, 255, [](uint32_t i) { return i * 37; })));
    for (const char* order : orders) {
        jpgs.push_back(TempPath(std::string("camera") + order + ".jpg"));
        thumbs.push_back(TempPath(std::string("thumb") + order + ".jpg"));
        cjpeg.push_back("cjpeg " + ppm + " > " + jpgs.back() + " && cjpeg -quality 50 " + ppm + " > " + thumbs.back());
        tag.push_back(std::string("-q -overwrite_original -ExifByteOrder=") + order +
                      " -Make=Kaxon5Cam '-Model=KX One' '-Artist=Ann Artist' '-ImageDescription=A scene'"
                      " '-Software=CamFW 1.0' -XResolution=300 -YResolution=300 -ResolutionUnit=inches"
                      " -ExposureTime=1/250 -FNumber=5.6 -ISO=200 '-DateTimeOriginal=2024:05:06 07:08:09'"
                      " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=11.25 -GPSLongitudeRef=E"
                      " '-ThumbnailImage<=" + thumbs.back() + "' " + jpgs.back());
    }
    const std::vector<int> made = KXT_RunEach(cjpeg);
    const std::vector<KXT_ExiftoolRun> tagged = KXT_ExiftoolRuns(tag);
    remove(ppm.c_str());
    struct Saved {
        std::string trace, path;
    };
    std::vector<Saved> saved;
    for (size_t o = 0; o < 2; ++o) {
        SCOPED_TRACE(orders[o]);
        remove(thumbs[o].c_str());
        ASSERT_EQ(made[o], 0);
        ASSERT_EQ(tagged[o].status, 0) << tagged[o].out;
        jfiftest::Jfif j;
        ASSERT_EQ(j.Load(jpgs[o], true), KXERR_NONE);
        remove(jpgs[o].c_str());
        KXOSpecialInfo info = *j.obj.GetSpecialInfo();
        ASSERT_NE(info.Exif, nullptr);
        ASSERT_EQ(info.Exif[6], orders[o][0]);
        info.Anno = const_cast<char*>("Own description");
        for (uint32_t subtype : {1u, 2u}) {
            saved.push_back({std::string(orders[o]) + (subtype == 1 ? " V6.0" : " EP"),
                             TempPath("camera" + std::to_string(saved.size()) + ".tif")});
            Tiff t;
            ASSERT_EQ(t.Save(j.Image(), saved.back().path, &info, subtype), KXERR_NONE);
        }
    }
    std::vector<std::string> reads;
    for (const Saved& s : saved) reads.push_back("-a -G1 -s -n " + s.path);
    for (const Saved& s : saved) reads.push_back("-validate -warning -a " + s.path);
    const std::vector<KXT_ExiftoolRun> runs = KXT_ExiftoolRuns(reads);
    // Pillow: the first Python that imports it, started once for every
    // file, a line each.
    std::string python, files;
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (python.empty() && RunTool(std::string(py) + " -c 'import PIL'") == 0) python = py;
    ASSERT_FALSE(python.empty()) << "Pillow missing";
    for (const Saved& s : saved) files += " " + s.path;
    const std::string pillow = Capture(
        python + " -c 'import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n    im = Image.open(p)\n    e = im.getexif()\n"
        "    print(e.get(271), e.get(272), float(e.get_ifd(0x8769).get(33434)), e.get_ifd(0x8825).get(1), "
        "float(e.get_ifd(0x8825).get(2)[0]), getattr(im, \"n_frames\", 1))' " + files);
    std::vector<std::string> pillowLines;
    for (size_t at = 0; at < pillow.size();) {
        const size_t end = std::min(pillow.find('\n', at), pillow.size());
        pillowLines.push_back(pillow.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(pillowLines.size(), saved.size()) << pillow;
    for (size_t i = 0; i < saved.size(); ++i) {
        const std::string& path = saved[i].path;
        SCOPED_TRACE(saved[i].trace);
        // Each tag once, in its group; the record's description over the block's.
        const auto tags = KXT_ExiftoolTags(runs[i].out);
        const std::pair<const char*, const char*> expected[] = {
            {"IFD0:Make", "Kaxon5Cam"},           {"IFD0:Model", "KX One"},
            {"IFD0:Artist", "Ann Artist"},        {"IFD0:ImageDescription", "Own description"},
            {"IFD0:Software", "CamFW 1.0"},       {"IFD0:XResolution", "300"},
            {"IFD0:ResolutionUnit", "2"},         {"IFD0:ImageWidth", "16"},
            {"IFD0:Compression", "1"},            {"ExifIFD:ExposureTime", "0.004"},
            {"ExifIFD:FNumber", "5.6"},           {"ExifIFD:ISO", "200"},
            {"ExifIFD:DateTimeOriginal", "2024:05:06 07:08:09"},
            {"GPS:GPSLatitude", "48.5"},          {"GPS:GPSLatitudeRef", "N"},
            {"GPS:GPSLongitude", "11.25"},
        };
        for (const auto& [key, value] : expected) {
            const auto it = tags.find(key);
            ASSERT_NE(it, tags.end()) << key << "\n" << runs[i].out;
            EXPECT_EQ(it->second, std::vector<std::string>{value}) << key;
        }
        EXPECT_EQ(runs[i].out.find("A scene"), std::string::npos) << runs[i].out;
        EXPECT_EQ(runs[i].out.find("[IFD1]"), std::string::npos) << runs[i].out;
        const std::string& validate = runs[saved.size() + i].out;
        EXPECT_NE(validate.find("Validate"), std::string::npos) << validate;
        for (const char* word : {"Wrong IFD", "Odd offset", "Error", "Bad", "outside", "overlap", "Suspicious"})
            EXPECT_EQ(validate.find(word), std::string::npos) << word << "\n" << validate;

        // libtiff: the camera in the main directory, exposure and position in
        // theirs, one page, and no field it does not know.
        gTiffWarnings.clear();
        const TIFFErrorHandler before = TIFFSetWarningHandler(KeepTiffWarning);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
        char* text = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &text));
        EXPECT_STREQ(text, "Kaxon5Cam");
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MODEL, &text));
        EXPECT_STREQ(text, "KX One");
        uint64_t exifAt = 0, gpsAt = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_GPSIFD, &gpsAt));
        EXPECT_EQ(exifAt % 2, 0u);
        EXPECT_EQ(gpsAt % 2, 0u);
        ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exifAt));
        // libtiff keeps a rational as float or double, as its field says.
        const TIFFField* field = TIFFFieldWithTag(tif, EXIFTAG_EXPOSURETIME);
        ASSERT_NE(field, nullptr);
        union {
            float f;
            double d;
        } exposure = {};
        ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_EXPOSURETIME, &exposure));
        EXPECT_NEAR(TIFFFieldSetGetSize(field) == 4 ? exposure.f : exposure.d, 0.004, 1e-7);
        ASSERT_TRUE(TIFFReadGPSDirectory(tif, gpsAt));
        ASSERT_TRUE(TIFFGetField(tif, GPSTAG_LATITUDEREF, &text));
        EXPECT_STREQ(text, "N");
        TIFFClose(tif);
        TIFFSetWarningHandler(before);
        EXPECT_EQ(gTiffWarnings.find("nknown field"), std::string::npos) << gTiffWarnings;
        const std::string info = Capture("tiffinfo " + path);
        EXPECT_EQ(info.find("nknown field"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;

        EXPECT_EQ(i < pillowLines.size() ? pillowLines[i] : "", "Kaxon5Cam KX One 0.004 N 48.0 1") << pillow;

        // Our reader: the picture and the texts.
        Tiff r;
        ASSERT_EQ(r.Load(path, true), KXERR_NONE);
        ASSERT_NE(r.Image(), nullptr);
        EXPECT_EQ(r.Image()->Width, 16u);
        const KXOSpecialInfo* back = r.obj.GetSpecialInfo();
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->Auth, "Ann Artist");
        EXPECT_STREQ(back->Anno, "Own description");
        remove(path.c_str());
    }
}

}  // namespace
