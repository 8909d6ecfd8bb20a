// The settings editor's model, without widgets: a module's control pad,
// its schema (".cpinfo", a control pad whose SECTION lines open one section
// per pad key with TYPE, MASK, DESCRIPTION, DEFAULT, MIN and MAX after it),
// the section list with its display texts, and the edits the dialog makes
// (store a value, switch a key on or off, save the pad or delete its file).
// A section's attributes are those between its SECTION line and the next
// one: a section never borrows another's limits. The schema is read as the
// modules read it (KXKeySchema). The keys shown are those in force: the
// user's pad merged over the shipped one; edits go into the user's lines,
// a shipped key switched off as a "*KEY" line there.
#pragma once

#include <string>
#include <vector>

struct KX_ControlPad;

// Which value editor a section opens, in the order the editor tries them.
enum class CPEditor { None, Switch, Choice, Integer, Area, Colour, Module, File, Text };

struct CPSection {
    std::string key;          // the pad key (the SECTION line's value)
    std::string type, mask, description, def, min, max;
    bool hasMask = false, hasDefault = false;
    long low = 0, high = 65535;  // a number's range, as the module holds it
    std::string display;      // "KEY=value", "KEY" or "*KEY"
};

class KXPrefsModel {
public:
    KXPrefsModel() = default;
    ~KXPrefsModel();
    KXPrefsModel(const KXPrefsModel&) = delete;
    KXPrefsModel& operator=(const KXPrefsModel&) = delete;

    // Loads name + ".controlpad" from the settings directory (the user's)
    // and the archive settings directory (shipped), and name + ".cpinfo"
    // from the first of them that has it (both end in "/"). Without a
    // schema the pads are released and nothing is listed; false then.
    bool Load(const std::string& name, const std::string& settingsDir, const std::string& archiveDir);
    bool HasSchema() const { return schema != nullptr; }

    const std::vector<CPSection>& Sections() const { return sections; }

    bool IsOn(const CPSection& s) const;
    // The pad's value, else DEFAULT, else empty.
    std::string CurrentValue(const CPSection& s) const;
    static CPEditor EditorFor(const CPSection& s);
    // MIN and MAX as whole numbers (0 and 65535 when absent or not numbers),
    // as the module holds a number key.
    static void Limits(const CPSection& s, long* min, long* max);
    // The number a number key's module uses, as the number editor opens
    // at it: the pad's value when it is a whole number (KXSUP_KeyNumber),
    // else DEFAULT (else MIN), held within MIN and MAX.
    long NumberValue(const CPSection& s) const;

    // Stores value for the section's key (switched on first with DEFAULT).
    bool Store(size_t index, const std::string& value);
    // Switches the key on with its DEFAULT value.
    bool SwitchOn(size_t index);
    // Removes the key's line from the user's lines; the other lines stay.
    // A key the shipped pad holds gets a line "*KEY" in the user's lines,
    // which keeps it off in the merge (KXSUP_MergePads), so that what Save
    // User wrote is what the modules read.
    void Disable(size_t index);
    // After Save Global: the keys in force are the shipped pad now, and the
    // user's "*KEY" lines, which have nothing left to switch off, go.
    void InForceShipped();

    // Writes the user's lines (inForce false) or the keys in force (the
    // user's lines and the shipped lines of keys they lack or switch off)
    // to dir + name + ".controlpad", or deletes that file when there are
    // none. Lines are written as they were read. False when the file could
    // not be written or deleted.
    bool SaveTo(const std::string& dir, bool inForce = false) const;

    const std::string& Name() const { return name; }
    // The user's lines ("*KEY" lines among them).
    KX_ControlPad* Pad() const { return pad; }

private:
    // The sections from the schema and their display texts from the pad;
    // every edit ends with it.
    void Rebuild();
    // SwitchOn without the rebuild (Store rebuilds once, after its value).
    bool addKey(size_t index);
    KX_ControlPad* findKey(const std::string& key) const;

    std::string name;
    KX_ControlPad* pad = nullptr;      // the user's lines
    KX_ControlPad* shipped = nullptr;  // the shipped pad
    KX_ControlPad* schema = nullptr;
    std::vector<CPSection> sections;
};
