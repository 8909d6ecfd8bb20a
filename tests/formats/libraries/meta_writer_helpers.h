// The writers that keep metadata, for the tests that cross them with
// records and blocks: JPEG, PNG and the TIFF subtypes, and our reader of
// each; pictures ImageMagick and exiftool make, what exiftool says of a
// file, and the warnings it gives every TIFF file of ours.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jfif_helpers.h"
#include "tiff_helpers.h"

namespace metatest {

struct Writer {
    const char* name;
    const char* ext;
    uint32_t subtype;  // TIFF only
};

inline bool IsJpeg(const Writer& w) { return strcmp(w.ext, "jpg") == 0; }
inline bool IsPng(const Writer& w) { return strcmp(w.ext, "png") == 0; }
inline bool IsTiff(const Writer& w) { return strcmp(w.ext, "tif") == 0; }

// Saves b with the record through the writer, metadata saving on; the
// writer's SaveWarning into *warning where asked for.
inline uint32_t SaveAs(const Writer& w, KX_GfxBuffer* b, const std::string& path, KXOSpecialInfo* info,
                       uint32_t* warning = nullptr) {
    jfiftest::Jfif j;
    pngtest::Png p;
    tifftest::Tiff t;
    const uint32_t code = IsJpeg(w) ? j.Save(b, path, info) : IsPng(w) ? p.Save(b, path, info) : t.Save(b, path, info, w.subtype);
    if (warning) *warning = IsJpeg(w) ? j.obj.SaveWarning : IsPng(w) ? p.obj.SaveWarning : t.obj.SaveWarning;
    return code;
}

// Pictures made by the command (ImageMagick's, the path appended) and
// tagged by exiftool, each with its arguments, all in one shell and one
// exiftool start; their paths, empty where a tool failed.
inline std::vector<std::string> TaggedPictures(const std::string& make,
                                               const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::string> paths, commands, tag;
    for (const auto& [name, arguments] : named) {
        paths.push_back(jfiftest::TempPath(name));
        commands.push_back(make + " " + paths.back());
        tag.push_back("-q -overwrite_original " + arguments + " " + paths.back());
    }
    const std::vector<int> made = KXT_RunEach(commands);
    const std::vector<KXT_ExiftoolRun> tagged = KXT_ExiftoolRuns(tag);
    for (size_t i = 0; i < paths.size(); ++i)
        if (made[i] != 0 || tagged[i].status != 0) paths[i].clear();
    return paths;
}

// A record's text, "" for none.
inline std::string Text(const char* t) { return t ? t : ""; }

// The first value of "group:tag" in exiftool's "-a -G1 -s" lines (or of
// "tag" without -G1), "(none)" without one.
inline std::string Value(const std::map<std::string, std::vector<std::string>>& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::string("(none)") : it->second.front();
}

// exiftool's warnings in a "-validate -warning" run.
inline std::set<std::string> ExiftoolWarnings(const std::string& out) {
    const auto tags = KXT_ExiftoolTags(out);
    const auto it = tags.find("Warning");
    return it == tags.end() ? std::set<std::string>() : std::set<std::string>(it->second.begin(), it->second.end());
}

// Our reader of the writer's format, metadata on; the record lives as long
// as the object.
struct Reader {
    jfiftest::Jfif jpeg;
    pngtest::Png png;
    tifftest::Tiff tiff;
    KXObject& object(const Writer& w) {
        return IsJpeg(w) ? static_cast<KXObject&>(jpeg.obj) : IsPng(w) ? static_cast<KXObject&>(png.obj) : tiff.obj;
    }
    // The record, null when the load failed (its code in *code).
    const KXOSpecialInfo* load(const Writer& w, const std::string& path, uint32_t* code = nullptr) {
        KXObject& o = object(w);
        o.SetLoadMeta(1);
        o.SetReadName(path.c_str());
        const uint32_t result = o.Load();
        if (code) *code = result;
        return result == KXERR_NONE ? o.GetSpecialInfo() : nullptr;
    }
    // The picture loaded through the writer's format.
    KX_GfxBuffer* image(const Writer& w) {
        KX_GfxBuffer* b = nullptr;
        object(w).GetGfxBuffer(&b);
        return b;
    }
};

// What our reader of the writer's format gives back, metadata on.
struct Back {
    uint32_t code = 99;
    std::string anno, auth, copy, name;
    std::vector<uint8_t> exif, iptc, xmp;
};
inline Back ReadBack(const Writer& w, const std::string& path) {
    Reader r;
    Back back;
    if (const KXOSpecialInfo* info = r.load(w, path, &back.code)) {
        back.anno = Text(info->Anno);
        back.auth = Text(info->Auth);
        back.copy = Text(info->Copy);
        back.name = Text(info->Name);
        if (info->Exif) back.exif.assign(info->Exif, info->Exif + info->ExifSize);
        if (info->Iptc) back.iptc.assign(info->Iptc, info->Iptc + info->IptcSize);
        if (info->Xmp0) back.xmp.assign(info->Xmp0, info->Xmp0 + info->Xmp0Size);
    }
    return back;
}

// A caption of the given characters: ASCII first, then two-, three- and
// four-byte characters in turn, so that any cut near a block's limit falls
// among multi-byte ones.
inline std::string Caption(size_t characters, size_t ascii) {
    static const char* const wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
    std::string s;
    for (size_t i = 0; i < characters; ++i) {
        if (i < ascii) s += (char)('a' + i % 26);
        else s += wide[i % 3];
    }
    return s;
}

// A text cut at a character boundary: a beginning of the whole that ends
// where one of its characters begins.
inline bool CutAtCharacter(const std::string& cut, const std::string& whole) {
    return cut.size() <= whole.size() && whole.compare(0, cut.size(), cut) == 0 &&
           (cut.size() == whole.size() || ((unsigned char)whole[cut.size()] & 0xC0) != 0x80);
}

// exiftool's -validate warnings that every TIFF file of our writer gets,
// with or without a camera's EXIF, and those a camera's EXIF tags get in
// any TIFF file.
inline bool TiffWritersOwnWarning(const std::string& warning) {
    for (const char* w : {"for IFD0 0x00fe SubfileType", "for IFD0 0x02bc ApplicationNotes",
                          "BitsPerSample should have 3 values", "is not allowed in TIFF", "Missing required TIFF"})
        if (warning.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace metatest
