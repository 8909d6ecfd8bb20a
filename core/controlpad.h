// controlpad: key=value settings files in memory (comments kept), the
// schemas that describe a module's keys, the settings lists (KXConfig)
// handed to modules in place of their pad files, and tag lists.
//
// Key names follow one rule in every pad, schema, settings list and on
// kxop's command line: a key is found in its own spelling first, else in
// any ASCII case ("z_compression" is Z_COMPRESSION).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxtypes.h"

struct KX_ControlPad {
    char* Key;    // empty text for a comment or empty line
    char* Value;  // may be null
    KX_ControlPad* Next;
};

// A named pad in a settings list, named by the whole path of the module's
// pad (node.Name): a cut name would match no module, whose keys would then
// be lost. A settings list keeps the name in the node's own block; a
// module's own node points at the module's pad path.
struct KXPadNode {
    Node node;
    KX_ControlPad* Pad;
};

int KXSUP_LoadControlPad(const char* path, KX_ControlPad** pad);
int KXSUP_SaveControlPad(const char* path, KX_ControlPad* pad);
int KXSUP_FreeControlPad(KX_ControlPad* pad);
// The line of a key by the rule above; null when the pad has none.
KX_ControlPad* KXSUP_FindControlPadLine(KX_ControlPad* pad, const char* key);
// 1 and *value (null for a key without "=") when the pad holds the key, by
// the rule above.
int KXSUP_FindControlPad(KX_ControlPad* pad, const char* key, char** value);
// Edits: caseSensitive 1 changes only a line of the key's own spelling,
// 0 the line the look-up finds.
int KXSUP_ModifyControlPad(KX_ControlPad* pad, const char* key, const char* value, int caseSensitive);
int KXSUP_AddControlPad(KX_ControlPad* pad, const char* key, const char* value, int caseSensitive);
KX_ControlPad* AddControlPadLine(KX_ControlPad* previous, const char* key, const char* value);

KXPadNode* KXCP_FindName(List* settings, const char* name);
int KXCP_FindPad(const char* name, KX_ControlPad** pad, List* settings);

TagItem* FindTagItem(uint32_t tag, const TagItem* list);
TagItem* NextTagItem(const TagItem* item);

// The whole number a key's value holds: blanks, an optional sign, decimal
// digits, a decimal fraction that is dropped ("80.000000" is 80), blanks.
// Every module and operator reads its number keys through it. Anything
// else is no number (empty text, a word, "12abc", "0x10", "1e3") and false,
// so that the reader keeps its default as for a key that is not there.
// Beyond 64 bits the value saturates.
bool KXSUP_KeyNumber(const char* text, int64_t* value);
// The real a real key's value holds, read as the C locale reads it:
// blanks, an optional sign, decimal digits with an optional fraction (or a
// fraction alone: ".5"), an optional exponent ("1e-3"), blanks; or "inf",
// "infinity" or "nan" in any case, which give values the readers refuse as
// they refuse other values they cannot use (so does a value beyond a
// double, which is infinite). Anything else is no real ("1.5x", "2,5",
// "0x1p3") and false, so that the reader keeps its default.
bool KXSUP_KeyReal(const char* text, double* value);

// A module's pad file as the module finds it: the one at settingsPath (the
// user's), else the one at archivePath (shipped), read once when both name
// one file; a file that holds no line counts as missing. The path read,
// with *pad; null, *pad null, when neither loads.
const char* KXSUP_LoadPadFile(const char* settingsPath, const char* archivePath, KX_ControlPad** pad);

// ---- schemas: the ".cpinfo" file beside a module's pad ----
// "X.controlpad" to "X.cpinfo"; empty for a path without that ending.
std::string KXSUP_SchemaPath(const char* padPath);
// A schema is a pad whose SECTION lines name the keys, each followed by its
// TYPE, MIN and MAX (and MASK, DEFAULT, DESCRIPTION for the settings editor);
// the first line of an attribute within a section counts. TYPE=INTEGER is
// a number key (KXSUP_KeyNumber), TYPE=REAL a real key (KXSUP_KeyReal).
enum class KXKeyType { Other, Number, Real };
struct KXKeyInfo {
    std::string Name;
    KXKeyType Type = KXKeyType::Other;
    bool HasMin = false, HasMax = false;
    int64_t Min = 0, Max = 0;
};
// What a key's value counts as. A number outside the key's MIN..MAX counts
// as the bound it passes, wherever the key is read: the module's pads are
// held in range as they load, kxop holds its keys and names them.
enum class KXKeyValue {
    Fits,      // as written
    NoNumber,  // a number key without a whole number: the module keeps its default
    NoReal,    // a real key without a real: the same
    BelowMin,  // counts as MIN (*bound)
    AboveMax,  // counts as MAX (*bound)
};
KXKeyValue KXSUP_CheckKeyValue(const KXKeyInfo& key, const char* value, int64_t* bound);

struct KXKeySchema {
    std::vector<KXKeyInfo> Keys;
    // The schema of the pad file at settingsPad ("X.controlpad": "X.cpinfo"
    // in its folder), else that of archivePad. False when neither is there.
    bool Load(const char* settingsPad, const char* archivePad = nullptr);
    // The key by the rule of key names; null when the schema lacks it.
    const KXKeyInfo* Find(const char* name) const;
    // Every number key of pad outside its range takes the bound's value.
    void HoldInRange(KX_ControlPad* pad) const;
};

// A module's pad as the module reads it: the file at settingsPath, else the
// one at archivePath (read once when both name one file), with its number
// keys held in the ranges of its schema. 1 and *pad, else 0 and null.
int KXSUP_LoadModulePad(const char* settingsPath, const char* archivePath, KX_ControlPad** pad);
// Holds a pad loaded from those paths in the ranges of its schema.
void KXSUP_HoldModulePad(KX_ControlPad* pad, const char* settingsPath, const char* archivePath);

// Settings list built in memory. Numbers are formatted independently of
// the process locale.
class KXConfig {
public:
    KXConfig(const char* padName, uint32_t* error);
    virtual ~KXConfig();

    virtual uint32_t SetPadValue(const char* pad, const char* key, const char* text);
    virtual uint32_t SetPadValue(const char* pad, const char* key, float a, float b, float c);
    virtual uint32_t SetPadValue(const char* pad, const char* key, float a, float b);
    virtual uint32_t SetPadValue(const char* pad, const char* key, float a);
    virtual uint32_t SetPadValue(const char* pad, const char* key, const int32_t (&v)[9]);
    virtual uint32_t SetPadValue(const char* pad, const char* key, const int32_t (&v)[7]);
    virtual uint32_t SetPadValue(const char* pad, const char* key, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    virtual uint32_t SetPadValue(const char* pad, const char* key, int32_t a, int32_t b, int32_t c, int32_t d);
    virtual uint32_t SetPadValue(const char* pad, const char* key, int32_t a, int32_t b, int32_t c);
    virtual uint32_t SetPadValue(const char* pad, const char* key, int32_t a, int32_t b);
    virtual uint32_t SetPadValue(const char* pad, const char* key, int32_t a);

    virtual uint32_t SetValue(const char* key, const char* text);
    virtual uint32_t SetValue(const char* key, float a, float b, float c);
    virtual uint32_t SetValue(const char* key, float a, float b);
    virtual uint32_t SetValue(const char* key, float a);
    virtual uint32_t SetValue(const char* key, const int32_t (&v)[9]);
    virtual uint32_t SetValue(const char* key, const int32_t (&v)[7]);
    virtual uint32_t SetValue(const char* key, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
    virtual uint32_t SetValue(const char* key, int32_t a, int32_t b, int32_t c, int32_t d);
    virtual uint32_t SetValue(const char* key, int32_t a, int32_t b, int32_t c);
    virtual uint32_t SetValue(const char* key, int32_t a, int32_t b);
    virtual uint32_t SetValue(const char* key, int32_t a);
    virtual uint32_t SetValue(const char* key);
    // Plain C++ literals (long, double) pick the 32-bit forms above.
    uint32_t SetValue(const char* key, long a) { return SetValue(key, static_cast<int32_t>(a)); }
    uint32_t SetValue(const char* key, double a) { return SetValue(key, static_cast<float>(a)); }
    uint32_t SetValue(const char* key, double a, double b) { return SetValue(key, static_cast<float>(a), static_cast<float>(b)); }
    uint32_t SetValue(const char* key, double a, double b, double c) { return SetValue(key, static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)); }

    virtual uint32_t SavePadTo(const char* folder, const char* padName, const char* fileName);
    virtual uint32_t SavePadAs(KXClass* lib, const char* fileName);
    virtual uint32_t SavePad(KXClass* lib);
    virtual uint32_t InitPads(const char* padName);
    virtual List* GetPadList();

    const char* DefaultPadName = nullptr;
    List PadList = {};
    KXPadNode* DefaultPad = nullptr;
};
