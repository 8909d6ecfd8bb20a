// Program settings: defaults, clamps, case rules and where the pad is read.
#include <sys/stat.h>

#include "frontend_support.h"

using namespace kxt;

namespace {
KXProgramSettings ReadPad(const std::string& text) {
    ScratchDir dir;
    WriteFile(dir / "env/Kaxon5.controlpad", text);
    KXProgramSettings s;
    KXReadProgramSettings((dir / "env/").c_str(), (dir / "arc/").c_str(), nullptr, &s);
    return s;
}
}  // namespace

TEST(ProgramSettings, DefaultsWithoutAnyPad) {
    ScratchDir dir;
    KXProgramSettings s;
    s.LogLevel = 0;  // the clamps hold without a pad too
    s.UndoMax = 5000;
    std::string from = "?";
    EXPECT_FALSE(KXReadProgramSettings((dir / "a/").c_str(), (dir / "b/").c_str(), nullptr, &s, &from));
    EXPECT_EQ(from, "");
    EXPECT_EQ(s.LogLevel, 1);
    EXPECT_EQ(s.UndoMax, 999);
    KXProgramSettings d;
    EXPECT_TRUE(d.ThreadedProgress && d.Undo && d.AutoConv && d.AutoCM && d.MetaLoad && d.ViewAlpha);
    EXPECT_FALSE(d.LogStart || d.UndoLimit || d.UndoCompress || d.AutoConv8 || d.MetaSave || d.ViewFullScreen || d.OnlineUpdate);
    EXPECT_EQ(d.UndoCompressLevel, 6);
    EXPECT_EQ(d.ViewMode, KXVIEW_ZOOM);
    EXPECT_EQ(d.SaveFormat, 6);
    EXPECT_EQ(d.Language, "english");
    EXPECT_EQ(d.MaxBufferMB, 2048);
}

TEST(ProgramSettings, TableOfPads) {
    using S = KXProgramSettings;
    struct Row {
        const char* pad;
        std::function<bool(const S&)> check;
    } rows[] = {
        {"THREADED_PROGRESS=no\n", [](const S& s) { return !s.ThreadedProgress; }},
        {"threaded_progress=NO\n", [](const S& s) { return !s.ThreadedProgress; }},  // keys in any case, as in every pad
        {"THREADED_PROGRESS=YES\nthreaded_progress=NO\n", [](const S& s) { return s.ThreadedProgress; }},  // its own spelling first
        {"THREADED_PROGRESS\n", [](const S& s) { return s.ThreadedProgress; }},     // no value: ignored
        {"LOGFILE=Yes\n", [](const S& s) { return s.LogStart; }},
        {"LOGLEVEL=0\n", [](const S& s) { return s.LogLevel == 1; }},
        {"LOGLEVEL=15\n", [](const S& s) { return s.LogLevel == 9; }},
        {"LOGLEVEL=abc\n", [](const S& s) { return s.LogLevel == 1; }},
        // Numbers as every module reads them: the whole value or none, a
        // decimal fraction by its whole part; text keeps the default.
        {"LOGLEVEL=  7xyz\n", [](const S& s) { return s.LogLevel == 1; }},
        {"LOGLEVEL= 7 \n", [](const S& s) { return s.LogLevel == 7; }},
        {"LOGLEVEL=3.9\n", [](const S& s) { return s.LogLevel == 3; }},
        {"VIEW_WIDTH=abc\nVIEW_HEIGHT=12abc\n", [](const S& s) { return s.ViewWidth == 640 && s.ViewHeight == 480; }},
        {"UNDO_COMPRESS_FACTOR=abc\nDIASHOW_TIMER_SEC=9x\n", [](const S& s) { return s.UndoCompressLevel == 6 && s.DiaTimerSec == 5; }},
        {"undo_limit=20\n", [](const S& s) { return s.UndoMax == 20; }},
        {"LOGLEVEL=99999999999999\n", [](const S& s) { return s.LogLevel == 9; }},
        {"UNDO_UNLIMITED=NO\nUNDO_LIMIT=0\n", [](const S& s) { return s.UndoLimit && s.UndoMax == 1; }},
        {"UNDO_LIMIT=5000\n", [](const S& s) { return s.UndoMax == 999 && !s.UndoLimit; }},
        {"UNDO_COMPRESS=YES\nUNDO_LIMIT=3\n", [](const S& s) { return s.UndoCompress && s.UndoCompressLevel == 6; }},
        {"UNDO_COMPRESS_FACTOR=12\n", [](const S& s) { return s.UndoCompressLevel == 9; }},
        {"UNDO_COMPRESS_FACTOR=-3\n", [](const S& s) { return s.UndoCompressLevel == 0; }},
        {"AUTOCONV8=TRUE\n", [](const S& s) { return !s.AutoConv8; }},  // only YES switches it on
        {"AUTOCONV=OFF\n", [](const S& s) { return s.AutoConv; }},     // only NO switches it off
        {"AUTOCONV=no\nAUTOCONV8=yes\nUNDO=No\nAUTOCM=NO\n",
         [](const S& s) { return !s.AutoConv && s.AutoConv8 && !s.Undo && !s.AutoCM; }},
        {"VIEW_MODE=normal\n", [](const S& s) { return s.ViewMode == KXVIEW_NORMAL; }},
        {"VIEW_MODE=CENTERIMAGE\n", [](const S& s) { return s.ViewMode == KXVIEW_CENTER; }},
        {"VIEW_MODE=Tiles\n", [](const S& s) { return s.ViewMode == KXVIEW_ZOOM; }},
        {"VIEW_FIXEDSIZE=YES\nVIEW_FULLSCREEN=YES\n", [](const S& s) { return s.ViewFixedSize && !s.ViewFullScreen; }},
        {"VIEW_FULLSCREEN=YES\n", [](const S& s) { return !s.ViewFixedSize && s.ViewFullScreen; }},
        {"VIEW_WIDTH=70000\nVIEW_HEIGHT=-5\n", [](const S& s) { return s.ViewWidth == 65535 && s.ViewHeight == 0; }},
        {"DIASHOW_TIMER_SEC=0\n", [](const S& s) { return s.DiaTimerSec == 1; }},
        {"META_LOAD=NO\nMETA_SAVE=YES\n", [](const S& s) { return !s.MetaLoad && s.MetaSave; }},
        {"LANGUAGE=deutsch\nJPEGTRAN_PATH=/usr/bin/jpegtran\nSTD_CMFILE=/x.icc\n",
         [](const S& s) { return s.Language == "deutsch" && s.JpegtranPath == "/usr/bin/jpegtran" && s.StdCmFile == "/x.icc"; }},
    };
    for (const Row& r : rows) EXPECT_TRUE(r.check(ReadPad(r.pad))) << r.pad;

    // A number that is none leaves the field as it was, not 0 clamped.
    ScratchDir dir;
    WriteFile(dir / "env/Kaxon5.controlpad", "UNDO_LIMIT=abc\nVIEW_WIDTH=-\n");
    KXProgramSettings s;
    s.UndoMax = 50;
    s.ViewWidth = 800;
    KXReadProgramSettings((dir / "env/").c_str(), (dir / "arc/").c_str(), nullptr, &s);
    EXPECT_EQ(s.UndoMax, 50);
    EXPECT_EQ(s.ViewWidth, 800);
}

// MAX_BUFFER_MB is a whole number of MiB: one above 4096 counts as 4096;
// text, 0 and negative numbers leave the default. Either case leaves a
// note naming the key and its value.
TEST(ProgramSettings, BufferSizeIsAWholeNumberOfMebibytes) {
    const std::string ignored = " is not a number of MiB from 1 to 4096 and is ignored";
    struct Row {
        const char* value;  // null: no key
        int32_t mb;
        std::string note;
    } rows[] = {
        {nullptr, 2048, ""},
        {"3000", 3000, ""},
        {"100", 100, ""},  // it lowers the limit too
        {"1", 1, ""},
        {"4096", 4096, ""},
        {" +512 ", 512, ""},
        {"4097", 4096, "MAX_BUFFER_MB=4097 is above 4096 (4 GiB)"},
        {"99999", 4096, "MAX_BUFFER_MB=99999 is above 4096 (4 GiB)"},
        {"99999999999999", 4096, "MAX_BUFFER_MB=99999999999999 is above 4096 (4 GiB)"},
        {"0", 2048, "MAX_BUFFER_MB=0" + ignored},
        {"-5", 2048, "MAX_BUFFER_MB=-5" + ignored},
        {"abc", 2048, "MAX_BUFFER_MB=abc" + ignored},
        {"64M", 2048, "MAX_BUFFER_MB=64M" + ignored},
        {"1.5", 2048, "MAX_BUFFER_MB=1.5" + ignored},
    };
    for (const Row& r : rows) {
        const KXProgramSettings s = ReadPad(r.value ? std::string("MAX_BUFFER_MB=") + r.value + "\n" : "UNDO=NO\n");
        EXPECT_EQ(s.MaxBufferMB, r.mb) << (r.value ? r.value : "no key");
        EXPECT_EQ(s.MaxBufferNote, r.note) << (r.value ? r.value : "no key");
    }
}

TEST(ProgramSettings, SaveFormatByWriterName) {
    KXClass lib;
    KXObject** writers = lib.GetObjects(1);
    // A name no writer has leaves PNG (6) selected.
    struct Row {
        const char* name;
        bool known;
    } rows[] = {{"JPEG", true}, {"RGFX", true}, {"BMP", true}, {"NoSuchFormat", false}, {"png", false}};
    for (const Row& r : rows) {
        ScratchDir dir;
        WriteFile(dir / "p.controlpad", std::string("SAVE_FORMAT=") + r.name + "\n");
        KX_ControlPad* pad = nullptr;
        KXSUP_LoadControlPad((dir / "p.controlpad").c_str(), &pad);
        KXProgramSettings s;
        KXApplyProgramSettings(pad, writers, &s);
        KXSUP_FreeControlPad(pad);
        if (r.known) {
            EXPECT_STREQ(writers[s.SaveFormat]->FormatName, r.name);
        } else {
            EXPECT_EQ(s.SaveFormat, 6) << r.name;
        }
    }
}

// The shipped program pad turns the update check off; a user's pad that
// sets only another key keeps it off, and the other shipped keys too.
TEST(ProgramSettings, APartialUsersPadKeepsTheShippedKeys) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    const std::string env = dir / "env/", arc = std::string(KX_SOURCE_DIR) + "/ENV/Kaxon5-Library/";
    fs::create_directories(env);
    for (const char* user : {"MAX_BUFFER_MB=512\n", "; mine\nlanguage=deutsch\n", "UNDO=NO\n"}) {
        SCOPED_TRACE(user);
        WriteFile(env + "Kaxon5.controlpad", user);
        KXProgramSettings s;
        KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &s);
        EXPECT_FALSE(s.OnlineUpdate);
        EXPECT_EQ(s.JpegtranPath, "jpegtran");
        KX_ControlPad* pad = KX_GetCPContent(env.c_str(), arc.c_str(), "Kaxon5", ".controlpad");
        char* v = nullptr;
        EXPECT_TRUE(KXSUP_FindControlPad(pad, "ONLINE_UPDATE", &v) && v && !strcmp(v, "NO"));
        KXSUP_FreeControlPad(pad);
    }
    KXProgramSettings s;
    WriteFile(env + "Kaxon5.controlpad", "MAX_BUFFER_MB=512\n");
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &s);
    EXPECT_EQ(s.MaxBufferMB, 512);
    EXPECT_EQ(s.Language, "english");
}

// The update check asks the network at start-up only where the pad in
// force says YES (any case, blanks around it aside); a key emptied,
// another word, or switched off over a shipped YES ("*ONLINE_UPDATE", as
// Disable and Save User write it) keeps it off, and so does the schema's
// DEFAULT, which the settings editor switches a key on with.
TEST(ProgramSettings, TheUpdateCheckRunsOnlyOnYes) {
    struct Row {
        const char* shipped;  // the shipped pad's line
        const char* user;     // the user's pad
        bool runs;
    } rows[] = {
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE=YES\n", true},
        {"ONLINE_UPDATE=NO\n", "online_update= yes \n", true},
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE =Yes\n", true},
        {"ONLINE_UPDATE=NO\n", "; mine\n", false},
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE=\n", false},
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE=off\n", false},
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE=0\n", false},
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE=no \n", false},
        {"ONLINE_UPDATE=NO\n", "ONLINE_UPDATE\n", false},
        {"ONLINE_UPDATE=YES\n", "; mine\n", true},
        {"ONLINE_UPDATE=YES\n", "*ONLINE_UPDATE\n", false},
        {"ONLINE_UPDATE=YES\n", "UNDO=NO\n*online_update\n", false},
        {"UNDO=NO\n", "UNDO=YES\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.shipped) + " | " + r.user);
        ScratchDir dir;
        WriteFile(dir / "arc/Kaxon5.controlpad", r.shipped);
        WriteFile(dir / "env/Kaxon5.controlpad", r.user);
        KXProgramSettings s;
        KXReadProgramSettings((dir / "env/").c_str(), (dir / "arc/").c_str(), nullptr, &s);
        EXPECT_EQ(s.OnlineUpdate, r.runs);
    }
    KXKeySchema schema;
    const std::string shipped = std::string(KX_SOURCE_DIR) + "/ENV/Kaxon5-Library/Kaxon5.controlpad";
    ASSERT_TRUE(schema.Load(shipped.c_str()));
    ASSERT_NE(schema.Find("ONLINE_UPDATE"), nullptr);
    EXPECT_EQ(schema.Find("ONLINE_UPDATE")->Default, "NO");
}

// What the program's pad holds that its schema does not take as written
// is named with the pad's file, as kxop names a module's pad: an unknown
// key, a switch's word outside YES|NO, a number's fraction. MAX_BUFFER_MB
// has its own note, and keys read as meant (a BOM, blanks) none.
TEST(ProgramSettings, WhatThePadHoldsWronglyIsNamed) {
    ScratchDir dir;
    const std::string env = dir / "env/", arc = std::string(KX_SOURCE_DIR) + "/ENV/Kaxon5-Library/";
    fs::create_directories(env);
    WriteFile(env + "Kaxon5.controlpad",
              "\xEF\xBB\xBFUNDO =NO\nONLINE_UPDATE=off\nQUANTISATION=40\nLOGLEVEL=3.5\nMAX_BUFFER_MB=1.5\nVIEW_MODE=zoom\n");
    KXProgramSettings s;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &s);
    EXPECT_FALSE(s.Undo);
    EXPECT_EQ(s.LogLevel, 3);
    const std::string pad = env + "Kaxon5.controlpad";
    ASSERT_EQ(s.PadNotes.size(), 3u);
    EXPECT_EQ(s.PadNotes[0], pad + ": ONLINE_UPDATE of Kaxon5 takes YES or NO: \"off\" is ignored");
    EXPECT_EQ(s.PadNotes[1].rfind(pad + ": Kaxon5 has no key QUANTISATION; it is ignored (its keys: THREADED_PROGRESS ", 0), 0u)
        << s.PadNotes[1];
    EXPECT_EQ(s.PadNotes[2], pad + ": LOGLEVEL of Kaxon5 takes a whole number: 3.5 counts as 3");
    EXPECT_EQ(s.MaxBufferNote, "MAX_BUFFER_MB=1.5 is not a number of MiB from 1 to 4096 and is ignored");
    // The shipped pad alone has nothing to name.
    fs::remove(env + "Kaxon5.controlpad");
    KXProgramSettings t;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &t);
    EXPECT_TRUE(t.PadNotes.empty());
}

// The user's first pad goes through the safe save: a file there that held
// no line (and so counted as missing) is replaced whole, never written
// where it stands, and keeps its permissions.
TEST(ProgramSettings, TheFirstPadIsSavedSafely) {
    ScratchDir dir;
    const std::string env = dir / "env/", arc = dir / "arc/";
    fs::create_directories(env);
    const std::string pad = env + "Kaxon5.controlpad";
    WriteFile(pad, "");
    ASSERT_EQ(chmod(pad.c_str(), 0640), 0);
    FILE* old = fopen(pad.c_str(), "rb");  // sees the old file after a rename
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(KXStoreLanguage(env.c_str(), arc.c_str(), "dansk"), KXLanguageStore::Stored);
    EXPECT_EQ(KXT_ReadFile(pad), "LANGUAGE=dansk");
    char buf[32] = {};
    EXPECT_EQ(fread(buf, 1, sizeof(buf) - 1, old), 0u) << buf;
    fclose(old);
    struct stat st {};
    ASSERT_EQ(stat(pad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(KXT_CountEntries(env), 1) << "temporary file left behind";
}

TEST(ProgramSettings, TheUsersPadOverTheShippedOneAndLanguageStore) {
    ScratchDir dir;
    std::string env = dir / "env/", arc = dir / "arc/";
    fs::create_directories(env);
    WriteFile(arc + "Kaxon5.controlpad", "UNDO=NO\nLANGUAGE=english\nAUTOCONV=NO\n");
    KXProgramSettings s;
    std::string from = "?";
    EXPECT_TRUE(KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &s, &from));
    EXPECT_FALSE(s.Undo);
    EXPECT_EQ(from, arc + "Kaxon5.controlpad");

    // The user's copy holds what the user changed: a key it lacks keeps the
    // archive's value.
    WriteFile(env + "Kaxon5.controlpad", "AUTOCONV=NO\nundo=YES\n");
    KXProgramSettings t;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &t, &from);
    EXPECT_EQ(from, env + "Kaxon5.controlpad");
    EXPECT_TRUE(t.Undo);
    EXPECT_FALSE(t.AutoConv);
    WriteFile(env + "Kaxon5.controlpad", "AUTOCONV8=YES\n");
    KXProgramSettings m;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &m, &from);
    EXPECT_FALSE(m.Undo);
    EXPECT_FALSE(m.AutoConv);
    EXPECT_TRUE(m.AutoConv8);

    // An empty settings copy counts as missing.
    WriteFile(env + "Kaxon5.controlpad", "");
    KXProgramSettings u;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &u);
    EXPECT_FALSE(u.Undo);

    // From the archive only: the new language goes into a copy in env.
    EXPECT_EQ(KXStoreLanguage(env.c_str(), arc.c_str(), "deutsch"), KXLanguageStore::Stored);
    KXProgramSettings v;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &v);
    EXPECT_EQ(v.Language, "deutsch");
    EXPECT_FALSE(v.Undo);

    // LANGUAGE in another case is the key the pad holds.
    WriteFile(env + "Kaxon5.controlpad", "UNDO=NO\nlanguage=english\n");
    EXPECT_EQ(KXStoreLanguage(env.c_str(), arc.c_str(), "nederlands"), KXLanguageStore::Stored);
    KXProgramSettings l;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &l);
    EXPECT_EQ(l.Language, "nederlands");

    // The user's pad without LANGUAGE gets it as one more line of its own.
    WriteFile(env + "Kaxon5.controlpad", "UNDO=YES\n");
    EXPECT_EQ(KXStoreLanguage(env.c_str(), arc.c_str(), "francais"), KXLanguageStore::Stored);
    EXPECT_EQ(KXT_ReadFile(env + "Kaxon5.controlpad"), "UNDO=YES\nLANGUAGE=francais\n");

    // Neither pad with LANGUAGE drops the choice.
    WriteFile(arc + "Kaxon5.controlpad", "UNDO=NO\n");
    WriteFile(env + "Kaxon5.controlpad", "AUTOCONV=NO\n");
    EXPECT_EQ(KXStoreLanguage(env.c_str(), arc.c_str(), "suomi"), KXLanguageStore::NotInPad);
    KXProgramSettings w;
    KXReadProgramSettings(env.c_str(), arc.c_str(), nullptr, &w);
    EXPECT_EQ(w.Language, "english");
    EXPECT_EQ(KXT_ReadFile(env + "Kaxon5.controlpad"), "AUTOCONV=NO\n");

    // No pad anywhere: one "LANGUAGE=<name>" without a line end.
    fs::remove(env + "Kaxon5.controlpad");
    fs::remove(arc + "Kaxon5.controlpad");
    EXPECT_EQ(KXStoreLanguage(env.c_str(), arc.c_str(), "dansk"), KXLanguageStore::Stored);
    std::ifstream f(env + "Kaxon5.controlpad");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "LANGUAGE=dansk");
    EXPECT_EQ(KXStoreLanguage((dir / "missing/deeper/").c_str(), arc.c_str(), "x"), KXLanguageStore::CreateFailed);
}
