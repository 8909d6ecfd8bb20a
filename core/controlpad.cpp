// controlpad: reads and writes key=value settings files line by line,
// keeping comments and empty lines so that a changed pad is written back
// with everything the user put there, each line as it was read. Lines are
// read whole. Saving goes through the safe save, so a failed write leaves
// the old pad. A module's pad is read with its schema, which holds its
// number and real keys in range.
#include "controlpad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "asciicase.h"
#include "cnumbers.h"
#include "files.h"
#include "log.h"
#include "memory.h"

namespace {

// Key and value buffers get room for eight times their text, so a caller
// may write a longer value into place.
char* copyText(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* copy = static_cast<char*>(AllocVec(n * 8 + 1, MEMF_CLEAR));
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

// A line's text as read: only ever written back whole.
char* copyLineText(const char* text) {
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char* copy = static_cast<char*>(AllocVec(n + 1, MEMF_ANY));
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

// The key's own spelling first; without caseSensitive, else the first
// line in another ASCII case.
KX_ControlPad* findLine(KX_ControlPad* pad, const char* key, bool caseSensitive) {
    if (!key) return nullptr;
    KX_ControlPad* otherCase = nullptr;
    for (KX_ControlPad* line = pad; line; line = line->Next) {
        if (!line->Key) continue;
        if (strcmp(line->Key, key) == 0) return line;
        if (!caseSensitive && !otherCase && KXSUP_AsciiCaseCompare(line->Key, key) == 0) otherCase = line;
    }
    return otherCase;
}

bool isAttribute(const char* key, const char* name) { return KXSUP_AsciiCaseCompare(key, name) == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// What the reader takes from one line (without its line end): see
// controlpad.h. An empty or blank line has an empty key and no value.
struct LineParts {
    std::string_view Key, Value;
    bool HasValue = false;
};

LineParts splitLine(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    LineParts parts;
    const std::string_view rest = trimmed(text);
    if (rest.empty()) return parts;
    if (rest.front() == '/' || rest.front() == ';') {
        parts.Value = text;
        parts.HasValue = true;
        return parts;
    }
    const size_t eq = rest.find('=');
    parts.Key = trimmed(rest.substr(0, eq));
    if (eq != std::string_view::npos) {
        parts.Value = trimmed(rest.substr(eq + 1));
        parts.HasValue = true;
    }
    return parts;
}

// The text that reads back as a line of this key and value.
std::string formatLine(const char* key, const char* value) {
    if (key[0]) return value ? std::string(key) + "=" + value : std::string(key);
    if (!value) return std::string();
    const char* first = value + strspn(value, " \t");
    if (*first == '/' || *first == ';') return value;
    return std::string("=") + value;
}

// Whether text still reads as the line holds it.
bool saysLine(const char* text, const KX_ControlPad* line) {
    const LineParts parts = splitLine(text);
    if (parts.Key != line->Key) return false;
    return parts.HasValue ? line->Value && parts.Value == line->Value : !line->Value;
}

// Turns one read line (without its line feed) into a pad line.
KX_ControlPad* storeLine(KX_ControlPad* previous, char* text) {
    size_t n = strlen(text);
    if (n && text[n - 1] == '\r') text[--n] = 0;  // pads saved on Windows
    const LineParts parts = splitLine(std::string_view(text, n));
    const std::string key(parts.Key), value(parts.Value);
    KX_ControlPad* line = AddControlPadLine(previous, key.c_str(), parts.HasValue ? value.c_str() : nullptr);
    // The text itself only where the parts alone would be written otherwise;
    // without memory for it the line is written from its parts.
    if (line && formatLine(line->Key, line->Value) != text) line->Text = copyLineText(text);
    return line;
}

}  // namespace

KX_ControlPad* AddControlPadLine(KX_ControlPad* previous, const char* key, const char* value) {
    auto* line = static_cast<KX_ControlPad*>(AllocVec(sizeof(KX_ControlPad), MEMF_CLEAR));
    if (!line) return nullptr;
    line->Key = copyText(key);
    line->Value = copyText(value);
    if ((key && !line->Key) || (value && !line->Value)) {
        FreeVec(line->Key);
        FreeVec(line->Value);
        FreeVec(line);
        return nullptr;
    }
    if (previous) {
        // Linked in after the previous line; the rest of the chain follows it.
        line->Next = previous->Next;
        previous->Next = line;
    }
    return line;
}

int KXSUP_LoadControlPad(const char* path, KX_ControlPad** pad) {
    if (!pad) return 0;
    *pad = nullptr;
    if (!path) return 0;
    // Opened first and given a stream only when it is there: most modules
    // have no pad of their own, and a failed fopen costs a stream's
    // allocation on top of the open.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return 0;
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) setvbuf(f, nullptr, _IOFBF, st.st_size < 2048 ? (size_t)st.st_size : 2048);

    KX_ControlPad* first = nullptr;
    KX_ControlPad* last = nullptr;
    // Whole lines, however long: a line split in pieces would make a key of
    // a value's tail (a long path, say) and cut the value.
    char* text = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&text, &capacity, f)) >= 0) {
        if (n && text[n - 1] == '\n') text[n - 1] = 0;
        KX_ControlPad* line = storeLine(last, text);
        if (line) {  // a line that cannot be stored is dropped
            if (!first) first = line;
            last = line;
        }
    }
    free(text);
    fclose(f);
    *pad = first;
    return first ? 1 : 0;
}

int KXSUP_SaveControlPad(const char* path, KX_ControlPad* pad) {
    if (!pad || !path) return 0;
    KXSafeFile sf;
    FILE* f = KXSUP_SafeOpen(&sf, path);
    if (!f) return 0;
    bool ok = true;
    for (KX_ControlPad* line = pad; line && ok; line = line->Next) {
        if (!line->Key) continue;
        // As read, while the line holds what its text says; else from its parts.
        const bool asRead = line->Text && saysLine(line->Text, line);
        const std::string text = asRead ? std::string(line->Text) : formatLine(line->Key, line->Value);
        if (fputs(text.c_str(), f) < 0 || fputc('\n', f) == EOF) ok = false;
    }
    return KXSUP_SafeCommit(&sf, ok) == KXERR_NONE ? 1 : 0;
}

int KXSUP_FreeControlPad(KX_ControlPad* pad) {
    if (!pad) return 0;
    while (pad) {
        KX_ControlPad* next = pad->Next;
        FreeVec(pad->Key);
        FreeVec(pad->Value);
        FreeVec(pad->Text);
        FreeVec(pad);
        pad = next;
    }
    return 1;
}

KX_ControlPad* KXSUP_CopyControlPad(const KX_ControlPad* pad) {
    KX_ControlPad* first = nullptr;
    KX_ControlPad* last = nullptr;
    for (const KX_ControlPad* line = pad; line; line = line->Next) {
        KX_ControlPad* copy = AddControlPadLine(last, line->Key, line->Value);
        if (copy && line->Text && !(copy->Text = copyLineText(line->Text))) {
            KXSUP_FreeControlPad(copy);
            copy = nullptr;
        }
        if (!copy) {
            if (last) last->Next = nullptr;
            KXSUP_FreeControlPad(first);
            return nullptr;
        }
        if (!first) first = copy;
        last = copy;
    }
    return first;
}

KX_ControlPad* KXSUP_FindControlPadLine(KX_ControlPad* pad, const char* key) { return findLine(pad, key, false); }

int KXSUP_FindControlPad(KX_ControlPad* pad, const char* key, char** value) {
    KX_ControlPad* line = findLine(pad, key, false);
    if (value) *value = line ? line->Value : nullptr;
    return line ? 1 : 0;
}

int KXSUP_ModifyControlPad(KX_ControlPad* pad, const char* key, const char* value, int caseSensitive) {
    KX_ControlPad* line = findLine(pad, key, caseSensitive != 0);
    if (!line) return 0;
    char* copy = copyText(value);
    if (value && !copy) return 0;  // the old value stays
    FreeVec(line->Value);
    line->Value = copy;
    return 1;
}

int KXSUP_AddControlPad(KX_ControlPad* pad, const char* key, const char* value, int caseSensitive) {
    if (!pad || !key) return 0;
    if (findLine(pad, key, caseSensitive != 0)) return KXSUP_ModifyControlPad(pad, key, value, caseSensitive);
    KX_ControlPad* last = pad;
    while (last->Next) last = last->Next;
    return AddControlPadLine(last, key, value) ? 1 : 0;
}

KXPadNode* KXCP_FindName(List* settings, const char* name) {
    if (!settings || !name) return nullptr;
    KXLog* log = __kxlib_log_global;
    for (Node* node = GetHead(settings); node; node = GetSucc(node)) {
        const char* nodeName = node->Name ? node->Name : "";
        if (log) log->Log(9, "%-16s: cmp '%s vs. '%s'\n", "KXCP_FindName", nodeName, name);
        if (KXSUP_AsciiCaseCompare(nodeName, name) == 0) return reinterpret_cast<KXPadNode*>(node);
        if (log) log->Log(9, "%-16s: Failed (once).\n", "KXCP_FindName");
    }
    if (log) log->Log(9, "%-16s: Failed (finally).\n", "KXCP_FindName");
    return nullptr;
}

int KXCP_FindPad(const char* name, KX_ControlPad** pad, List* settings) {
    KXPadNode* node = KXCP_FindName(settings, name);
    KX_ControlPad* found = node ? node->Pad : nullptr;
    if (pad) *pad = found;
    return found ? 1 : 0;
}

const char* KXSUP_SwitchedOffKey(const KX_ControlPad* line) {
    if (!line || !line->Key || line->Key[0] != '*') return nullptr;
    const char* key = line->Key + 1 + strspn(line->Key + 1, " \t");
    return *key ? key : nullptr;
}

KX_ControlPad* KXSUP_MergePads(KX_ControlPad* user, KX_ControlPad* shipped, KX_ControlPad** firstShipped) {
    if (firstShipped) *firstShipped = user ? nullptr : shipped;
    if (!user) return shipped;
    // The user's lines in order, and aside the "*KEY" lines, which only
    // keep shipped lines out.
    KX_ControlPad* merged = nullptr;
    KX_ControlPad** tail = &merged;
    KX_ControlPad* off = nullptr;
    for (KX_ControlPad* line = user; line;) {
        KX_ControlPad* next = line->Next;
        line->Next = nullptr;
        if (KXSUP_SwitchedOffKey(line)) {
            line->Next = off;
            off = line;
        } else {
            *tail = line;
            tail = &line->Next;
        }
        line = next;
    }
    const KX_ControlPad* userEnd = nullptr;  // the user's last line
    for (const KX_ControlPad* u = merged; u; u = u->Next) userEnd = u;
    // The shipped pad's comments and the keys the user set or switched off
    // are dropped; the rest follow the user's lines, which a look-up meets
    // first.
    for (KX_ControlPad* line = shipped; line;) {
        KX_ControlPad* next = line->Next;
        line->Next = nullptr;
        bool keep = line->Key && line->Key[0] && !KXSUP_SwitchedOffKey(line);
        for (const KX_ControlPad* u = merged; keep && userEnd; u = u->Next) {
            if (u->Key && KXSUP_AsciiCaseCompare(u->Key, line->Key) == 0) keep = false;
            if (u == userEnd) break;
        }
        for (const KX_ControlPad* o = off; keep && o; o = o->Next)
            if (KXSUP_AsciiCaseCompare(KXSUP_SwitchedOffKey(o), line->Key) == 0) keep = false;
        if (keep) {
            *tail = line;
            tail = &line->Next;
            if (firstShipped && !*firstShipped) *firstShipped = line;
        } else {
            KXSUP_FreeControlPad(line);
        }
        line = next;
    }
    KXSUP_FreeControlPad(off);
    return merged;
}

const char* KXSUP_LoadPadFile(const char* settingsPath, const char* archivePath, KX_ControlPad** pad,
                              KX_ControlPad** shipped) {
    const bool same = settingsPath && archivePath && strcmp(settingsPath, archivePath) == 0;
    KX_ControlPad* user = nullptr;
    KX_ControlPad* archive = nullptr;
    if (settingsPath) KXSUP_LoadControlPad(settingsPath, &user);
    if (archivePath && !same) KXSUP_LoadControlPad(archivePath, &archive);
    *pad = KXSUP_MergePads(user, archive, shipped);
    return user ? settingsPath : archive ? archivePath : nullptr;
}

const char* KXSUP_LoadFirstPadFile(const char* settingsPath, const char* archivePath, KX_ControlPad** pad) {
    *pad = nullptr;
    if (settingsPath && KXSUP_LoadControlPad(settingsPath, pad)) return settingsPath;
    const bool same = settingsPath && archivePath && strcmp(settingsPath, archivePath) == 0;
    if (archivePath && !same && KXSUP_LoadControlPad(archivePath, pad)) return archivePath;
    return nullptr;
}

// ---- schemas ----

std::string KXSUP_SchemaPath(const char* padPath) {
    static const char kPad[] = ".controlpad";
    const size_t n = padPath ? strlen(padPath) : 0, k = sizeof(kPad) - 1;
    if (n <= k || strcmp(padPath + n - k, kPad) != 0) return std::string();
    return std::string(padPath, n - k) + ".cpinfo";
}

KXKeyValue KXSUP_CheckKeyValue(const KXKeyInfo& key, const char* value, std::string* bound) {
    if (key.Type == KXKeyType::Real) {
        double d = 0;
        if (!KXSUP_KeyReal(value, &d)) return KXKeyValue::NoReal;
        if (!std::isfinite(d)) return KXKeyValue::NotFinite;
        // -0 is below a least value of 0.01 as 0 is.
        const bool below = key.HasMin && d < key.RealMin, above = !below && key.HasMax && d > key.RealMax;
        if (!below && !above) return KXKeyValue::Fits;
        if (bound) {
            // The shortest text that reads back as the bound ("0.1", not "0.10000000000000001").
            const double b = below ? key.RealMin : key.RealMax;
            char text[64];
            for (int digits = 1; digits <= 17; ++digits) {
                KXSUP_CFormat(text, sizeof(text), "%.*g", digits, b);
                double back = 0;
                if (digits == 17 || (KXSUP_KeyReal(text, &back) && back == b && !strchr(text, 'e'))) break;
            }
            *bound = text;
        }
        return below ? KXKeyValue::BelowMin : KXKeyValue::AboveMax;
    }
    if (!key.Choices.empty()) {
        for (const std::string& word : key.Choices)
            if (value && KXSUP_AsciiCaseCompare(word.c_str(), value) == 0) return KXKeyValue::Fits;
        return KXKeyValue::NoChoice;
    }
    if (key.Type != KXKeyType::Number) return KXKeyValue::Fits;
    int64_t v = 0;
    if (!KXSUP_KeyNumber(value, &v)) return KXKeyValue::NoNumber;
    // Only the bounds the schema gives hold the key.
    const bool below = key.HasMin && v < key.Min, above = !below && key.HasMax && v > key.Max;
    if (below || above) {
        if (bound) *bound = std::to_string(below ? key.Min : key.Max);
        return below ? KXKeyValue::BelowMin : KXKeyValue::AboveMax;
    }
    // A fraction of zeros ("80.000000", as reals are written) is the whole number.
    const char* dot = strchr(value, '.');
    const char digit = dot ? dot[1 + strspn(dot + 1, "0")] : 0;
    if (digit >= '1' && digit <= '9') {
        if (bound) *bound = std::to_string(v);
        return KXKeyValue::Fraction;
    }
    return KXKeyValue::Fits;
}

std::string KXSUP_KeyValueNote(const char* module, const KXKeyInfo& key, KXKeyValue verdict, const char* value,
                               const std::string& bound) {
    const std::string of = key.Name + " of " + (module ? module : "");
    const std::string shown = value ? value : "";
    switch (verdict) {
    case KXKeyValue::Fits:
        return std::string();
    case KXKeyValue::NoNumber:
    case KXKeyValue::NoReal:
    case KXKeyValue::NotFinite: {
        const char* kind = verdict == KXKeyValue::NoNumber ? "whole" : verdict == KXKeyValue::NoReal ? "real" : "finite";
        return of + " takes a " + kind + " number: \"" + shown + "\" is ignored";
    }
    case KXKeyValue::BelowMin:
    case KXKeyValue::AboveMax:
        return of + " is at " + (verdict == KXKeyValue::BelowMin ? "least " : "most ") + bound + ": " + shown +
               " counts as " + bound;
    case KXKeyValue::Fraction:
        return of + " takes a whole number: " + shown + " counts as " + bound;
    case KXKeyValue::NoChoice: {
        std::string words;
        for (size_t i = 0; i < key.Choices.size(); ++i)
            words += (i == 0 ? "" : i + 1 == key.Choices.size() ? " or " : ", ") + key.Choices[i];
        return of + " takes " + words + ": \"" + shown + "\" is ignored";
    }
    }
    return std::string();
}

std::vector<std::string> KXSUP_MaskChoices(const std::string& mask) {
    std::vector<std::string> out;
    if (mask.empty() || mask[0] != '<') return out;
    std::string inner = mask.substr(1);
    const size_t close = inner.rfind('>');
    if (close != std::string::npos) inner.resize(close);
    size_t from = 0;
    for (;;) {
        const size_t bar = inner.find('|', from);
        out.push_back(inner.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return out;
}

bool KXKeySchema::Load(const char* settingsPad, const char* archivePad) {
    Keys.clear();
    KX_ControlPad* schema = nullptr;
    if (!KXSUP_LoadFirstPadFile(KXSUP_SchemaPath(settingsPad).c_str(), KXSUP_SchemaPath(archivePad).c_str(), &schema))
        return false;
    Parse(schema);
    KXSUP_FreeControlPad(schema);
    return true;
}

void KXKeySchema::Parse(KX_ControlPad* schema) {
    Keys.clear();
    bool seenType = false, seenMin = false, seenMax = false, seenDescription = false;
    KXKeyInfo* open = nullptr;
    for (KX_ControlPad* line = schema; line; line = line->Next) {
        if (!line->Key || !line->Key[0]) continue;
        const char* value = line->Value ? line->Value : "";
        if (isAttribute(line->Key, "SECTION")) {
            // A SECTION without a name opens nothing.
            open = nullptr;
            if (!value[0]) continue;
            Keys.push_back(KXKeyInfo());
            open = &Keys.back();
            open->Name = value;
            seenType = seenMin = seenMax = seenDescription = false;
            continue;
        }
        if (!open) continue;
        if (isAttribute(line->Key, "TYPE") && !seenType) {
            seenType = true;
            open->TypeText = value;
        } else if (isAttribute(line->Key, "MIN") && !seenMin) {
            seenMin = true;
            open->MinText = value;
        } else if (isAttribute(line->Key, "MAX") && !seenMax) {
            seenMax = true;
            open->MaxText = value;
        } else if (isAttribute(line->Key, "DESCRIPTION") && !seenDescription) {
            seenDescription = true;
            open->Description = value;
        } else if (isAttribute(line->Key, "MASK") && !open->HasMask) {
            open->HasMask = true;
            open->Mask = value;
        } else if (isAttribute(line->Key, "DEFAULT") && !open->HasDefault) {
            open->HasDefault = true;
            open->Default = value;
        }
    }
    for (KXKeyInfo& k : Keys) {
        const char* type = k.TypeText.c_str();
        k.Type = isAttribute(type, "INTEGER") ? KXKeyType::Number : isAttribute(type, "REAL") ? KXKeyType::Real : KXKeyType::Other;
        int64_t n = 0;
        const bool wholeMin = KXSUP_KeyNumber(k.MinText.c_str(), &n);
        if (wholeMin) k.Min = n;
        const bool wholeMax = KXSUP_KeyNumber(k.MaxText.c_str(), &n);
        if (wholeMax) k.Max = n;
        double d = 0;
        k.HasMin = KXSUP_KeyReal(k.MinText.c_str(), &d) && std::isfinite(d);
        if (k.HasMin) k.RealMin = d;
        k.HasMax = KXSUP_KeyReal(k.MaxText.c_str(), &d) && std::isfinite(d);
        if (k.HasMax) k.RealMax = d;
        if (k.Type == KXKeyType::Number) {
            k.HasMin = wholeMin;
            k.HasMax = wholeMax;
        }
        if (k.HasMask && !isAttribute(type, "NONE") && k.Mask.find('|') != std::string::npos)
            k.Choices = KXSUP_MaskChoices(k.Mask);
    }
}

const KXKeyInfo* KXKeySchema::Find(const char* name) const {
    if (!name) return nullptr;
    const KXKeyInfo* otherCase = nullptr;
    for (const KXKeyInfo& k : Keys) {
        if (k.Name == name) return &k;
        if (!otherCase && KXSUP_AsciiCaseCompare(k.Name.c_str(), name) == 0) otherCase = &k;
    }
    return otherCase;
}

void KXKeySchema::HoldInRange(KX_ControlPad* pad) const {
    for (KX_ControlPad* line = pad; line; line = line->Next) {
        if (!line->Key || !line->Key[0] || !line->Value) continue;
        const KXKeyInfo* key = Find(line->Key);
        if (!key) continue;
        std::string bound;
        const KXKeyValue v = KXSUP_CheckKeyValue(*key, line->Value, &bound);
        if (v == KXKeyValue::NotFinite) {
            // A key without a value: the module's default.
            FreeVec(line->Value);
            line->Value = nullptr;
            continue;
        }
        if (v != KXKeyValue::BelowMin && v != KXKeyValue::AboveMax && v != KXKeyValue::Fraction) continue;
        char* copy = copyText(bound.c_str());
        if (!copy) continue;  // no memory: the value stays as written
        FreeVec(line->Value);
        line->Value = copy;
    }
}

std::string KXKeySchema::UnknownKeyNote(const char* module, const char* key) const {
    std::string list;
    for (const KXKeyInfo& k : Keys) list += " " + k.Name;
    return std::string(module ? module : "") + " has no key " + (key ? key : "") + "; it is ignored (its keys:" + list + ")";
}

std::vector<std::string> KXKeySchema::PadNotes(const char* module, KX_ControlPad* pad, const KX_ControlPad* firstShipped,
                                               const char* userFile, const char* shippedFile) const {
    std::vector<std::string> notes;
    const char* file = userFile ? userFile : "";
    for (KX_ControlPad* line = pad; line; line = line->Next) {
        if (line == firstShipped) file = shippedFile ? shippedFile : "";
        if (!line->Key || !line->Key[0]) continue;  // a comment or an empty line
        const KXKeyInfo* key = Find(line->Key);
        std::string note;
        if (!key) {
            note = UnknownKeyNote(module, line->Key);
        } else if (KXSUP_FindControlPadLine(pad, key->Name.c_str()) == line) {  // of two spellings, the one read
            std::string bound;
            const KXKeyValue verdict = KXSUP_CheckKeyValue(*key, line->Value, &bound);
            note = KXSUP_KeyValueNote(module, *key, verdict, line->Value, bound);
        }
        if (!note.empty()) notes.push_back(std::string(file) + ": " + note);
    }
    return notes;
}

bool KXSUP_FirstNaming(const std::string& note) {
    static std::mutex guard;
    static std::set<std::string> named;
    std::lock_guard<std::mutex> lock(guard);
    return named.insert(note).second;
}

void KXSUP_HoldModulePad(KX_ControlPad* pad, const char* settingsPath, const char* archivePath) {
    if (!pad) return;
    KXKeySchema schema;
    if (schema.Load(settingsPath, archivePath)) schema.HoldInRange(pad);
}

int KXSUP_LoadModulePad(const char* settingsPath, const char* archivePath, KX_ControlPad** pad) {
    if (!pad || !KXSUP_LoadPadFile(settingsPath, archivePath, pad) || !*pad) return 0;
    KXSUP_HoldModulePad(*pad, settingsPath, archivePath);
    return 1;
}
