// colour: ICC transforms and in-memory profile builders on Little CMS 2,
// called through the table of sharedlibs, which opens the library on first
// use: without it every function that needs it fails with
// KXERR_FILEREQUIREMENTS. Relies on the byte-order conversion of the
// graphics buffer, AllocVec and the global log. Refuses depths other than 1 to 8, 24 and 48, buffers
// whose data is shorter than their size says, and gammas that are not
// positive finite numbers.
#include "colour.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "gfxbuffer.h"
#include "log.h"
#include "memory.h"
#include "object.h"
#include "sharedlibs.h"

namespace {

const char* const kTag = "lcms2";

// Writes one line under the "lcms2" tag at the given level, and nothing when no global log is set.
void logLine(uint32_t level, const char* text) {
    if (__kxlib_log_global) __kxlib_log_global->Log(level, "%-16s: %s\n", kTag, text);
}

// Logs where the profile lies in memory and its length, at level 4.
void logProfile(const uint8_t* profile, uint32_t size) {
    if (__kxlib_log_global)
        __kxlib_log_global->Log(4, "%-16s: $%lx - %ld bytes\n", kTag, (unsigned long)(uintptr_t)profile,
                                (long)size);
}

// The library's table with the log bridge installed; null (logged) when
// Little CMS cannot be loaded.
const KXLcms2* lcms() {
    // The log bridge is installed on every call, before the caller first uses the table, so each
    // library error from here on reaches the global log through CMSLogHandler.
    const KXLcms2* L = KX_Lcms2(kTag);
    if (L) L->cmsSetLogErrorHandler(&CMSLogHandler);
    return L;
}

// A KXCMS_ code as Little CMS's pixel type, with the bytes one pixel of it takes, which only the
// in-place check of KXSUP_ApplyCMSProfileRaw reads.
struct RawFormat {
    cmsUInt32Number type;
    uint32_t bytesPerPixel;
};

// Codes outside the switch, KXCMS_RGB_8 among them, fall to 8-bit RGB at 3 bytes a pixel.
RawFormat rawFormat(uint32_t code) {
    switch (code) {
        case KXCMS_RGB_16: return {TYPE_RGB_16, 6};
        case KXCMS_CMY_8: return {TYPE_CMY_8, 3};
        case KXCMS_CMY_16: return {TYPE_CMY_16, 6};
        case KXCMS_CMYK_8: return {TYPE_CMYK_8, 4};
        case KXCMS_CMYK_16: return {TYPE_CMYK_16, 8};
        case KXCMS_YCbCr_8: return {TYPE_YCbCr_8, 3};
        case KXCMS_YCbCr_16: return {TYPE_YCbCr_16, 6};
        default: return {TYPE_RGB_8, 3};
    }
}

// The two profiles of a transform, closed on every way out.
struct ProfilePair {
    // Kept so the destructor can close both profiles through the same table that opened them.
    const KXLcms2* L;
    cmsHPROFILE in = nullptr;
    cmsHPROFILE out = nullptr;
    explicit ProfilePair(const KXLcms2* lib) : L(lib) {}
    // Runs on every return of the functions that hold a pair, so a profile opened before a later
    // failure is still closed.
    ~ProfilePair() {
        if (in) L->cmsCloseProfile(in);
        if (out) L->cmsCloseProfile(out);
    }
    // A null input profile fails before the library is asked; a null output profile means the
    // built-in sRGB. An input that cannot be parsed gives KXERR_NODESTFILE, an output that cannot
    // be opened KXERR_NOMEMORY.
    uint32_t open(const uint8_t* inProfile, uint32_t inSize, const uint8_t* outProfile, uint32_t outSize) {
        logLine(2, "Parsing input color profile...");
        logProfile(inProfile, inSize);
        in = inProfile ? L->cmsOpenProfileFromMem(inProfile, inSize) : nullptr;
        if (!in) {
            logLine(2, "Error: Could not parse input color profile");
            return KXERR_NODESTFILE;
        }
        if (outProfile) {
            logLine(2, "Parsing output color profile...");
            logProfile(outProfile, outSize);
            out = L->cmsOpenProfileFromMem(outProfile, outSize);
        } else {
            out = L->cmsCreate_sRGBProfile();
        }
        if (!out) {
            logLine(2, "Error: Could not parse output color profile");
            return KXERR_NOMEMORY;
        }
        return KXERR_NONE;
    }
};

// Counts only transforms that were made; relaxed order suffices, as it is a count read on its own.
std::atomic<uint64_t> gTransformsMade{0};

// A transform between the opened profiles, counted.
cmsHTRANSFORM createTransform(const KXLcms2* L, const ProfilePair& profiles, cmsUInt32Number in, cmsUInt32Number out) {
    // Every transform here uses the perceptual intent and no flags.
    cmsHTRANSFORM t = L->cmsCreateTransform(profiles.in, in, profiles.out, out, INTENT_PERCEPTUAL, 0);
    if (t) gTransformsMade.fetch_add(1, std::memory_order_relaxed);
    return t;
}

// Saves a built profile into an AllocVec block; the out pointers are
// written only on success.
uint32_t saveProfile(const KXLcms2* L, cmsHPROFILE profile, uint8_t** out, uint32_t* outSize) {
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only asks how many bytes the profile needs.
    if (!L->cmsSaveProfileToMem(profile, nullptr, &size)) {
        logLine(2, "Error: Could not save ICC profile to memory");
        return KXERR_FILEREQUIREMENTS;
    }
    if (size == 0) {
        logLine(2, "Error: ICC profile has zero length");
        return KXERR_FILEREQUIREMENTS;
    }
    auto* block = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
    if (!block) {
        logLine(2, "Error: Could allocate ICC profile memory");
        return KXERR_NOMEMORY;
    }
    // Passes the block's size in as its capacity for the second call.
    cmsUInt32Number written = size;
    if (!L->cmsSaveProfileToMem(profile, block, &written)) {
        FreeVec(block);
        logLine(2, "Error: Could not save ICC profile to memory");
        return KXERR_FILEREQUIREMENTS;
    }
    *out = block;
    *outSize = size;
    return KXERR_NONE;
}

uint32_t buildRGBProfile(const KXLcms2* L, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                         cmsToneCurve* const curves[3], uint8_t** out, uint32_t* outSize) {
    // The three curves are taken as given; the profile is closed here whether saving works or not,
    // and the curves stay the caller's to free.
    cmsToneCurve* tc[3] = {curves[0], curves[1], curves[2]};
    cmsHPROFILE profile = L->cmsCreateRGBProfileTHR(nullptr, &white, &primaries, tc);
    if (!profile) {
        logLine(2, "Error: Could not create ICC profile");
        return KXERR_FILEREQUIREMENTS;
    }
    uint32_t err = saveProfile(L, profile, out, outSize);
    L->cmsCloseProfile(profile);
    return err;
}

// Shared by both gamma builders: one curve of exponent 1/gamma serves all three channels.
uint32_t gammaProfile(double gamma, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, uint8_t** out,
                      uint32_t* outSize) {
    if (!out || !outSize) return KXERR_INTERNALACCESS;
    const KXLcms2* L = lcms();
    if (!L) return KXERR_FILEREQUIREMENTS;
    // A file gamma of 0 or less (or not a number) has no curve; lcms2
    // would otherwise be handed an infinite exponent.
    cmsToneCurve* curve = nullptr;
    // The extra check on 1/gamma catches positive gammas so small that their reciprocal overflows:
    // a gamma of 1e-320 passes the first two tests but gives an infinite exponent.
    if (std::isfinite(gamma) && gamma > 0.0 && std::isfinite(1.0 / gamma)) curve = L->cmsBuildGamma(nullptr, 1.0 / gamma);
    if (!curve) {
        logLine(2, "Error: Could not allocate tone curves");
        return KXERR_FILEREQUIREMENTS;
    }
    // The one curve is freed once, after the profile has been built and saved.
    cmsToneCurve* const curves[3] = {curve, curve, curve};
    uint32_t err = buildRGBProfile(L, white, primaries, curves, out, outSize);
    L->cmsFreeToneCurve(curve);
    return err;
}

}  // namespace

// A null text is logged as an empty line; the context and error code are ignored.
void CMSLogHandler(_cmsContext_struct*, uint32_t, const char* text) { logLine(2, text ? text : ""); }

uint32_t KXSUP_ApplyCMSProfile(KX_GfxBuffer* buffer, const uint8_t* inProfile, uint32_t inSize,
                               const uint8_t* outProfile, uint32_t outSize) {
    if (!buffer) return KXERR_INTERNALACCESS;
    const uint32_t depth = buffer->ColorDepth;
    // Depths 1 to 8 are palette images, whose palette entries are transformed instead of their
    // pixels.
    const bool palette = depth >= 1 && depth <= 8;
    // Other depths have no pixel layout a transform could follow.
    if (!palette && depth != 24 && depth != 48) return KXERR_FILEREQUIREMENTS;
    uint32_t bytes = 0;
    if (!palette) {
        if (!buffer->Data) return KXERR_INTERNALACCESS;
        // Checks that Width × Height × bytes per pixel fits in 32 bits and in BufferSize: at 48
        // bits, 100 × 50 needs 30000 bytes. This check also keeps the pixel count passed to the
        // transform from overflowing.
        if (!KXSUP_CheckedSize(&bytes, buffer->Width, buffer->Height, depth / 8) || bytes > buffer->BufferSize)
            return KXERR_FILEREQUIREMENTS;
    }
    const KXLcms2* L = lcms();
    if (!L) return KXERR_FILEREQUIREMENTS;

    // The library is loaded before the profiles are opened, so a buffer with a bad depth or size
    // is refused without loading it.
    ProfilePair profiles(L);
    uint32_t err = profiles.open(inProfile, inSize, outProfile, outSize);
    if (err) return err;

    if (palette) {
        // The palette is transformed in a local copy and written back only after the transform
        // ran.
        uint8_t table[256 * 3];
        memcpy(table, buffer->Palette, sizeof(table));
        cmsHTRANSFORM t = createTransform(L, profiles, TYPE_RGB_8, TYPE_RGB_8);
        if (!t) {
            logLine(2, "Could not create transformation (8 bit)");
            return KXERR_FILEREQUIREMENTS;
        }
        // 2^depth entries: 2 at depth 1, 256 at depth 8, never more than the table holds.
        L->cmsDoTransform(t, table, table, 1u << depth);
        L->cmsDeleteTransform(t);
        memcpy(buffer->Palette, table, sizeof(table));
        return KXERR_NONE;
    }

    if (depth == 48) {
        // The 16-bit transform reads samples in host order, so the buffer is made little-endian
        // first; it stays so when the transform cannot then be made.
        err = KXSUP_ConvertGfxBufferEndianess(buffer, KXENDIAN_LITTLE);
        if (err) return err;
    }
    // Input and output use the same layout, so the transform can write over the pixels it reads.
    const cmsUInt32Number type = depth == 24 ? TYPE_RGB_8 : TYPE_RGB_16;
    cmsHTRANSFORM t = createTransform(L, profiles, type, type);
    if (!t) {
        logLine(2, "Could not create transformation (24/48 bit)");
        return KXERR_FILEREQUIREMENTS;
    }
    L->cmsDoTransform(t, buffer->Data, buffer->Data, buffer->Width * buffer->Height);
    L->cmsDeleteTransform(t);
    return KXERR_NONE;
}

uint32_t KXSUP_ApplyCMSProfileSRGB(KX_GfxBuffer* buffer, const uint8_t* profile, uint32_t size) {
    return KXSUP_ApplyCMSProfile(buffer, profile, size, nullptr, 0);
}

// Holds the table it was made with, so running or freeing it needs no fresh library look-up.
struct KXCmsTransform {
    const KXLcms2* L;
    cmsHTRANSFORM T;
};

uint32_t KXSUP_NewCMSTransform(KXCmsTransform** transform, const uint8_t* inProfile, uint32_t inSize,
                               const uint8_t* outProfile, uint32_t outSize, uint32_t inFormat, uint32_t outFormat) {
    if (!transform) return KXERR_INTERNALACCESS;
    const KXLcms2* L = lcms();
    if (!L) return KXERR_FILEREQUIREMENTS;
    ProfilePair profiles(L);
    // Profile failures return the codes of ProfilePair::open; the pair closes its profiles when
    // this function returns, and the transform is made before that.
    if (uint32_t err = profiles.open(inProfile, inSize, outProfile, outSize)) return err;
    // The transform keeps what it needs of the profiles, which close here.
    cmsHTRANSFORM t = createTransform(L, profiles, rawFormat(inFormat).type, rawFormat(outFormat).type);
    if (!t) {
        logLine(2, "Could not create transformation (24/48 bit)");
        return KXERR_FILEREQUIREMENTS;
    }
    // If the record cannot be allocated, the transform is deleted, so nothing is left behind.
    auto* made = static_cast<KXCmsTransform*>(AllocVec(sizeof(KXCmsTransform), MEMF_CLEAR));
    if (!made) {
        L->cmsDeleteTransform(t);
        return KXERR_NOMEMORY;
    }
    made->L = L;
    made->T = t;
    *transform = made;
    return KXERR_NONE;
}

void KXSUP_RunCMSTransform(const KXCmsTransform* transform, const void* input, void* output, uint32_t n) {
    // A null transform, null array or zero count does nothing.
    if (transform && input && output && n) transform->L->cmsDoTransform(transform->T, input, output, n);
}

void KXSUP_FreeCMSTransform(KXCmsTransform* transform) {
    if (!transform) return;
    // The transform is deleted first, then its record freed.
    transform->L->cmsDeleteTransform(transform->T);
    FreeVec(transform);
}

uint64_t KXSUP_CMSTransformsMade() { return gTransformsMade.load(std::memory_order_relaxed); }

uint32_t KXSUP_ApplyCMSProfileRaw(const void* input, void* output, uint32_t width, uint32_t height,
                                  const uint8_t* inProfile, uint32_t inSize, const uint8_t* outProfile,
                                  uint32_t outSize, uint32_t inFormat, uint32_t outFormat) {
    if (!input || !output) return KXERR_INTERNALACCESS;
    uint32_t pixels = 0;
    // The pixel count must fit in 32 bits before a transform is made.
    if (!KXSUP_CheckedSize(&pixels, width, height)) return KXERR_FILEREQUIREMENTS;
    KXCmsTransform* t = nullptr;
    // t is written only on success, so each early return below still has a transform to free.
    if (uint32_t err = KXSUP_NewCMSTransform(&t, inProfile, inSize, outProfile, outSize, inFormat, outFormat)) return err;
    // In place with a wider output pixel, each written pixel would overrun
    // input not yet read: transform from a copy then.
    const RawFormat in = rawFormat(inFormat);
    const void* source = input;
    void* copy = nullptr;
    // For example, 8-bit RGB (3 bytes) to 8-bit CMYK (4 bytes) in one array is copied first; an
    // equal or narrower output pixel runs in place.
    if (input == output && rawFormat(outFormat).bytesPerPixel > in.bytesPerPixel) {
        uint32_t bytes = 0;
        // A zero-pixel image still asks for one byte, so a null block only ever means no memory.
        if (!KXSUP_CheckedSize(&bytes, pixels, in.bytesPerPixel) || !(copy = AllocVec(bytes ? bytes : 1, MEMF_ANY))) {
            KXSUP_FreeCMSTransform(t);
            return KXERR_NOMEMORY;
        }
        memcpy(copy, input, bytes);
        source = copy;
    }
    KXSUP_RunCMSTransform(t, source, output, pixels);
    KXSUP_FreeCMSTransform(t);
    FreeVec(copy);
    return KXERR_NONE;
}

// Reads just as many bytes as the profile's first four declare, big-endian, and applies them
// towards sRGB.
uint32_t KXSUP_ApplyCMSProfileFromFile(KX_GfxBuffer* buffer, const char* path) {
    logLine(2, "Reading profile from file...");
    FILE* f = path ? amOpen(path, "rb") : nullptr;
    if (!f) {
        logLine(2, "Error: file not found.");
        return KXERR_FILENOTFOUND;
    }
    uint8_t head[4];
    long length = -1;
    // length stays -1 unless the four header bytes were read and the seek to the end worked, so
    // the check below refuses the file before the header's value is ever used.
    if (amRead(f, head, 4) == 4 && fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    const uint32_t size = (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
    // A size beyond the file's end is a truncated profile: say so before
    // allocating what the header claims.
    if (length < 4 || (uint64_t)size > (uint64_t)length || size < 4 || fseek(f, 0, SEEK_SET) != 0) {
        amClose(f);
        logLine(2, "Error: File truncated.");
        return KXERR_EOF;
    }
    auto* profile = static_cast<uint8_t*>(AllocVec(size, MEMF_ANY));
    if (!profile) {
        amClose(f);
        logLine(2, "Error: out of memory.");
        return KXERR_NOMEMORY;
    }
    // Bytes after the declared size are never read.
    if (amRead(f, profile, size) != (long)size) {
        amClose(f);
        FreeVec(profile);
        logLine(2, "Error: File truncated.");
        return KXERR_EOF;
    }
    amClose(f);
    uint32_t err = KXSUP_ApplyCMSProfileSRGB(buffer, profile, size);
    FreeVec(profile);
    return err;
}

uint32_t KXSUP_ReadCMSProfileFile(const char* path, uint8_t** profile, uint32_t* size, char** name) {
    if (!profile || !size) return KXERR_INTERNALACCESS;
    FILE* f = path ? amOpen(path, "rb") : nullptr;
    if (!f) {
        logLine(2, "Error: file not found.");
        return KXERR_FILENOTFOUND;
    }
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    uint32_t bytes = 0;
    uint32_t err = KXERR_NONE;
    // A length that cannot be found, or a seek back to the start that fails, gives KXERR_IO.
    if (length < 0 || fseek(f, 0, SEEK_SET) != 0) err = KXERR_IO;
    // Anything shorter than the header cannot be a whole profile.
    else if (length < 128) err = KXERR_EOF;
    else err = KXSUP_CheckSize(&bytes, (uint64_t)length);
    uint8_t* data = nullptr;
    // Each step runs only while err is still clear, so the first failure decides the code
    // returned.
    if (!err && !(data = static_cast<uint8_t*>(AllocVec(bytes, MEMF_ANY)))) err = KXERR_NOMEMORY;
    if (!err && amRead(f, data, bytes) != (long)bytes) err = KXERR_EOF;
    amClose(f);
    if (!err) {
        const uint32_t declared =
            (uint32_t)data[0] << 24 | (uint32_t)data[1] << 16 | (uint32_t)data[2] << 8 | data[3];
        if (declared > bytes) {
            err = KXERR_EOF;
        } else {
            // A declared size under 128 is not parsed at all and, like a profile the library
            // refuses, gives KXERR_FILEREQUIREMENTS; the whole file is parsed, not just the
            // declared part.
            const KXLcms2* L = declared >= 128 ? lcms() : nullptr;
            cmsHPROFILE p = L ? L->cmsOpenProfileFromMem(data, bytes) : nullptr;
            if (p) L->cmsCloseProfile(p);
            else err = KXERR_FILEREQUIREMENTS;
        }
    }
    char* copy = nullptr;
    // The name is copied only after the profile has proved good; the cleared block ends the copy.
    if (!err && name) {
        const char* base = amFilePart(path);
        const size_t n = strlen(base);
        if ((copy = static_cast<char*>(AllocVec(n + 1, MEMF_CLEAR)))) memcpy(copy, base, n);
        else err = KXERR_NOMEMORY;
    }
    // On any error only data needs freeing: copy is made only once everything else has worked, and
    // stays null when its own allocation fails.
    if (err) {
        FreeVec(data);
        logLine(2, err == KXERR_EOF ? "Error: File truncated." : "Error: Could not read ICC profile file");
        return err;
    }
    *profile = data;
    *size = bytes;
    if (name) *name = copy;
    return KXERR_NONE;
}

// record must not be null; a null profile sets the size to 0, whatever size says.
void KXSUP_ReplaceCMSProfile(KXOSpecialInfo* record, uint8_t* profile, uint32_t size, char* name) {
    FreeVec(record->IccData);
    FreeVec(record->IccName);
    record->IccData = profile;
    record->IccSize = profile ? size : 0;
    record->IccName = name;
}

uint32_t KXSUP_WriteCMSProfileFile(const char* path, const uint8_t* profile, uint32_t size) {
    if (!path || !profile || !size) return KXERR_INTERNALACCESS;
    KXSafeFile sf;
    if (!KXSUP_SafeOpen(&sf, path)) return KXERR_NODESTFILE;
    // The commit is told whether every byte went out; a short write gives KXERR_IO, whatever the
    // commit returns.
    const bool whole = amWrite(sf.File, profile, size) == (long)size;
    const uint32_t err = KXSUP_SafeCommit(&sf, whole);
    return whole ? err : KXERR_IO;
}

uint32_t KXSUP_CreateCMSProfileGamma(uint32_t, double gamma, uint8_t** profile, uint32_t* size) {
    // Fixed white point and primaries, each with Y 1.0; only gamma varies.
    const cmsCIExyY white = {0.3127, 0.329, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.3, 0.6, 1.0}, {0.15, 0.06, 1.0}};
    return gammaProfile(gamma, white, primaries, profile, size);
}

uint32_t KXSUP_CreateCMSProfileGammaWhitePrim(uint32_t, double gamma, const double white[3], const double red[3],
                                              const double green[3], const double blue[3], uint8_t** profile,
                                              uint32_t* size) {
    if (!white || !red || !green || !blue) return KXERR_INTERNALACCESS;
    // The caller's arrays are used as given, x, y and Y in that order, with no check of their
    // values.
    const cmsCIExyY wp = {white[0], white[1], white[2]};
    const cmsCIExyYTRIPLE primaries = {
        {red[0], red[1], red[2]}, {green[0], green[1], green[2]}, {blue[0], blue[1], blue[2]}};
    return gammaProfile(gamma, wp, primaries, profile, size);
}

// Rounds to nearest: with 16 entries, i = 10 gives pos 150, k 0, frac 150, so table[0] +
// ((table[1] − table[0]) × 150 + 127) / 255; i = 17 gives pos 255, frac 0, so table[1] exactly.
bool KXSUP_ResampleToneCurve(const uint16_t* table, uint32_t count, uint16_t out[256]) {
    if (!table || !out || count == 0) return false;
    if (count == 1) {
        for (int i = 0; i < 256; ++i) out[i] = table[0];
        return true;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        // Position i/255 of the way along the table, in 1/255ths of a step.
        const uint64_t pos = (uint64_t)i * (count - 1);
        const uint32_t k = (uint32_t)(pos / 255);
        const uint32_t frac = (uint32_t)(pos % 255);
        // Also covers i = 255, where k is count − 1 and the last entry is taken.
        if (k + 1 >= count || frac == 0) {
            out[i] = table[k < count ? k : count - 1];
            continue;
        }
        const int64_t a = table[k], b = table[k + 1];
        // Adding ±127 before the truncating division rounds halves away from zero in either
        // direction of the curve.
        out[i] = (uint16_t)(a + ((b - a) * (int64_t)frac + (b >= a ? 127 : -127)) / 255);
    }
    return true;
}

uint32_t KXSUP_CreateCMSProfileCurves(uint32_t, const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                                      const float white[2], const float primaries[6], uint8_t** profile,
                                      uint32_t* size, uint32_t entries) {
    if (!white || !primaries || !profile || !size) return KXERR_INTERNALACCESS;
    const KXLcms2* L = lcms();
    if (!L) return KXERR_FILEREQUIREMENTS;
    const uint16_t* tables[3] = {red, green, blue};
    cmsToneCurve* curves[3] = {nullptr, nullptr, nullptr};
    bool missingTable = false;
    // A missing table leaves its curve null, as does a table that cannot be resampled (entries of
    // 0).
    for (int c = 0; c < 3; ++c) {
        if (!tables[c]) {
            missingTable = true;
            continue;
        }
        if (entries == 256) {
            curves[c] = L->cmsBuildTabulatedToneCurve16(nullptr, 256, tables[c]);
        } else {
            uint16_t resampled[256];
            if (KXSUP_ResampleToneCurve(tables[c], entries, resampled))
                curves[c] = L->cmsBuildTabulatedToneCurve16(nullptr, 256, resampled);
        }
    }
    // A missing table logs message (1) and then, its curve being null, message (2) as well.
    if (missingTable) logLine(2, "Error: One of the 3 Curves is NULL (1)");
    uint32_t err = KXERR_NONE;
    // If any one of the three curves is missing, no profile is built at all.
    if (!curves[0] || !curves[1] || !curves[2]) {
        logLine(2, "Error: One of the 3 Curves is NULL (2)");
        err = KXERR_FILEREQUIREMENTS;
    } else {
        const cmsCIExyY wp = {white[0], white[1], 1.0};
        const cmsCIExyYTRIPLE prim = {
            {primaries[0], primaries[1], 1.0}, {primaries[2], primaries[3], 1.0}, {primaries[4], primaries[5], 1.0}};
        err = buildRGBProfile(L, wp, prim, curves, profile, size);
    }
    // Frees every curve that was built, even when another one failed.
    for (cmsToneCurve* c : curves)
        if (c) L->cmsFreeToneCurve(c);
    return err;
}
