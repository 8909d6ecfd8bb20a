#include "DialogSettingsModel.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/asciicase.h"
#include "core/controlpad.h"
#include "core/kxsettings.h"
#include "core/memory.h"

namespace {

// A whole number as the modules read one (KXSUP_KeyNumber), or def when
// the text is none.
long decimal(const std::string& text, long def) {
    int64_t v = 0;
    if (!KXSUP_KeyNumber(text.c_str(), &v)) return def;
    return v > LONG_MAX ? LONG_MAX : v < LONG_MIN ? LONG_MIN : long(v);
}

constexpr size_t kMaxDisplay = 255;

void removeLine(KX_ControlPad** pad, KX_ControlPad* line) {
    KX_ControlPad** link = pad;
    while (*link && *link != line) link = &(*link)->Next;
    if (KX_ControlPad* gone = *link) {
        *link = gone->Next;
        gone->Next = nullptr;
        KXSUP_FreeControlPad(gone);
    }
}

// The user's "*KEY" line that switches key off (any case), else null.
KX_ControlPad* offLine(KX_ControlPad* pad, const std::string& key) {
    for (KX_ControlPad* line = pad; line; line = line->Next)
        if (const char* off = KXSUP_SwitchedOffKey(line))
            if (KXSUP_AsciiCaseCompare(off, key.c_str()) == 0) return line;
    return nullptr;
}

}  // namespace

KXPrefsModel::~KXPrefsModel() {
    KXSUP_FreeControlPad(pad);
    KXSUP_FreeControlPad(shipped);
    KXSUP_FreeControlPad(schema);
}

bool KXPrefsModel::Load(const std::string& padName, const std::string& settingsDir, const std::string& archiveDir) {
    KXSUP_FreeControlPad(pad);
    KXSUP_FreeControlPad(shipped);
    KXSUP_FreeControlPad(schema);
    pad = shipped = nullptr;
    name = padName;
    const std::string user = settingsDir + padName + ".controlpad", global = archiveDir + padName + ".controlpad";
    KXSUP_LoadControlPad(user.c_str(), &pad);
    if (global != user) KXSUP_LoadControlPad(global.c_str(), &shipped);
    schema = KX_GetCPContent(settingsDir.c_str(), archiveDir.c_str(), padName.c_str(), ".cpinfo");
    if (!schema) {
        KXSUP_FreeControlPad(pad);
        KXSUP_FreeControlPad(shipped);
        pad = shipped = nullptr;
    }
    Rebuild();
    return schema != nullptr;
}

void KXPrefsModel::Rebuild() {
    sections.clear();
    KXKeySchema keys;
    keys.Parse(schema);
    for (const KXKeyInfo& k : keys.Keys) {
        CPSection& s = sections.emplace_back();
        s.key = k.Name;
        s.type = k.TypeText;
        s.mask = k.Mask;
        s.description = k.Description;
        s.def = k.Default;
        s.min = k.MinText;
        s.max = k.MaxText;
        s.hasMask = k.HasMask;
        s.hasDefault = k.HasDefault;
        s.low = k.Min < LONG_MIN ? LONG_MIN : long(k.Min);
        s.high = k.Max > LONG_MAX ? LONG_MAX : long(k.Max);
    }
    for (CPSection& s : sections) {
        KX_ControlPad* held = findKey(s.key);
        if (!held)
            s.display = "*" + s.key;
        else if (held->Value && held->Value[0])
            s.display = s.key + "=" + held->Value;
        else
            s.display = s.key;
        if (s.display.size() > kMaxDisplay) s.display.resize(kMaxDisplay);
    }
}

// The line the module reads the key from (its own spelling, else any
// case): the user's, else the shipped one unless the user's pad switches
// it off.
KX_ControlPad* KXPrefsModel::findKey(const std::string& key) const {
    if (KX_ControlPad* line = KXSUP_FindControlPadLine(pad, key.c_str())) return line;
    if (offLine(pad, key)) return nullptr;
    return KXSUP_FindControlPadLine(shipped, key.c_str());
}
bool KXPrefsModel::IsOn(const CPSection& s) const { return findKey(s.key) != nullptr; }

std::string KXPrefsModel::CurrentValue(const CPSection& s) const {
    if (KX_ControlPad* held = findKey(s.key)) return held->Value ? held->Value : "";
    return s.def;
}

CPEditor KXPrefsModel::EditorFor(const CPSection& s) {
    if (!s.hasMask) return CPEditor::None;
    if (KXSUP_AsciiCaseCompare(s.type.c_str(), "NONE") == 0) return CPEditor::Switch;
    if (!s.mask.empty() && s.mask[0] == '<' && s.mask.find('|') != std::string::npos) return CPEditor::Choice;
    if (KXSUP_AsciiCaseCompare(s.type.c_str(), "INTEGER") == 0) return CPEditor::Integer;
    if (KXSUP_AsciiCaseCompare(s.type.c_str(), "AREA") == 0) return CPEditor::Area;
    for (const char* t : {"COLOR_RGB", "COLOR_RGB0", "COLOR_RGBA", "COLOR_IDX"})
        if (KXSUP_AsciiCaseCompare(s.type.c_str(), t) == 0) return CPEditor::Colour;
    for (const char* m : {"_KXOBJECT", "_KXOPERATOR"})
        if (KXSUP_AsciiCaseCompare(s.mask.c_str(), m) == 0) return CPEditor::Module;
    if (!s.mask.empty() && s.mask[0] == '_') return CPEditor::File;
    return CPEditor::Text;
}

void KXPrefsModel::Limits(const CPSection& s, long* min, long* max) {
    *min = s.low;
    *max = s.high;
}

long KXPrefsModel::NumberValue(const CPSection& s) const {
    long min = 0, max = 0;
    Limits(s, &min, &max);
    KX_ControlPad* held = findKey(s.key);
    const long def = decimal(s.def, min);
    const long v = held ? decimal(held->Value ? held->Value : "", def) : def;
    return v < min ? min : v > max ? max : v;
}

bool KXPrefsModel::SwitchOn(size_t index) {
    const bool ok = addKey(index);
    Rebuild();
    return ok;
}

bool KXPrefsModel::addKey(size_t index) {
    if (index >= sections.size()) return false;
    const CPSection& s = sections[index];
    if (KXSUP_FindControlPadLine(pad, s.key.c_str())) return true;
    while (KX_ControlPad* off = offLine(pad, s.key)) removeLine(&pad, off);
    // A key the shipped pad holds starts from its value there; a key
    // without a DEFAULT is a key alone.
    const KX_ControlPad* from = KXSUP_FindControlPadLine(shipped, s.key.c_str());
    const char* value = from ? from->Value : s.def.empty() ? nullptr : s.def.c_str();
    if (!pad) {
        pad = AddControlPadLine(nullptr, s.key.c_str(), value);
        return pad != nullptr;
    }
    return KXSUP_AddControlPad(pad, s.key.c_str(), value, 1) != 0;
}

bool KXPrefsModel::Store(size_t index, const std::string& value) {
    if (!addKey(index)) return false;
    const std::string key = sections[index].key;
    // The line the key is read from, in whatever case it is written.
    const bool ok = KXSUP_ModifyControlPad(pad, key.c_str(), value.c_str(), 0) != 0;
    Rebuild();
    return ok;
}

void KXPrefsModel::Disable(size_t index) {
    if (index >= sections.size()) return;
    const std::string& key = sections[index].key;
    removeLine(&pad, KXSUP_FindControlPadLine(pad, key.c_str()));
    // The pads merge key by key: a key the shipped pad holds stays off only
    // by a "*KEY" line of the user's.
    if (KXSUP_FindControlPadLine(shipped, key.c_str()) && !offLine(pad, key)) {
        const std::string off = "*" + key;
        KX_ControlPad* last = pad;
        while (last && last->Next) last = last->Next;
        if (KX_ControlPad* line = AddControlPadLine(last, off.c_str(), nullptr); line && !pad) pad = line;
    }
    Rebuild();
}

void KXPrefsModel::InForceShipped() {
    KX_ControlPad* user = KXSUP_CopyControlPad(pad);
    if (pad && !user) return;  // no memory: the lines stay, and switch off what they did
    shipped = KXSUP_MergePads(user, shipped);
    for (KX_ControlPad* line = pad; line;) {
        KX_ControlPad* next = line->Next;
        if (KXSUP_SwitchedOffKey(line)) removeLine(&pad, line);
        line = next;
    }
    Rebuild();
}

bool KXPrefsModel::SaveTo(const std::string& dir, bool inForce) const {
    // The keys in force: the user's lines merged over the shipped ones, as
    // a module reads them.
    KX_ControlPad* user = inForce ? KXSUP_CopyControlPad(pad) : nullptr;
    KX_ControlPad* global = inForce ? KXSUP_CopyControlPad(shipped) : nullptr;
    if (inForce && ((pad && !user) || (shipped && !global))) {
        // No memory for the copies: nothing is written, and nothing deleted.
        KXSUP_FreeControlPad(user);
        KXSUP_FreeControlPad(global);
        return false;
    }
    KX_ControlPad* merged = inForce ? KXSUP_MergePads(user, global) : nullptr;
    KX_ControlPad* lines = inForce ? merged : pad;
    bool ok;
    if (lines)
        ok = KX_PutCPContent(dir.c_str(), lines, name.c_str(), ".controlpad");
    else
        // Nothing left to keep: the file goes, so the module's defaults apply.
        ok = unlink((dir + name + ".controlpad").c_str()) == 0 || errno == ENOENT;
    KXSUP_FreeControlPad(merged);
    return ok;
}
