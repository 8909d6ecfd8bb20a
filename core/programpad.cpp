// programpad: the program's own pad as the library reads it (see
// programpad.h).
#include "programpad.h"

#include <cstdlib>
#include <cstring>

#include "asciicase.h"
#include "memory.h"

namespace {

// Mebibytes a picture's buffer may take: lowers or raises the library's
// default of 2 GiB, up to the whole 32-bit buffer size.
constexpr int32_t kLeastBufferMB = 1, kMostBufferMB = 4096;

// Strips every trailing '/' but keeps a lone "/": "/home/u//" gives "/home/u", and "/" stays as it
// is.
std::string withoutSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string KX_UserHomeDir() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // A set but empty XDG_CONFIG_HOME counts as unset and falls through to HOME. With no HOME
    // either, the folder is relative to the working directory: "./.config/Kaxon5".
    if (xdg && *xdg) return withoutSlash(xdg) + "/Kaxon5";
    const char* home = getenv("HOME");
    return withoutSlash(home && *home ? home : ".") + "/.config/Kaxon5";
}

KX_ControlPad* KXSUP_LoadProgramPad(const char* envdir, const char* envarcdir, std::string* path,
                                   std::vector<std::string>* notes) {
    const std::string user = std::string(envdir ? envdir : "") + "Kaxon5.controlpad";
    const std::string archive = std::string(envarcdir ? envarcdir : "") + "Kaxon5.controlpad";
    KX_ControlPad* pad = nullptr;
    KX_ControlPad* shipped = nullptr;
    const char* read = KXSUP_LoadPadFile(user.c_str(), archive.c_str(), &pad, &shipped);
    if (path) {
        *path = read ? read : "";
        // The merged pad's MAX_BUFFER_MB line is looked for among the shipped pad's own nodes by
        // address. Finding it there means the key came from the shipped file, so the note names
        // that file and not the one that was read.
        const KX_ControlPad* limit = KXSUP_FindControlPadLine(pad, "MAX_BUFFER_MB");
        for (const KX_ControlPad* line = shipped; limit && line; line = line->Next)
            if (line == limit) *path = archive;
    }
    if (notes) {
        notes->clear();
        KXKeySchema schema;
        // A missing pad gives no notes. The key's type is set to Other so that PadNotes does not
        // judge MAX_BUFFER_MB; KXSUP_ReadMaxBufferMB writes its own note for it.
        if (pad && schema.Load(user.c_str(), archive.c_str())) {
            for (KXKeyInfo& key : schema.Keys)
                if (KXSUP_AsciiCaseCompare(key.Name.c_str(), "MAX_BUFFER_MB") == 0) key.Type = KXKeyType::Other;
            *notes = schema.PadNotes("Kaxon5", pad, shipped, user.c_str(), archive.c_str());
        }
    }
    return pad;
}

void KXSUP_ReadMaxBufferMB(const char* value, int32_t* mb, std::string* note) {
    note->clear();
    if (!value || !*value) return;
    const char* p = value + strspn(value, " \t");
    if (*p == '+') ++p;
    // After blanks and one '+', the value is whole only when its digits are followed by nothing
    // but blanks. " +64 " gives 64. "1.5" stops at '.', and "-5" has no digits, so both get the
    // ignored note. "0" is whole but below 1, so it gets that note too.
    const size_t digits = strspn(p, "0123456789");
    int64_t n = 0;
    // Digits alone: KXSUP_KeyNumber would take a fraction by its whole part.
    const bool whole = digits > 0 && p[digits + strspn(p + digits, " \t")] == 0 && KXSUP_KeyNumber(p, &n);
    const std::string shown = std::string("MAX_BUFFER_MB=") + value;
    if (whole && n > kMostBufferMB) {
        *mb = kMostBufferMB;
        *note = shown + " is above 4096 (4 GiB)";
    } else if (whole && n >= kLeastBufferMB) {
        *mb = static_cast<int32_t>(n);
    } else {
        *note = shown + " is not a number of MiB from 1 to 4096 and is ignored";
    }
}

std::vector<std::string> KXSUP_ApplyMaxBufferMB(int32_t mb, const std::string& pad, const std::string& note) {
    // A setting below 1 MiB is raised to 1 before the shift to bytes; 64 gives 64 << 20 =
    // 67108864. A false answer means the environment's limit is in force, and the note then says
    // so.
    const bool settingCounts = KXSUP_SetSizeLimitSetting(uint64_t(mb < kLeastBufferMB ? kLeastBufferMB : mb) << 20);
    std::vector<std::string> lines;
    if (std::string env = KXSUP_SizeLimitNote(); !env.empty()) lines.push_back(env);
    if (!note.empty()) {
        const std::string limit = KXSUP_SizeText(KXSUP_GetSizeLimit());
        const std::string inForce =
            settingCounts ? "the size limit is " + limit : KAXON5_MAX_BUFFER_ENV " sets the size limit, " + limit;
        lines.push_back(pad + ": " + note + ": " + inForce + ".");
    }
    return lines;
}
