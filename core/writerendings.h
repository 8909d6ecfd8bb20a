// writerendings: the file-name endings people use for each writer's format,
// lower case, the usual one first. The front end's save filters list them
// and a save appends the first; kxop picks a writer by any of them. The
// writer's own extension (GetExtension, from its registration) is always
// among them, so a name it made before still names it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "asciicase.h"
#include "catalogue.h"

struct KXWriterEndings {
    const char* ClassName;
    const char* Endings;  // "jpg;jpeg;jpe;jfif"
};

inline constexpr KXWriterEndings kKXWriterEndings[] = {
    {"kxoBMP", "bmp;dib"},
    {"kxoFBM", "fbm"},
    {"kxoGIF", "gif"},
    {"kxoILBM", "iff;lbm;ilbm"},
    {"kxoIMG", "img;ximg"},
    {"kxoJFIF", "jpg;jpeg;jpe;jfif"},
    {"kxoMAC", "mac;pntg"},
    {"kxoPCP", "pcp"},
    {"kxoPCX", "pcx"},
    {"kxoPICT", "pct;pict"},
    {"kxoPNG", "png"},
    {"kxoPNM", "pnm;ppm;pgm"},
    {"kxoQRT", "qrt"},
    {"kxoRAS", "ras;sun"},
    {"kxoSGI", "sgi;rgb;rgba;bw"},
    {"kxoTGA", "tga"},
    {"kxoTIFF", "tif;tiff"},
    {"kxoJPEG2000", "jp2"},
    {"kxoRGFX", "rgx;rgfx"},
    {"kxoKGX", "kgx"},
    {"kxoXPM", "xpm"},
    {"kxoPSD", "psd"},
    {"kxoDDS", "dds"},
    {"kxoLJPG", "jls"},
    {"kxoXBM", "xbm"},
    {"kxoHDR", "hdr;rgbe"},
    {"kxoPAM", "pam"},
    {"kxoPFM", "pfm"},
    {"kxoEPS", "eps;epsf"},
    {"kxoRGB8", "rg8;rgb8"},
    {"kxoDEEP", "dep;deep"},
    {"kxoYUVN", "yuv;yuvn"},
    {"kxoPBM", "pbm"},
    {"kxoACBM", "abm;acbm"},
    {"kxoMTV", "mtv"},
    {"kxoRAW", "raw"},
    {"kxoMIFF", "miff;mif"},
    {"kxoCSRC", "c"},
    {"kxoRAWMeta", "rawmeta"},
};

// The row of endings of a writer class, "jpg;jpeg;jpe;jfif"; null for a
// class without a row.
inline const char* KX_WriterEndingsRow(const char* className) {
    if (!className) return nullptr;
    for (const KXWriterEndings& row : kKXWriterEndings)
        if (std::strcmp(row.ClassName, className) == 0) return row.Endings;
    return nullptr;
}

// Asks f(start, length) of each ending of a row ("jpg;jpeg") in turn, up to
// the first that it answers true for; whether one did. A null row has none.
template <class F>
inline bool KX_AnyWriterEnding(const char* row, F f) {
    for (const char* p = row; p && *p;) {
        const char* end = std::strchr(p, ';');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (f(p, n)) return true;
        p += n + (end ? 1 : 0);
    }
    return false;
}

// The endings of a writer class, the usual one first; ownExtension (with or
// without its dot, any case) is added last when the table lacks it, and is
// the only one for a class without a row.
inline std::vector<std::string> KX_WriterEndings(const char* className, const char* ownExtension) {
    std::vector<std::string> out;
    KX_AnyWriterEnding(KX_WriterEndingsRow(className), [&out](const char* p, size_t n) {
        out.emplace_back(p, n);
        return false;
    });
    if (ownExtension) {
        if (*ownExtension == '.') ++ownExtension;
        std::string own(ownExtension);
        for (char& c : own) c = char(KXSUP_AsciiLower(static_cast<unsigned char>(c)));
        bool listed = own.empty();
        for (const std::string& e : out) listed = listed || e == own;
        if (!listed) out.push_back(own);
    }
    return out;
}

// True when ending (with or without its dot) is one of the writer's, as
// KX_WriterEndings lists them; allocates nothing, since a program that
// picks its writer by the output's name asks this of every writer.
inline bool KX_WriterHasEnding(const char* className, const char* ownExtension, const char* ending) {
    if (!ending) return false;
    if (*ending == '.') ++ending;
    const size_t n = std::strlen(ending);
    if (n == 0) return false;
    if (KX_AnyWriterEnding(KX_WriterEndingsRow(className),
                           [&](const char* p, size_t len) { return len == n && KXSUP_AsciiCaseCompareN(p, ending, n) == 0; }))
        return true;
    if (!ownExtension) return false;
    if (*ownExtension == '.') ++ownExtension;
    return KXSUP_AsciiCaseCompare(ownExtension, ending) == 0;
}

// The writer a file name's ending names (".png", with or without its dot,
// any case), as kxop picks it; null when none does. A writer whose own
// endings hold it comes first, so that no other writer's subtype name
// takes it (".c" is source code, not the ILBM subtype "CmpByteRun1");
// then a writer with a subtype name that starts with it (".gray" for
// PAM's "GRAY (P7)"). *subtype is the writer's subtype whose name starts
// with the ending (".pgm" for "PGM (P5)"), else 0. Only writers with a
// module of their own answer; none is built to ask.
inline const KXFormatReg* KX_WriterForEnding(const char* ending, int* subtype) {
    if (subtype) *subtype = 0;
    if (!ending) return nullptr;
    if (*ending == '.') ++ending;
    const size_t n = std::strlen(ending);
    if (n == 0) return nullptr;
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    for (int pass = 0; pass < 2; pass++) {
        for (uint32_t i = 0; i < count; i++) {
            const KXFormatReg& reg = regs[i];
            if (reg.Writer < 0 || !KX_IsBuilt(reg.ClassName)) continue;
            const bool own = KX_WriterHasEnding(reg.ClassName, nullptr, ending);
            if (pass == 0 && !own) continue;
            int named = -1;
            for (uint32_t s = 0; named < 0 && s < reg.SubFormatCount && s < 16; s++)
                if (reg.SubFormatNames[s] && KXSUP_AsciiCaseCompareN(reg.SubFormatNames[s], ending, n) == 0) named = static_cast<int>(s);
            if (pass == 1 && named < 0) continue;
            if (subtype) *subtype = named < 0 ? 0 : named;
            return &reg;
        }
    }
    return nullptr;
}
