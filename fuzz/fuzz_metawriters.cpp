// Fuzzes the writers' metadata road: a metadata record made from fuzzed
// EXIF, IPTC and XMP blocks, its texts taken from the blocks as the readers
// take them, some texts then set anew, saved with an 8 x 8 24-bit picture
// through the JPEG, PNG and TIFF V6.0 writers, and each file read back with
// metadata through our reader of its format. A save that succeeds must give
// a file that reader loads, one that fails must leave no file; anything
// else a writer does with bad blocks is left to the sanitizers.
//
// The input (numbers big-endian):
//   byte 0      switches: bit 1 makes byte 1 the record's orientation
//               (otherwise the one the EXIF block gives, as the readers
//               take it); the other bits are not used
//   byte 1      the orientation (with bit 1; any value, 0 and above 8 too)
//   bytes 2-5   one byte each for the annotation, author, copyright and
//               name: bits 0-1 say 0 keep the text the blocks give, 1 no
//               text, 2 an empty text, 3 the section's new text; bits 2-7
//               are n: the new text is the section's bytes repeated until
//               it holds at least n x 1100 bytes (a long text past the
//               64 KiB of a JPEG marker from a short input)
//   sections    each a 16-bit length and its bytes, in this order: EXIF,
//               IPTC, XMP0, XMP1, then the new texts of the annotation,
//               author, copyright and name. A missing or empty section is
//               no block (no text); a length past the input's end takes
//               what is left.
// The blocks go into the record as the raw metadata import puts them
// there: bare TIFF-structured EXIF data ("II*" 00 or "MM" 00 "*") gets the
// "Exif" 00 00 in front, bare IPTC records (starting with their 0x1C tag
// marker) the Photoshop IPTC header; any other block, Photoshop resources
// among them, goes in as it is. Every block and text is held in memory of
// its exact size, so that a read past its end shows. A text stops at its
// first zero byte, as the record's texts are C strings; its other bytes
// stay as given (ASCII, UTF-8 or not).
//
// Files go to the private temporary folder and are removed after each input.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "core/meta/meta.h"

namespace {

constexpr size_t kHeader = 6;
constexpr size_t kLongStep = 1100;
constexpr uint32_t kSide = 8;

enum TextMode : uint8_t { kKeep = 0, kNone = 1, kEmpty = 2, kNew = 3 };

struct Input {
    uint8_t switches = 0;
    uint8_t orientation = 0;
    uint8_t textModes[4] = {};
    std::vector<uint8_t> exif, iptc, xmp0, xmp1;
    std::string texts[4];
};

// The next section: a 16-bit length and its bytes, cut at the input's end.
std::vector<uint8_t> section(const uint8_t* data, size_t size, size_t* at) {
    if (*at + 2 > size) {
        *at = size;
        return {};
    }
    size_t length = (size_t)data[*at] << 8 | data[*at + 1];
    *at += 2;
    if (length > size - *at) length = size - *at;
    std::vector<uint8_t> bytes(data + *at, data + *at + length);
    *at += length;
    return bytes;
}

Input parse(const uint8_t* data, size_t size) {
    Input in;
    if (size >= kHeader) {
        in.switches = data[0];
        in.orientation = data[1];
        memcpy(in.textModes, data + 2, 4);
    }
    size_t at = size >= kHeader ? kHeader : size;
    in.exif = section(data, size, &at);
    in.iptc = section(data, size, &at);
    in.xmp0 = section(data, size, &at);
    in.xmp1 = section(data, size, &at);
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> bytes = section(data, size, &at);
        if ((in.textModes[i] & 3) != kNew) continue;
        // A C string: the text ends at its first zero.
        const std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
        const size_t wanted = (size_t)(in.textModes[i] >> 2) * kLongStep;
        in.texts[i] = text;
        while (!text.empty() && in.texts[i].size() < wanted) in.texts[i] += text;
    }
    return in;
}

// The raw metadata import's wrappers for bare blocks.
std::vector<uint8_t> wrapExif(std::vector<uint8_t> bytes) {
    if (bytes.size() >= 4 && (memcmp(bytes.data(), "II*\0", 4) == 0 || memcmp(bytes.data(), "MM\0*", 4) == 0))
        bytes.insert(bytes.begin(), KX_ExifPrefix, KX_ExifPrefix + sizeof(KX_ExifPrefix));
    return bytes;
}

std::vector<uint8_t> wrapIptc(std::vector<uint8_t> bytes) {
    if (bytes.empty() || bytes[0] != 0x1C) return bytes;
    uint8_t header[sizeof(Ps3IptcHeader)];
    KX_WritePs3IptcHeader(header, (uint32_t)bytes.size());
    bytes.insert(bytes.begin(), header, header + sizeof(header));
    return bytes;
}

[[noreturn]] void fail(const char* writer, const char* what, uint32_t code) {
    fprintf(stderr, "fuzz_metawriters: %s: %s (%u)\n", writer, what, (unsigned)code);
    abort();
}

// Reads the file back with metadata and walks what the record gives.
uint32_t readBack(KXClass* lib, const KXFormatReg& reg, const std::string& path) {
    KXObject* obj = KX_NewObject(lib, reg);
    obj->SetLoadMeta(1);
    obj->SetReadName(path.c_str());
    const uint32_t err = obj->Load();
    if (err == KXERR_NONE) {
        if (const KXOSpecialInfo* info = obj->GetSpecialInfo()) {
            size_t sum = 0;
            for (const char* t : {info->Anno, info->Auth, info->Copy, info->Name, info->More1, info->More2,
                                  info->More3, info->More4})
                if (t) sum += strlen(t);
            const struct {
                const uint8_t* data;
                uint32_t size;
            } blocks[] = {{info->Exif, info->ExifSize}, {info->Iptc, info->IptcSize},
                          {info->Xmp0, info->Xmp0Size}, {info->Xmp1, info->Xmp1Size}};
            for (const auto& b : blocks)
                if (b.data)
                    for (uint32_t i = 0; i < b.size; ++i) sum += b.data[i];
            __asm__ volatile("" : : "g"(sum) : "memory");
        }
    }
    obj->Reset();
    delete obj;
    return err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KXClass* lib = new KXClass();
    static const std::string base = std::string(KX_GetProcessTempDir()) + "fuzz_metawriters_" + std::to_string(getpid());
    Input in = parse(data, size);

    const std::vector<uint8_t> exif = wrapExif(std::move(in.exif));
    const std::vector<uint8_t> iptc = wrapIptc(std::move(in.iptc));

    KXOSpecialInfo info = {};
    info.Version = 1;
    auto block = [](const std::vector<uint8_t>& b) { return b.empty() ? nullptr : const_cast<uint8_t*>(b.data()); };
    info.Exif = block(exif);
    info.ExifSize = (uint32_t)exif.size();
    info.Iptc = block(iptc);
    info.IptcSize = (uint32_t)iptc.size();
    info.Xmp0 = block(in.xmp0);
    info.Xmp0Size = (uint32_t)in.xmp0.size();
    info.Xmp1 = block(in.xmp1);
    info.Xmp1Size = (uint32_t)in.xmp1.size();

    // The texts and orientation the blocks give, as the readers take them.
    KXMetaTexts given;
    KX_MetaTextsFromBlocks(info.Exif, info.ExifSize, info.Iptc, info.IptcSize, &given);
    char* filled[KXMETATEXT_COUNT] = {};
    char** const fields[KXMETATEXT_COUNT] = {&filled[0], &filled[1], &filled[2], &filled[3],
                                             &filled[4], &filled[5], &filled[6], &filled[7]};
    KX_MetaFillTexts(fields, given);
    for (uint32_t i = 0; i < KXMETATEXT_COUNT; ++i) *KX_MetaTextField(&info, i) = filled[i];
    info.Orientation = (in.switches & 2) ? in.orientation : given.Orientation;

    // The texts set anew, each in memory of its own size.
    static const uint32_t kEdited[4] = {KXMETATEXT_ANNO, KXMETATEXT_AUTH, KXMETATEXT_COPY, KXMETATEXT_NAME};
    std::vector<char> edited[4];
    for (int i = 0; i < 4; ++i) {
        char** field = KX_MetaTextField(&info, kEdited[i]);
        switch (in.textModes[i] & 3) {
        case kNone: *field = nullptr; break;
        case kEmpty:
            edited[i].assign(1, '\0');
            *field = edited[i].data();
            break;
        case kNew:
            edited[i].assign(in.texts[i].begin(), in.texts[i].end());
            edited[i].push_back('\0');
            *field = edited[i].data();
            break;
        default: break;
        }
    }

    KX_GfxBuffer* picture = nullptr;
    if (KXSUP_AllocGfxBuffer(&picture, 1, kSide * kSide * 3, MEMF_CLEAR) == KXERR_NONE && picture) {
        picture->Type = ONEPLANE;
        picture->Width = kSide;
        picture->Height = kSide;
        picture->ColorDepth = 24;
        picture->PixelBits = 24;
        picture->BufferSize = kSide * kSide * 3;
        picture->ViewMode = 0;
        for (uint32_t i = 0; i < picture->BufferSize; ++i) picture->Data[i] = (uint8_t)(i * 37);

        static const struct {
            const char* cls;
            const char* ext;
            uint32_t subtype;
        } kWriters[] = {{"kxoJFIF", ".jpg", 0}, {"kxoPNG", ".png", 0}, {"kxoTIFF", ".tif", 1}};
        for (const auto& w : kWriters) {
            const KXFormatReg* reg = KX_FindFormatReg(w.cls);
            if (!reg) continue;
            const std::string path = base + w.ext;
            KXObject* writer = KX_NewObject(lib, *reg);
            writer->SetSaveMeta(1);
            writer->SetSpecialInfo(&info);
            writer->SetSaveName(path.c_str());
            writer->SetSubFormat(w.subtype);
            writer->SetGfxBuffer(picture);
            const uint32_t saved = writer->Save();
            writer->Reset();
            delete writer;
            const bool written = access(path.c_str(), F_OK) == 0;
            const uint32_t loaded = saved == KXERR_NONE ? readBack(lib, *reg, path) : KXERR_NONE;
            unlink(path.c_str());
            if (saved != KXERR_NONE && written) fail(w.cls, "a failed save left a file", saved);
            if (loaded != KXERR_NONE) fail(w.cls, "the file it saved does not load", loaded);
        }
        KXSUP_FreeGfxBuffer(picture);
    }
    for (char* t : filled) FreeVec(t);
    return 0;
}
