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
    // The line as read, where its key and value alone would be written
    // otherwise (blanks around "=", a BOM, "=NAME"); null for the others
    // and for lines made in memory. The save writes it while the line
    // still holds what it says.
    char* Text;
};

// A named pad in a settings list, named by the whole path of the module's
// pad (node.Name): a cut name would match no module, whose keys would then
// be lost. A settings list keeps the name in the node's own block; a
// module's own node points at the module's pad path.
struct KXPadNode {
    Node node;
    KX_ControlPad* Pad;
};

// A line is read as it is plainly meant: a UTF-8 BOM at its start and the
// blanks (spaces, tabs) around its key and its value are no part of them.
// A line whose first other character is "/" or ";" is a comment (its text
// the value, the key empty); "=NAME" has an empty key too and is kept as
// such. The save writes every line back as it was read, unless it was
// changed since: then "KEY=VALUE", "KEY=" for an empty value, "KEY" for
// none, "=VALUE" for an empty key that holds no comment.
int KXSUP_LoadControlPad(const char* path, KX_ControlPad** pad);
int KXSUP_SaveControlPad(const char* path, KX_ControlPad* pad);
int KXSUP_FreeControlPad(KX_ControlPad* pad);
// A copy of every line, as read (null when memory runs out).
KX_ControlPad* KXSUP_CopyControlPad(const KX_ControlPad* pad);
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
// "infinity" or "nan" in any case. Anything else is no real ("1.5x", "2,5",
// "0x1p3") and false, so that the reader keeps its default. A value beyond
// a double is infinite; one below its least is 0. Values that are not
// finite are read here but never reach a module from a pad or from kxop:
// the schema's check (KXSUP_CheckKeyValue) leaves them out.
bool KXSUP_KeyReal(const char* text, double* value);

// The pads of a module, the program and the settings editor are found in
// two places: the user's copy (settingsPath) and the one shipped beside the
// program (archivePath). Both paths may name one file, read once then.
// A pad: the user's keys merged over the shipped ones, key by key: the
// user's lines first, then the shipped lines of every key the user's pad
// lacks (in any ASCII case). A line "*KEY" in the user's pad switches the
// shipped KEY off (what Disable and Save User in the settings editor
// write): no line of that key comes from the shipped pad, and the "*KEY"
// line itself is no key and is left out of the merged pad. A pad file that
// holds no line counts as missing. *shipped, when given, gets the first
// line that came from the shipped pad (null when none did). Returns the
// file of the first line (the user's when it loaded), null, *pad null,
// when neither loads; the user's file with *pad null when the user's pad
// switched every key off.
const char* KXSUP_LoadPadFile(const char* settingsPath, const char* archivePath, KX_ControlPad** pad,
                              KX_ControlPad** shipped = nullptr);
// The merge itself, taking both pads: the user's lines, then the shipped
// lines of every key the user's pad lacks or switches off; the shipped
// pad's comments, the keys the user set or switched off and the "*KEY"
// lines are freed. *firstShipped as above.
KX_ControlPad* KXSUP_MergePads(KX_ControlPad* user, KX_ControlPad* shipped, KX_ControlPad** firstShipped = nullptr);
// The key a "*KEY" line switches off; null for any other line.
const char* KXSUP_SwitchedOffKey(const KX_ControlPad* line);
// A file that is read whole, never merged (a schema): the user's, else the
// shipped one. The path read; null, *pad null, when neither loads.
const char* KXSUP_LoadFirstPadFile(const char* settingsPath, const char* archivePath, KX_ControlPad** pad);

// ---- schemas: the ".cpinfo" file beside a module's pad ----
// "X.controlpad" to "X.cpinfo"; empty for a path without that ending.
std::string KXSUP_SchemaPath(const char* padPath);
// A schema is a pad whose SECTION lines name the keys, each followed by its
// TYPE, MIN, MAX and MASK (a choice key's words; and DEFAULT, DESCRIPTION
// for the settings editor);
// the first line of an attribute within a section counts. TYPE=INTEGER is
// a number key (KXSUP_KeyNumber), TYPE=REAL a real key (KXSUP_KeyReal).
enum class KXKeyType { Other, Number, Real };
struct KXKeyInfo {
    std::string Name;
    KXKeyType Type = KXKeyType::Other;
    // A number key's range: MIN and MAX when they are whole numbers
    // (HasMin, HasMax), else 0 and 65535 as the settings editor offers them;
    // a module's key is held only within the bounds its schema gives.
    int64_t Min = 0, Max = 65535;
    // A real key's range: MIN and MAX when they are reals (HasMin,
    // HasMax); without them any finite value.
    bool HasMin = false, HasMax = false;
    double RealMin = 0, RealMax = 0;
    // A choice key's words: those of a MASK "<A|B|C>" of a key whose TYPE
    // is not NONE (a switch's value counts for nothing); empty for others.
    std::vector<std::string> Choices;
    // The attributes as written, for the settings editor.
    std::string TypeText, Mask, Description, Default, MinText, MaxText;
    bool HasMask = false, HasDefault = false;
};
// The words of a MASK "<A|B|C>", in order; empty for a MASK without "<".
std::vector<std::string> KXSUP_MaskChoices(const std::string& mask);
// What a key's value counts as. A value outside the key's range counts as
// the bound it passes, wherever the key is read: the module's pads are
// held in range as they load, kxop holds its keys and names them.
enum class KXKeyValue {
    Fits,       // as written
    NoNumber,   // a number key without a whole number: the module keeps its default
    NoReal,     // a real key without a real: the same
    NotFinite,  // a real key with "nan", "inf" or a value beyond a double: left out, as NoReal
    BelowMin,   // counts as MIN (*bound)
    AboveMax,   // counts as MAX (*bound)
    Fraction,   // a number key given a fraction ("40.7"): counts as its whole part (*bound)
    NoChoice,   // a choice key given none of its words (any ASCII case): the module keeps its default
};
// *bound, for BelowMin, AboveMax and Fraction, gets the value the key
// counts as, as a key's text ("0.01", "40").
KXKeyValue KXSUP_CheckKeyValue(const KXKeyInfo& key, const char* value, std::string* bound);
// What kxop and the program's log say of a value that is not used as
// written, without the pad's file: "Z_COMPRESSION of kxoPNG takes a whole
// number: \"abc\" is ignored", "... is at least 0: -3 counts as 0",
// "PROGRESSIVE of kxoJFIF takes ON or OFF: \"YES\" is ignored"; empty for
// Fits. module names the module.
std::string KXSUP_KeyValueNote(const char* module, const KXKeyInfo& key, KXKeyValue verdict, const char* value,
                               const std::string& bound);

struct KXKeySchema {
    std::vector<KXKeyInfo> Keys;
    // The schema of the pad file at settingsPad ("X.controlpad": "X.cpinfo"
    // in its folder), else that of archivePad. False when neither is there.
    bool Load(const char* settingsPad, const char* archivePad = nullptr);
    // The schema in a pad already read.
    void Parse(KX_ControlPad* schema);
    // The key by the rule of key names; null when the schema lacks it.
    const KXKeyInfo* Find(const char* name) const;
    // Every number or real key of pad outside its range takes the bound's
    // value, a number key's fraction its whole part; a real key whose value
    // is not finite loses its value, so that the module keeps its default.
    void HoldInRange(KX_ControlPad* pad) const;
    // "kxoPNG has no key X; it is ignored (its keys: A B C)".
    std::string UnknownKeyNote(const char* module, const char* key) const;
    // What a pad read by KXSUP_LoadPadFile holds that its keys do not take
    // as written: each key the schema lacks and each value not used as
    // written, the line its module reads only, one note a line, each
    // after its file ("<file>: <note>"). firstShipped and the two files as
    // KXSUP_LoadPadFile gave them.
    std::vector<std::string> PadNotes(const char* module, KX_ControlPad* pad, const KX_ControlPad* firstShipped,
                                      const char* userFile, const char* shippedFile) const;
};

// A module's pad as the module reads it (KXSUP_LoadPadFile), with its number
// and real keys held in the ranges of its schema. 1 and *pad, else 0 and null.
int KXSUP_LoadModulePad(const char* settingsPath, const char* archivePath, KX_ControlPad** pad);
// Holds a pad loaded from those paths in the ranges of its schema.
void KXSUP_HoldModulePad(KX_ControlPad* pad, const char* settingsPath, const char* archivePath);
// True the first time this process names note, false after: a pad that
// two modules read (a picture's reader and writer) is named once.
bool KXSUP_FirstNaming(const std::string& note);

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
