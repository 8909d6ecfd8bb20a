// The writers that keep metadata, for the tests that cross them with
// records and blocks: JPEG, PNG and the TIFF subtypes, and our reader of
// each; pictures ImageMagick and exiftool make, what exiftool says of a
// file, the warnings it gives every TIFF file of ours, what exiv2 prints of
// a file and the maker notes it reads.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <sstream>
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
    KXOSpecialInfo* load(const Writer& w, const std::string& path, uint32_t* code = nullptr) {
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

// exiftool's -validate warnings that TIFF files of our writer get, each
// word for word: those of the writer's own forms (no resolution but the
// camera's, a one-value BitsPerSample for three or four samples, Deflate,
// a SHORT new-subfile type, XMP as ASCII), and those a camera's EXIF tags
// get in any TIFF file (tags EXIF allows in JPEG alone; a GPS directory
// without a processing method). A missing StripByteCounts, or any other
// required tag the writer should give, is none of them.
inline bool TiffWritersOwnWarning(const std::string& warning) {
    static const std::set<std::string> own = {
        "Missing required TIFF IFD0 tag 0x011a XResolution",
        "Missing required TIFF IFD0 tag 0x011b YResolution",
        "IFD0 BitsPerSample should have 3 values",
        "IFD0 BitsPerSample should have 4 values",
        "Invalid value for IFD0 tag 0x0103 Compression",
        "Non-standard format (int16u) for IFD0 0x00fe SubfileType",
        "Non-standard format (string) for IFD0 0x02bc ApplicationNotes",
        "[minor] ExifIFD tag 0x9101 ComponentsConfiguration is not allowed in TIFF",
        "[minor] ExifIFD tag 0x9102 CompressedBitsPerPixel is not allowed in TIFF",
        "[minor] ExifIFD tag 0xa002 ExifImageWidth is not allowed in TIFF",
        "[minor] ExifIFD tag 0xa003 ExifImageHeight is not allowed in TIFF",
        "[minor] InteropIFD tag 0x0001 InteropIndex is not allowed in TIFF",
        "Missing required TIFF GPS tag 0x001b GPSProcessingMethod",
    };
    return own.count(warning) > 0;
}

// exiftool's -validate warnings every PNG file with an EXIF block of our
// writer's gets: the block as a raw profile (the form ImageMagick reads),
// and a maker note's preview position or the thumbnail's, which a
// compressed text chunk cannot make a place in the file.
inline bool PngWritersOwnWarning(const std::string& warning) {
    return warning == "[minor] Non-standard EXIF in PNG Raw profile type exif chunk" ||
           warning == "[minor] MakerNotes:PreviewImageStart is past end of file" ||
           warning == "IFD1:ThumbnailOffset is past end of file";
}

// Whether a file's -validate warning is one its source gave: the same, or
// the same tag missing from a JPEG's EXIF directories that a TIFF's miss
// ("Missing required JPEG ExifIFD tag ..." for "Missing required TIFF ...").
inline bool WarnedBefore(const std::set<std::string>& source, const std::string& warning) {
    auto as = [&](const std::string& from, const std::string& to) {
        return warning.rfind(from, 0) == 0 && source.count(to + warning.substr(from.size())) > 0;
    };
    return source.count(warning) || as("Missing required TIFF ", "Missing required JPEG ") ||
           as("Missing required JPEG ", "Missing required TIFF ");
}

// What "exiv2 -pa" printed of a file's maker notes (its output, then its
// error output): the lines of the makes' groups (every Exif key outside
// the standard directories and Exif.MakerNote, whose offset is the
// file's; a sub-directory's offset, which moves with the note, left out),
// and its errors and warnings.
struct Exiv2Notes {
    std::vector<std::string> lines;
    std::set<std::string> complaints;
};
inline Exiv2Notes Exiv2MakerNotes(const std::string& out) {
    static const char* const standard[] = {"Exif.Image.", "Exif.Photo.", "Exif.Iop.", "Exif.GPSInfo.", "Exif.Thumbnail.",
                                           "Exif.MakerNote."};
    Exiv2Notes n;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) {
            n.complaints.insert(line);
            continue;
        }
        if (line.rfind("Exif.", 0) != 0) continue;
        bool own = false;
        for (const char* g : standard) own = own || line.rfind(g, 0) == 0;
        if (own) continue;
        std::istringstream columns(line);
        std::string key, type, count;
        columns >> key >> type >> count;
        n.lines.push_back(type == "Ifd" ? key + " Ifd " + count : line);
    }
    return n;
}

// "exiv2 -pa" of each file, all in one shell: what it printed, its error
// output apart, and its exit status.
struct Exiv2Run {
    std::string out, err;
    int status = -1;
};
inline std::vector<Exiv2Run> Exiv2Pa(const std::vector<std::string>& files) {
    const std::string stem = jfiftest::TempPath("exiv2_");
    std::vector<std::string> commands;
    for (size_t i = 0; i < files.size(); ++i)
        commands.push_back("exiv2 -pa " + files[i] + " > " + stem + std::to_string(i) + ".out 2> " + stem + std::to_string(i) + ".err");
    const std::vector<int> status = KXT_RunEach(commands);
    std::vector<Exiv2Run> runs;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string out = stem + std::to_string(i) + ".out", err = stem + std::to_string(i) + ".err";
        runs.push_back({KXT_ReadFile(out), KXT_ReadFile(err), status[i]});
        remove(out.c_str());
        remove(err.c_str());
    }
    return runs;
}

// The maker notes exiv2 reads from each file, in one shell.
inline std::vector<Exiv2Notes> Exiv2Reads(const std::vector<std::string>& files) {
    std::vector<Exiv2Notes> notes;
    for (const Exiv2Run& r : Exiv2Pa(files)) notes.push_back(Exiv2MakerNotes(r.out + "\n" + r.err));
    return notes;
}

// How the maker notes exiv2 read from a saved file differ from those of
// its source: lines lost and gained (each cut short), and complaints the
// source did not give; "" when they agree and at least one line is there.
inline std::string Exiv2NotesDiffer(const Exiv2Notes& source, const Exiv2Notes& saved, bool expectLines = true) {
    std::string d;
    auto cut = [](const std::string& l) { return l.size() > 160 ? l.substr(0, 160) + "..." : l; };
    std::multiset<std::string> a(source.lines.begin(), source.lines.end()), b(saved.lines.begin(), saved.lines.end());
    size_t shown = 0;
    for (const std::string& l : a)
        if (!b.count(l) && shown++ < 8) d += "lost: " + cut(l) + "\n";
    for (const std::string& l : b)
        if (!a.count(l) && shown++ < 16) d += "gained: " + cut(l) + "\n";
    if (a.size() != b.size()) d += std::to_string(a.size()) + " lines, now " + std::to_string(b.size()) + "\n";
    for (const std::string& c : saved.complaints)
        if (!source.complaints.count(c)) d += "new complaint: " + c + "\n";
    if (expectLines && source.lines.empty()) d += "the source shows no maker-note key\n";
    return d;
}

}  // namespace metatest
