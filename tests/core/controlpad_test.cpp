// Control pads: load/save round trips, line kinds, look-ups and changes,
// the safe save, settings-list look-up and tag-list walking.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/kxlib.h"
#include "core/libstate.h"
#include "support/testfiles.h"

namespace {

// Built once on the first call and reused by every later call in the process, with a trailing
// slash so file names can be appended to it directly.
std::string scratchDir() {
    static const std::string dir = KXT_NewTempDir("/tmp/kxpadtest-XXXXXX") + "/";
    return dir;
}

struct Line {
    const char* key;    // null: line has no key
    const char* value;  // null: line has no value
};

// Walks the pad's Next chain in step with want. Each loaded line must have a non-null Key, and
// keyless lines carry "". A null expected value demands a null Value, which tells a lone key such
// as QUICK apart from KEY= with an empty value. The ASSERT stops at an extra line, and the final
// count check catches missing ones.
void expectLines(KX_ControlPad* pad, const std::vector<Line>& want) {
    size_t i = 0;
    for (KX_ControlPad* l = pad; l; l = l->Next, ++i) {
        ASSERT_LT(i, want.size()) << "extra line " << (l->Key ? l->Key : "(null)");
        ASSERT_NE(l->Key, nullptr);
        EXPECT_STREQ(l->Key, want[i].key) << "line " << i;
        if (want[i].value)
            EXPECT_STREQ(l->Value, want[i].value) << "line " << i;
        else
            EXPECT_EQ(l->Value, nullptr) << "line " << i;
    }
    EXPECT_EQ(i, want.size());
}

struct RoundTrip {
    const char* name;
    std::string in;
    // What a correct save must write, which differs from in only where line endings or removed
    // bytes are normalised.
    std::string out;  // what saving the loaded pad writes
    std::vector<Line> lines;
};

// Lengths near 254 probe a line-length boundary; k300 is k254 followed by 46 more characters, so
// it crosses that boundary in one line.
const std::string k254(254, 'x');
const std::string k46(46, 'k');
const std::string k300 = k254 + k46;
// A key whose value is a path longer than any fixed line buffer.
const std::string kLongValue = "PALETTEFILE=/" + std::string(300, 'd') + "/" + std::string(4000, 'f') + ".bmp";

// Lines without a key keep their whole text as Value, leading blanks included, except that text
// after a leading "=" loses that "=". A blank line has a null Value. The long value's expected
// text starts 12 bytes into kLongValue, skipping the 11 letters of PALETTEFILE and its "=". The
// NUL case passes length 13 explicitly, so the NUL and "junk" really reach the file and are
// expected to be dropped.
const RoundTrip kRoundTrips[] = {
    {"comment, lone key, blanks around =", "; settings\nQUICK\nNEW_WIDTH = 640\n", "; settings\nQUICK\nNEW_WIDTH = 640\n",
     {{"", "; settings"}, {"QUICK", nullptr}, {"NEW_WIDTH", "640"}}},
    // What a user plainly means: a BOM an editor put first, blanks around
    // the key and the value; each line saved back as it was read.
    {"BOM before the first key", "\xEF\xBB\xBFQUANTIZATION=40\nB=2\n", "\xEF\xBB\xBFQUANTIZATION=40\nB=2\n",
     {{"QUANTIZATION", "40"}, {"B", "2"}}},
    {"blanks and tabs around key and value", "\tKEY =VALUE \n  QUICK \n", "\tKEY =VALUE \n  QUICK \n",
     {{"KEY", "VALUE"}, {"QUICK", nullptr}}},
    {"comment after blanks", "  ; note\n\xEF\xBB\xBF; after a BOM\n", "  ; note\n\xEF\xBB\xBF; after a BOM\n",
     {{"", "  ; note"}, {"", "; after a BOM"}}},
    {"blank line", " \t\nA=1\n", " \t\nA=1\n", {{"", nullptr}, {"A", "1"}}},
    // An empty key is no key: kept, and saved back with its "=".
    {"=NAME and =KEY=V keep their =", "=NAME\n=KEY=V\n= spaced\n=\n", "=NAME\n=KEY=V\n= spaced\n=\n",
     {{"", "NAME"}, {"", "KEY=V"}, {"", "spaced"}, {"", ""}}},
    {"no final line feed", "A=1", "A=1\n", {{"A", "1"}}},
    {"empty lines kept", "\n\nA=1\n\n", "\n\nA=1\n\n", {{"", nullptr}, {"", nullptr}, {"A", "1"}, {"", nullptr}}},
    {"slash comment holding =", "// x=1\n/* y */\n", "// x=1\n/* y */\n", {{"", "// x=1"}, {"", "/* y */"}}},
    {"split at the first =", "a=b=c\n", "a=b=c\n", {{"a", "b=c"}}},
    {"key with = and nothing after keeps its =", "KEY=\nKEY2 = \n", "KEY=\nKEY2 = \n", {{"KEY", ""}, {"KEY2", ""}}},
    {"CRLF in, LF out", "; c\r\nA=1\r\n\r\nB\r\n", "; c\nA=1\n\nB\n", {{"", "; c"}, {"A", "1"}, {"", nullptr}, {"B", nullptr}}},
    {"only one CR is removed", "A=1\r\r\n", "A=1\r\n", {{"A", "1\r"}}},
    {"line of 300 stays one line", k300 + "\n", k300 + "\n", {{k300.c_str(), nullptr}}},
    {"long value stays whole, CRLF too", kLongValue + "\r\nB=2\r\n", kLongValue + "\nB=2\n",
     {{"PALETTEFILE", kLongValue.c_str() + 12}, {"B", "2"}}},
    {"line of exactly 254 gets no extra empty line", k254 + "\nB\n", k254 + "\nB\n", {{k254.c_str(), nullptr}, {"B", nullptr}}},
    {"line of 254 with CRLF", k254 + "\r\nB\r\n", k254 + "\nB\n", {{k254.c_str(), nullptr}, {"B", nullptr}}},
    {"NUL ends the line's text", std::string("A=1\0junk\nB=2\n", 13), "A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
    {"bytes above 127 kept", "K\xc3\xa4=\xff\x01\n", "K\xc3\xa4=\xff\x01\n", {{"K\xc3\xa4", "\xff\x01"}}},
};

}  // namespace

// For each case: write the input, load it (1 means success), compare the lines, save to a second
// file, compare its bytes and free; SCOPED_TRACE names the failing case.
TEST(ControlPad, LoadsAndSavesBackAsWritten) {
    for (const RoundTrip& rt : kRoundTrips) {
        SCOPED_TRACE(rt.name);
        // The same two file names serve every case, and each write replaces the previous case's
        // contents.
        std::string in = scratchDir() + "in.controlpad", out = scratchDir() + "out.controlpad";
        KXT_WriteFile(in, rt.in);
        KX_ControlPad* pad = nullptr;
        ASSERT_EQ(KXSUP_LoadControlPad(in.c_str(), &pad), 1);
        expectLines(pad, rt.lines);
        EXPECT_EQ(KXSUP_SaveControlPad(out.c_str(), pad), 1);
        EXPECT_EQ(KXT_ReadFile(out), rt.out);
        EXPECT_EQ(KXSUP_FreeControlPad(pad), 1);
    }
}

// A line changed in memory is written from its key and value, one made
// there too; the others, and a copy's, as they were read. A line of an
// empty key is found by no key, and shadows none after a save.
TEST(ControlPad, ChangedLinesAreWrittenFromTheirParts) {
    const std::string path = scratchDir() + "changed.controlpad";
    // The first line has an empty key, so its text "KEY=V" must not be found as KEY; the BOM and
    // blank before C test that those lines are still found by key and saved back unchanged.
    KXT_WriteFile(path, "=KEY=V\nA = 1\nB = 2\n\xEF\xBB\xBF C=3\nKEY=9\n");
    KX_ControlPad* pad = nullptr;
    ASSERT_EQ(KXSUP_LoadControlPad(path.c_str(), &pad), 1);
    char* value = nullptr;
    // Only the last line's KEY counts, so the value must be 9.
    ASSERT_EQ(KXSUP_FindControlPad(pad, "KEY", &value), 1);
    EXPECT_STREQ(value, "9");
    // A fourth argument of 1 makes the key match exact in spelling, as the case-blind tests
    // further down show.
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "A", "10", 1), 1);
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "B", "2", 1), 1);  // the same value: the line as read
    EXPECT_EQ(KXSUP_AddControlPad(pad, "EMPTY", "", 1), 1);
    EXPECT_EQ(KXSUP_AddControlPad(pad, "LONE", nullptr, 1), 1);
    // The original is freed before the copy is saved, so the expected file also shows that the
    // copy keeps each line's text as it was read.
    KX_ControlPad* copy = KXSUP_CopyControlPad(pad);
    ASSERT_NE(copy, nullptr);
    KXSUP_FreeControlPad(pad);
    ASSERT_EQ(KXSUP_SaveControlPad(path.c_str(), copy), 1);
    KXSUP_FreeControlPad(copy);
    // Only A, changed to a new value, is rebuilt without its blanks; EMPTY keeps its "=" for an
    // empty value, and LONE, with a null value, has none.
    EXPECT_EQ(KXT_ReadFile(path), "=KEY=V\nA=10\nB = 2\n\xEF\xBB\xBF C=3\nKEY=9\nEMPTY=\nLONE\n");
    ASSERT_EQ(KXSUP_LoadControlPad(path.c_str(), &pad), 1);
    ASSERT_EQ(KXSUP_FindControlPad(pad, "KEY", &value), 1);
    EXPECT_STREQ(value, "9");
    ASSERT_EQ(KXSUP_FindControlPad(pad, "C", &value), 1);
    EXPECT_STREQ(value, "3");
    KXSUP_FreeControlPad(pad);
    // Lines made in memory without a key: a comment stays one, other text gets its "=".
    pad = AddControlPadLine(nullptr, "", "; note");
    AddControlPadLine(pad, "", "NAME");
    ASSERT_EQ(KXSUP_SaveControlPad(path.c_str(), pad), 1);
    EXPECT_EQ(KXT_ReadFile(path), "; note\n=NAME\n");
    KXSUP_FreeControlPad(pad);
    // Copying a null pad gives null.
    EXPECT_EQ(KXSUP_CopyControlPad(nullptr), nullptr);
}

TEST(ControlPad, NothingToLoadGivesZeroAndNullPad) {
    std::string empty = scratchDir() + "empty.controlpad";
    KXT_WriteFile(empty, "");
    // A non-null sentinel shows that the loader writes null on failure instead of leaving the
    // pointer alone.
    KX_ControlPad* pad = reinterpret_cast<KX_ControlPad*>(0x1);
    EXPECT_EQ(KXSUP_LoadControlPad(empty.c_str(), &pad), 0);
    EXPECT_EQ(pad, nullptr);
    pad = reinterpret_cast<KX_ControlPad*>(0x1);
    EXPECT_EQ(KXSUP_LoadControlPad((scratchDir() + "missing.controlpad").c_str(), &pad), 0);
    EXPECT_EQ(pad, nullptr);
    pad = reinterpret_cast<KX_ControlPad*>(0x1);
    EXPECT_EQ(KXSUP_LoadControlPad(nullptr, &pad), 0);
    EXPECT_EQ(pad, nullptr);
    // A null out-pointer, freeing a null pad and saving a null pad each report 0.
    EXPECT_EQ(KXSUP_LoadControlPad(empty.c_str(), nullptr), 0);
    EXPECT_EQ(KXSUP_FreeControlPad(nullptr), 0);
    EXPECT_EQ(KXSUP_SaveControlPad(empty.c_str(), nullptr), 0);
}

// Saving writes a sibling file and renames it: an old pad is never
// truncated in place, and nothing is left behind.
TEST(ControlPad, SaveReplacesTheOldFileWhole) {
    // A subdirectory of its own lets the entry count below see only this save's files.
    std::string dir = scratchDir() + "safe/";
    ASSERT_EQ(KXT_System("mkdir -p " + dir), 0);
    std::string path = dir + "Resize.controlpad";
    KXT_WriteFile(path, "OLD=1\n");
    // The handle is opened before the save; after the rename it still reads the old contents,
    // which shows the old file was replaced, not rewritten in place.
    FILE* old = fopen(path.c_str(), "rb");  // still sees the old file after the rename
    ASSERT_NE(old, nullptr);

    KX_ControlPad* pad = AddControlPadLine(nullptr, "NEW", "2");
    ASSERT_EQ(KXSUP_SaveControlPad(path.c_str(), pad), 1);
    EXPECT_EQ(KXT_ReadFile(path), "NEW=2\n");
    char buf[16] = {};
    // "OLD=1\n" is six bytes, so exactly six are read back.
    EXPECT_EQ(fread(buf, 1, sizeof(buf) - 1, old), 6u);
    EXPECT_STREQ(buf, "OLD=1\n");
    fclose(old);
    // Reaching the file through ".." checks that the renamed file sits at the same directory
    // entry.
    EXPECT_EQ(KXT_ReadFile(dir + "../safe/Resize.controlpad"), "NEW=2\n");
    EXPECT_EQ(KXT_CountEntries(dir), 1) << "temporary file left behind";

    // A folder that does not exist: 0, nothing created.
    EXPECT_EQ(KXSUP_SaveControlPad((dir + "no/such/x.controlpad").c_str(), pad), 0);
    KXSUP_FreeControlPad(pad);
}

TEST(ControlPad, FindModifyAndAdd) {
    // Each call inserts after the line it is given, building a comment, a lone key and a key with
    // a value.
    KX_ControlPad* pad = AddControlPadLine(nullptr, "", "; settings");
    KX_ControlPad* quick = AddControlPadLine(pad, "QUICK", nullptr);
    AddControlPadLine(quick, "NEW_WIDTH", "640");
    // A non-null sentinel shows that a failed find writes null into the value.
    char* value = reinterpret_cast<char*>(0x1);

    // The rule of key names: the key's own spelling, else any ASCII case.
    struct Find {
        const char* key;
        int found;
        const char* value;
    };
    // Both spellings of a key are found, but a prefix (NEW), a longer name (NEW_WIDTHS) and a null
    // key are not.
    const Find finds[] = {
        {"QUICK", 1, nullptr}, {"quick", 1, nullptr}, {"NEW_WIDTH", 1, "640"}, {"new_Width", 1, "640"},
        {"NEW", 0, nullptr},   {"NEW_WIDTHS", 0, nullptr}, {nullptr, 0, nullptr},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.key ? f.key : "(null)");
        EXPECT_EQ(KXSUP_FindControlPad(pad, f.key, &value), f.found);
        if (f.found && f.value) {
            EXPECT_STREQ(value, f.value);
        }
        if (!f.found) {
            EXPECT_EQ(value, nullptr);
        }
    }
    // The value is handed back, not copied.
    KXSUP_FindControlPad(pad, "NEW_WIDTH", &value);
    // Pointer equality with the third line's Value shows no copy is made.
    EXPECT_EQ(value, pad->Next->Next->Value);

    // With the flag at 1 the lowercase spelling does not match, so nothing changes; with 0 it
    // matches and NEW_WIDTH becomes 800.
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "new_width", "800", 1), 0);
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "new_width", "800", 0), 1);
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "QUICK", "yes", 1), 1);
    // Modifying to null leaves QUICK a lone key, as the line check below expects.
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "QUICK", nullptr, 1), 1);
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "ABSENT", "1", 0), 0);
    EXPECT_EQ(KXSUP_ModifyControlPad(nullptr, "QUICK", "1", 0), 0);

    // Adding an existing key replaces its value in place; the check below shows a single NEW_WIDTH
    // line holding 1024.
    EXPECT_EQ(KXSUP_AddControlPad(pad, "NEW_WIDTH", "1024", 0), 1);
    EXPECT_EQ(KXSUP_AddControlPad(pad, "DITHER", "2", 0), 1);
    EXPECT_EQ(KXSUP_AddControlPad(pad, "Dither", "3", 1), 1);  // case-sensitive: a second key
    // A null key or a null pad adds nothing and gives 0.
    EXPECT_EQ(KXSUP_AddControlPad(pad, nullptr, "1", 0), 0);
    EXPECT_EQ(KXSUP_AddControlPad(nullptr, "X", "1", 0), 0);
    expectLines(pad, {{"", "; settings"}, {"QUICK", nullptr}, {"NEW_WIDTH", "1024"}, {"DITHER", "2"}, {"Dither", "3"}});
    // Two spellings of one key: each finds its own line, a third finds the
    // first of them, and a case-blind edit changes the line it finds.
    const std::pair<const char*, const char*> spellings[] = {{"Dither", "3"}, {"DITHER", "2"}, {"dither", "2"}};
    for (const auto& [key, held] : spellings) {
        EXPECT_EQ(KXSUP_FindControlPad(pad, key, &value), 1) << key;
        EXPECT_STREQ(value, held) << key;
        ASSERT_NE(KXSUP_FindControlPadLine(pad, key), nullptr) << key;
        EXPECT_STREQ(KXSUP_FindControlPadLine(pad, key)->Value, held) << key;
    }
    EXPECT_EQ(KXSUP_FindControlPadLine(pad, "DITHERS"), nullptr);
    // A case-blind edit of "Dither" still prefers the exact spelling, so only that line becomes 4
    // and DITHER keeps 2.
    EXPECT_EQ(KXSUP_ModifyControlPad(pad, "Dither", "4", 0), 1);
    expectLines(pad, {{"", "; settings"}, {"QUICK", nullptr}, {"NEW_WIDTH", "1024"}, {"DITHER", "2"}, {"Dither", "4"}});
    KXSUP_FreeControlPad(pad);
}

TEST(ControlPad, AddAfterTrailingCommentAppends) {
    std::string in = scratchDir() + "c.controlpad";
    KXT_WriteFile(in, "A=1\n; end\n");
    KX_ControlPad* pad = nullptr;
    ASSERT_EQ(KXSUP_LoadControlPad(in.c_str(), &pad), 1);
    // Adding to a loaded pad whose last line is a comment puts the new key after the comment, at
    // the end of the file.
    EXPECT_EQ(KXSUP_AddControlPad(pad, "B", "2", 0), 1);
    ASSERT_EQ(KXSUP_SaveControlPad(in.c_str(), pad), 1);
    EXPECT_EQ(KXT_ReadFile(in), "A=1\n; end\nB=2\n");
    KXSUP_FreeControlPad(pad);
}

TEST(ControlPad, LineIsInsertedAfterPreviousKeepingTheRest) {
    KX_ControlPad* a = AddControlPadLine(nullptr, "A", nullptr);
    AddControlPadLine(a, "C", nullptr);
    // Inserting after A places B between A and C, so the line that followed A is kept after the
    // new one.
    AddControlPadLine(a, "B", "x");
    expectLines(a, {{"A", nullptr}, {"B", "x"}, {"C", nullptr}});
    KXSUP_FreeControlPad(a);
}

TEST(SettingsList, FindNameIgnoresCaseAndTracesAtLevel9) {
    // Pointing TMPDIR at the scratch directory and refreshing makes the log file go there, away
    // from other runs.
    setenv("TMPDIR", scratchDir().c_str(), 1);
    KX_RefreshProcessTempDir();
    KXLog log;
    log.SetLevel(9);
    // The global log is set only for these look-ups and cleared before Close, so nothing writes to
    // a closed log.
    __kxlib_log_global = &log;

    // Value-initialisation leaves a.Pad null, which makes FindPad below report 0 for Resize.
    KXPadNode a{}, b{};
    std::string aName = "Resize.controlpad", bName = "/u/ENV/Kaxon5-Library/Crop.controlpad";
    a.node.Name = aName.data();
    b.node.Name = bName.data();
    b.Pad = AddControlPadLine(nullptr, "X", "1");
    List list;
    NewList(&list);
    AddTail(&list, &a.node);
    AddTail(&list, &b.node);

    // The names differ from b's only in ASCII case, so the match must ignore case across the whole
    // path.
    EXPECT_EQ(KXCP_FindName(&list, "/U/env/kaxon5-library/crop.CONTROLPAD"), &b);
    EXPECT_EQ(KXCP_FindName(&list, "Other"), nullptr);
    EXPECT_EQ(KXCP_FindName(nullptr, "Other"), nullptr);
    EXPECT_EQ(KXCP_FindName(&list, nullptr), nullptr);
    KX_ControlPad* pad = nullptr;
    // The name is found, but its node has no pad, so the result is 0.
    EXPECT_EQ(KXCP_FindPad("resize.controlpad", &pad, &list), 0);  // found, but its pad is empty
    EXPECT_EQ(KXCP_FindPad("/u/env/kaxon5-library/crop.controlpad", &pad, &list), 1);
    EXPECT_EQ(pad, b.Pad);
    __kxlib_log_global = nullptr;
    log.Close();

    std::string text = KXT_ReadFile(log.GetPath());
    // Each mismatch logs a cmp line followed by "Failed (once)", a match stops without one, and an
    // exhausted list adds "Failed (finally)"; the text must match exactly, quoting included. The
    // null-list and null-name calls must log nothing between these lines.
    const char* expected =
        "KXCP_FindName   : cmp 'Resize.controlpad vs. '/U/env/kaxon5-library/crop.CONTROLPAD'\n"
        "KXCP_FindName   : Failed (once).\n"
        "KXCP_FindName   : cmp '/u/ENV/Kaxon5-Library/Crop.controlpad vs. '/U/env/kaxon5-library/crop.CONTROLPAD'\n"
        "KXCP_FindName   : cmp 'Resize.controlpad vs. 'Other'\n"
        "KXCP_FindName   : Failed (once).\n"
        "KXCP_FindName   : cmp '/u/ENV/Kaxon5-Library/Crop.controlpad vs. 'Other'\n"
        "KXCP_FindName   : Failed (once).\n"
        "KXCP_FindName   : Failed (finally).\n";
    // Searching for the block as a substring allows other log lines before and after it.
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Only b's pad was allocated; a's is null.
    KXSUP_FreeControlPad(b.Pad);
}

TEST(TagList, WalkFollowsSystemTags) {
    const uintptr_t x = 11, y = 22;
    TagItem chained[] = {{KXTAG_LocalConfig, x}, {TAG_DONE, 0}};
    TagItem more[] = {{TAG_MORE, reinterpret_cast<uintptr_t>(chained)}, {KXTAG_LocalConfig, 99}, {TAG_DONE, 0}};
    // TAG_SKIP with Data 1 makes the walk pass over exactly one following item, the one holding x.
    TagItem skip[] = {{TAG_SKIP, 1}, {KXTAG_LocalConfig, x}, {KXTAG_LocalConfig, y}, {TAG_DONE, 0}};
    TagItem ignore[] = {{TAG_IGNORE, 0}, {KXTAG_SpecialInfo, 5}, {KXTAG_LocalConfig, y}, {TAG_DONE, 0}};
    // The first item carries a user tag other than the one looked for, so the walk reaches the
    // TAG_MORE with null Data, which must end it.
    TagItem nullMore[] = {{TAG_USER + 1, 0}, {TAG_MORE, 0}, {KXTAG_LocalConfig, y}, {TAG_DONE, 0}};
    // Nothing after TAG_DONE may be read, though a matching item follows it.
    TagItem ended[] = {{TAG_DONE, 0}, {KXTAG_LocalConfig, y}};

    struct Case {
        const char* name;
        const TagItem* list;
        uint32_t tag;
        const TagItem* expected;
    };
    // The item holding 99 after TAG_MORE is never reached, because the walk continues in the
    // chained list instead.
    const Case cases[] = {
        {"TAG_MORE continues in the chained list", more, KXTAG_LocalConfig, &chained[0]},
        {"TAG_SKIP passes over Data items", skip, KXTAG_LocalConfig, &skip[2]},
        {"TAG_IGNORE is passed over", ignore, KXTAG_LocalConfig, &ignore[2]},
        {"TAG_MORE with null Data ends", nullMore, KXTAG_LocalConfig, nullptr},
        {"TAG_DONE ends", ended, KXTAG_LocalConfig, nullptr},
        {"system tags are never found", more, TAG_MORE, nullptr},
        {"absent tag", ignore, TAG_USER + 7, nullptr},
        {"null list", nullptr, KXTAG_LocalConfig, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pointer equality proves the item returned lies in the caller's own array, not in a copy.
        EXPECT_EQ(FindTagItem(c.tag, c.list), c.expected);
    }

    // From ignore[2] the only item left is TAG_DONE, so there is no next item.
    EXPECT_EQ(NextTagItem(&ignore[1]), &ignore[2]);
    EXPECT_EQ(NextTagItem(&ignore[2]), nullptr);
    EXPECT_EQ(NextTagItem(&more[0]), &chained[0]);  // a system item is processed first
    EXPECT_EQ(NextTagItem(&chained[0]), nullptr);   // the items after TAG_MORE are not read
    EXPECT_EQ(NextTagItem(nullptr), nullptr);
}
