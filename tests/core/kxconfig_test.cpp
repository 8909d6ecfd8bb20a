// Settings lists: typed setters write their values as text (locale-free),
// keys are replaced without regard to case, unknown pads are refused, a
// list saves as a pad file, and a number key's value is read back whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "core/libstate.h"
#include "support/testfiles.h"

namespace {

const char kPadPath[] = "/home/u/ENV/Kaxon5-Library/Resize.controlpad";

std::string scratchDir() {
    static const std::string dir = KXT_NewTempDir("/tmp/kxcfgtest-XXXXXX") + "/";
    return dir;
}

const char* valueOf(KXConfig& cfg, const char* key) {
    char* value = nullptr;
    KX_ControlPad* pad = nullptr;
    if (!KXCP_FindPad(kPadPath, &pad, cfg.GetPadList())) return "(no pad)";
    if (!KXSUP_FindControlPad(pad, key, &value)) return "(absent)";
    return value ? value : "(null)";
}

struct Setter {
    const char* name;
    std::function<uint32_t(KXConfig&)> set;
    const char* expected;
};

const int32_t kNine[9] = {1, -2, 3, -4, 5, -6, 7, -8, INT32_MIN};
const int32_t kSeven[7] = {7, 6, 5, 4, 3, 2, INT32_MAX};

const Setter kSetters[] = {
    {"text", [](KXConfig& c) { return c.SetValue("K", "some text"); }, "some text"},
    {"three reals", [](KXConfig& c) { return c.SetValue("K", 1.5f, 0.0f, -2.0f); }, "1.500000 0.000000 -2.000000"},
    {"two reals", [](KXConfig& c) { return c.SetValue("K", 0.1f, 1e6f); }, "0.100000 1000000.000000"},
    {"one real", [](KXConfig& c) { return c.SetValue("K", -0.0000004f); }, "-0.000000"},
    {"double literal", [](KXConfig& c) { return c.SetValue("K", 2.25); }, "2.250000"},
    {"nine integers", [](KXConfig& c) { return c.SetValue("K", kNine); }, "1 -2 3 -4 5 -6 7 -8 -2147483648"},
    {"seven integers", [](KXConfig& c) { return c.SetValue("K", kSeven); }, "7 6 5 4 3 2 2147483647"},
    {"five integers", [](KXConfig& c) { return c.SetValue("K", 1, 2, 3, 4, 5); }, "1 2 3 4 5"},
    {"four integers", [](KXConfig& c) { return c.SetValue("K", 1, 2, 3, 4); }, "1 2 3 4"},
    {"three integers", [](KXConfig& c) { return c.SetValue("K", 0, -1, 65536); }, "0 -1 65536"},
    {"two integers", [](KXConfig& c) { return c.SetValue("K", 640, 480); }, "640 480"},
    {"one integer", [](KXConfig& c) { return c.SetValue("K", int32_t{-640}); }, "-640"},
    // long is 64 bits here; the value is taken as a signed 32-bit integer.
    {"long literal", [](KXConfig& c) { return c.SetValue("K", 0x1FFFFFFFFL); }, "-1"},
    {"switch key", [](KXConfig& c) { return c.SetValue("K"); }, "0"},
    {"named pad, in other case", [](KXConfig& c) { return c.SetPadValue("/HOME/u/env/kaxon5-library/resize.controlpad", "K", 9, 8); }, "9 8"},
};

void checkSetters() {
    for (const Setter& s : kSetters) {
        SCOPED_TRACE(s.name);
        uint32_t err = 99;
        KXConfig cfg(kPadPath, &err);
        ASSERT_EQ(err, KXERR_NONE);
        EXPECT_EQ(s.set(cfg), 1u);
        EXPECT_STREQ(valueOf(cfg, "K"), s.expected);
    }
}

}  // namespace

TEST(KXConfig, SettersWriteTheirForms) { checkSetters(); }

// A decimal-comma locale must not turn "1.500000" into "1,500000".
TEST(KXConfig, SettersIgnoreTheLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* found = nullptr;
    for (const char* n : names)
        if (setlocale(LC_ALL, n)) {
            found = n;
            break;
        }
    ASSERT_TRUE(found) << "no decimal-comma locale installed (package locales-all)";
    char probe[16];
    snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");
    checkSetters();
    setlocale(LC_ALL, "C");
}

TEST(KXConfig, KeysAreReplacedWithoutRegardToCase) {
    uint32_t err = 99;
    KXConfig cfg(kPadPath, &err);
    ASSERT_EQ(err, KXERR_NONE);
    EXPECT_EQ(cfg.SetValue("NEW_WIDTH", 640), 1u);
    EXPECT_EQ(cfg.SetValue("new_width", 800), 1u);
    EXPECT_EQ(cfg.SetValue("DITHERMODE", 2), 1u);
    KX_ControlPad* pad = cfg.DefaultPad->Pad;
    ASSERT_NE(pad, nullptr);
    EXPECT_STREQ(pad->Key, "; created by KXConfig class");
    EXPECT_EQ(pad->Value, nullptr);
    ASSERT_NE(pad->Next, nullptr);
    EXPECT_STREQ(pad->Next->Key, "NEW_WIDTH");
    EXPECT_STREQ(pad->Next->Value, "800");
    ASSERT_NE(pad->Next->Next, nullptr);
    EXPECT_STREQ(pad->Next->Next->Key, "DITHERMODE");
    EXPECT_EQ(pad->Next->Next->Next, nullptr);
}

TEST(KXConfig, UnknownPadIsRefusedAndChangesNothing) {
    uint32_t err = 99;
    KXConfig cfg(kPadPath, &err);
    EXPECT_EQ(cfg.SetPadValue("Crop.controlpad", "K", 1), KXERR_INTERNALACCESS);
    EXPECT_EQ(cfg.SetPadValue("Crop.controlpad", "K", "x"), KXERR_INTERNALACCESS);
    EXPECT_EQ(cfg.SetPadValue(nullptr, "K", 1.0f), KXERR_INTERNALACCESS);
    EXPECT_EQ(cfg.SavePadTo(scratchDir().c_str(), "Crop.controlpad", "x.controlpad"), KXERR_INTERNALACCESS);
    EXPECT_EQ(cfg.DefaultPad->Pad->Next, nullptr);
    EXPECT_EQ(cfg.SetValue(nullptr, 1), 0u);  // no key: nothing stored
    EXPECT_EQ(cfg.DefaultPad->Pad->Next, nullptr);
    EXPECT_EQ(access((scratchDir() + "x.controlpad").c_str(), F_OK), -1);
}

TEST(KXConfig, ListIsTheObjectsOwnAndFoundByPadPath) {
    uint32_t err = 99;
    KXConfig cfg(kPadPath, &err);
    List* list = cfg.GetPadList();
    EXPECT_EQ(list, &cfg.PadList);
    EXPECT_EQ(CountNodes(list), 1u);
    EXPECT_EQ(KXCP_FindName(list, "/home/U/env/KAXON5-library/RESIZE.controlpad"), cfg.DefaultPad);
    KXConfig unnamed(nullptr, nullptr);  // no error address: nothing written
    EXPECT_NE(unnamed.GetPadList(), nullptr);
    EXPECT_EQ(unnamed.SetValue("A", 1), 1u);
    EXPECT_EQ(cfg.InitPads("Other.controlpad"), KXERR_NONE);  // starts over without leaking
    EXPECT_EQ(CountNodes(cfg.GetPadList()), 1u);
    EXPECT_EQ(cfg.SetPadValue("other.controlpad", "A", 1), 1u);
}

TEST(KXConfig, SavePadToWritesThePadAndLogsIt) {
    setenv("TMPDIR", scratchDir().c_str(), 1);
    KX_RefreshProcessTempDir();
    KXLog log;
    log.SetLevel(1);
    __kxlib_log_global = &log;

    uint32_t err = 99;
    KXConfig cfg(kPadPath, &err);
    cfg.SetValue("MATRIX_LINE1", 1, 2, 3);
    cfg.SetValue("DIVISOR", 1.5f);
    cfg.SetValue("QUICK");
    EXPECT_EQ(cfg.SavePadTo(scratchDir().c_str(), kPadPath, "Matrix.controlpad"), 1u);
    EXPECT_EQ(KXT_ReadFile(scratchDir() + "Matrix.controlpad"),
              "; created by KXConfig class\nMATRIX_LINE1=1 2 3\nDIVISOR=1.500000\nQUICK=0\n");
    EXPECT_EQ(cfg.SavePadTo(nullptr, kPadPath, "Matrix.controlpad"), 0u);
    EXPECT_EQ(cfg.SavePadTo((scratchDir() + "missing/").c_str(), kPadPath, "M.controlpad"), 0u);

    __kxlib_log_global = nullptr;
    log.Close();
    std::string text = KXT_ReadFile(log.GetPath());
    std::string line = "kxconfig        : saving " + scratchDir() + "Matrix.controlpad\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

// Saved, the list loads back as the same lines.
TEST(KXConfig, SavedListLoadsBack) {
    uint32_t err = 99;
    KXConfig cfg(kPadPath, &err);
    cfg.SetValue("NEW_WIDTH", 640);
    cfg.SetValue("TITLE", "a = b");
    std::string path = scratchDir() + "Resize.controlpad";
    ASSERT_EQ(cfg.SavePadTo(scratchDir().c_str(), kPadPath, "Resize.controlpad"), 1u);
    KX_ControlPad* pad = nullptr;
    ASSERT_EQ(KXSUP_LoadControlPad(path.c_str(), &pad), 1);
    char* value = nullptr;
    EXPECT_EQ(KXSUP_FindControlPad(pad, "NEW_WIDTH", &value), 1);
    EXPECT_STREQ(value, "640");
    EXPECT_EQ(KXSUP_FindControlPad(pad, "TITLE", &value), 1);
    EXPECT_STREQ(value, "a = b");
    EXPECT_STREQ(pad->Value, "; created by KXConfig class");  // a comment line now
    KXSUP_FreeControlPad(pad);
}

// The file name is the part of the pad path after its last "/".
TEST(KXConfig, SavePadWritesIntoTheSettingsDirectory) {
    KXClass lib;
    char* kept = lib.SettingsDir;
    std::string dir = scratchDir();
    lib.SettingsDir = dir.data();
    uint32_t err = 99;
    KXConfig cfg(kPadPath, &err);
    cfg.SetValue("NEW_WIDTH", 640);
    EXPECT_EQ(cfg.SavePad(&lib), 1u);
    EXPECT_EQ(KXT_ReadFile(dir + "Resize.controlpad"), "; created by KXConfig class\nNEW_WIDTH=640\n");
    EXPECT_EQ(cfg.SavePadAs(nullptr, "x.controlpad"), KXERR_INTERNALACCESS);
    KXConfig bare("Bare.controlpad", &err);
    EXPECT_EQ(bare.SavePad(&lib), 1u);
    EXPECT_EQ(KXT_ReadFile(dir + "Bare.controlpad"), "; created by KXConfig class\n");
    lib.SettingsDir = kept;
}

// A number key's value is a number only when the whole text is one, blanks
// around it aside: a word, "12abc", hex or an exponent is no number and its
// reader keeps the default; a decimal fraction counts by its whole part.
// What the integer setters write reads back.
TEST(KXConfig, NumberKeysHoldAWholeNumber) {
    struct Case {
        const char* text;
        bool number;
        int64_t value;
    } cases[] = {
        {"42", true, 42},       {" -7\t", true, -7},   {"+5", true, 5},      {"007", true, 7},
        {"", false, 0},         {" ", false, 0},       {"x", false, 0},      {"abc", false, 0},
        {"12abc", false, 0},    {"0x10", false, 0},    {"- 5", false, 0},    {"9 0", false, 0},
        {"90%", false, 0},      {"+", false, 0},       {nullptr, false, 0},  {"1e3", false, 0},
        {".", false, 0},        {"1.5.2", false, 0},   {"1.5x", false, 0},   {"1.5", true, 1},
        {"80.000000", true, 80}, {" -3.9 ", true, -3}, {"7.", true, 7},

        {"-2147483648", true, INT32_MIN},              {"4294967301", true, 4294967301LL},
        {"99999999999999999999", true, INT64_MAX},     {"-99999999999999999999", true, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        int64_t v = 12345;
        EXPECT_EQ(KXSUP_KeyNumber(c.text, &v), c.number);
        EXPECT_EQ(v, c.number ? c.value : 12345);
    }
    KXConfig cfg(kPadPath, nullptr);
    for (int32_t n : {INT32_MIN, -1, 0, INT32_MAX}) {
        ASSERT_EQ(cfg.SetValue("N", n), 1u);
        int64_t v = 0;
        EXPECT_TRUE(KXSUP_KeyNumber(valueOf(cfg, "N"), &v));
        EXPECT_EQ(v, n);
    }
}

// A real key's value is a real when the whole text is a decimal one, in
// any locale: "1.5x" and "2,5" are none and keep the default. The words
// for infinite values read as them, for the reader to refuse.
TEST(KXConfig, RealKeysHoldAWholeDecimalReal) {
    struct Case {
        const char* text;
        bool real;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},    {" -2.25\t", true, -2.25}, {"+3", true, 3},        {".5", true, 0.5},     {"7.", true, 7},
        {"1e3", true, 1000},   {"2.5E-1", true, 0.25},   {"90", true, 90},       {"-0", true, 0},

        {"", false, 0},        {" ", false, 0},          {"x", false, 0},        {"1.5x", false, 0},    {"2,5", false, 0},
        {"1.5.2", false, 0},   {".", false, 0},          {"-", false, 0},        {"1e", false, 0},      {"e3", false, 0},
        {"0x1p3", false, 0},   {"1 5", false, 0},        {"+-1", false, 0},      {"infx", false, 0},    {nullptr, false, 0},
    };
    const char* const locales[] = {"C", "de_DE.UTF-8"};
    for (const char* locale : locales) {
        const std::string kept = setlocale(LC_ALL, nullptr);
        ASSERT_TRUE(setlocale(LC_ALL, locale)) << locale << " is not installed (package locales-all)";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + (c.text ? c.text : "null"));
            double v = 12345;
            EXPECT_EQ(KXSUP_KeyReal(c.text, &v), c.real);
            EXPECT_EQ(v, c.real ? c.value : 12345);
        }
        setlocale(LC_ALL, kept.c_str());
    }
    double v = 0;
    for (const char* word : {"inf", "-Infinity", "NAN"}) {
        ASSERT_TRUE(KXSUP_KeyReal(word, &v)) << word;
        EXPECT_FALSE(std::isfinite(v)) << word;
    }
    ASSERT_TRUE(KXSUP_KeyReal("1e400", &v));
    EXPECT_FALSE(std::isfinite(v));
}

// A module reads its pad as the schema beside it describes it: a number
// outside the key's MIN..MAX counts as the bound it passes (a negative
// QUANTIZATION once saved at quality 100); a key is found in any case; a
// value that is no number keeps the module's default.
TEST(KXConfig, ModulePadsHoldNumberKeysInTheirRange) {
    namespace fs = std::filesystem;
    const std::string root = scratchDir() + "range/", prog = root + "prog/", user = root + "user/";
    const std::string arc = prog + "ENV/Kaxon5-Library/", env = user + "ENV/Kaxon5-Library/";
    fs::create_directories(arc);
    fs::create_directories(env);
    const fs::path shipped = fs::path(KX_SOURCE_DIR) / "ENV/Kaxon5-Library";
    for (const char* schema : {"JFIF.cpinfo", "Resize.cpinfo"}) fs::copy_file(shipped / schema, arc + schema);
    struct Case {
        const char* pad;  // the user's JFIF pad
        long quality;     // what the writer reads
    } cases[] = {
        {"QUANTIZATION=-5\n", 1},     {"QUANTIZATION=150\n", 100},  {"QUANTIZATION=90\n", 90},
        {"QUANTIZATION=0.5\n", 1},    {"quantization=-5\n", 1},     {"Quantization=40\n", 40},
        {"QUANTIZATION=abc\n", 75},   {"QUANTIZATION=-5x\n", 75},   {"QUANTIZATION=99999999999999999999\n", 100},
        {"; none\n", 75},
        // Read as plainly meant: a BOM first, blanks around the key and value.
        {"\xEF\xBB\xBFQUANTIZATION=40\n", 40}, {"QUANTIZATION =40\n", 40}, {"\t QUANTIZATION = 40 \n", 40},
    };
    KXClass lib;
    lib.SetPaths(prog.c_str(), user.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pad);
        ASSERT_TRUE(KXT_WriteFile(env + "JFIF.controlpad", c.pad));
        const KXFormatReg* reg = KX_FindFormatReg("kxoJFIF");
        ASSERT_NE(reg, nullptr);
        std::unique_ptr<KXObject> jpeg(KX_NewObject(&lib, *reg));
        ASSERT_NE(jpeg, nullptr);
        // Read for the look-up, and as the pad the module configured itself with.
        EXPECT_EQ(jpeg->KeyNumber("QUANTIZATION", 75), c.quality);
        jpeg->Configure(nullptr);
        EXPECT_EQ(jpeg->KeyNumber("QUANTIZATION", 75), c.quality);
        // The file keeps what the user wrote.
        EXPECT_EQ(KXT_ReadFile(env + "JFIF.controlpad"), c.pad);
    }
    // An operator's pad, from the archive: NEW_WIDTH is 2 at least.
    ASSERT_TRUE(KXT_WriteFile(arc + "Resize.controlpad", "NEW_WIDTH=1\nnew_height=70000\n"));
    const KXOperatorReg* reg = KX_FindOperatorReg("kxpResize");
    ASSERT_NE(reg, nullptr);
    std::unique_ptr<KXOperator> resize(KX_NewOperator(&lib, *reg));
    ASSERT_NE(resize, nullptr);
    char value[32];
    ASSERT_EQ(resize->GetKey("NEW_WIDTH", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "2");
    ASSERT_EQ(resize->GetKey("NEW_HEIGHT", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "65535");
}

// The pad loader itself, and a schema's own rules: the first line of an
// attribute counts, a SECTION without a name opens nothing, attribute
// names and TYPE in any case; number and real keys are held, a number key
// only within the bounds its schema gives (the settings editor offers
// 0..65535 for those it lacks), a fraction by its whole part.
TEST(KXConfig, SchemaRulesAndThePadLoader) {
    namespace fs = std::filesystem;
    const std::string root = scratchDir() + "schema/", arc = root + "arc/", env = root + "env/";
    fs::create_directories(arc);
    fs::create_directories(env);
    ASSERT_TRUE(KXT_WriteFile(arc + "T.cpinfo",
                              "SECTION=N\nTYPE=INTEGER\nMIN=-3\nMAX=3\nMIN=0\n"
                              "SECTION=R\nTYPE=REAL\nMIN=0\nMAX=1\n"
                              "SECTION=S\nTYPE=STRING\nMIN=0\nMAX=1\n"
                              "SECTION=\nTYPE=INTEGER\nMAX=0\n"
                              "section=Low\ntype=integer\nmax=5\n"
                              "SECTION=FREE\nTYPE=INTEGER\nSECTION=HIGH\nTYPE=INTEGER\nMIN=1\n"));
    ASSERT_TRUE(KXT_WriteFile(env + "T.controlpad", "N=-7\nR=9\nS=9\nLOW=6\nlow=7\nN=2\nFREE=-70000\nHIGH=99999.5\n"));
    KXKeySchema schema;
    ASSERT_TRUE(schema.Load((env + "T.controlpad").c_str(), (arc + "T.controlpad").c_str()));
    ASSERT_EQ(schema.Keys.size(), 6u);
    EXPECT_EQ(schema.Keys[0].Min, -3);
    // The editor's range of a key without bounds, which holds nothing.
    EXPECT_EQ(schema.Keys[4].Min, 0);
    EXPECT_EQ(schema.Keys[4].Max, 65535);
    EXPECT_FALSE(schema.Keys[4].HasMin || schema.Keys[4].HasMax);
    EXPECT_EQ(schema.Keys[1].Type, KXKeyType::Real);
    EXPECT_EQ(schema.Find("low"), &schema.Keys[3]);
    EXPECT_EQ(schema.Find("Q"), nullptr);
    KX_ControlPad* pad = nullptr;
    ASSERT_EQ(KXSUP_LoadModulePad((env + "T.controlpad").c_str(), (arc + "T.controlpad").c_str(), &pad), 1);
    std::string held;
    for (KX_ControlPad* line = pad; line; line = line->Next) held += std::string(line->Key) + "=" + line->Value + "\n";
    EXPECT_EQ(held, "N=-3\nR=1\nS=9\nLOW=5\nlow=5\nN=2\nFREE=-70000\nHIGH=99999\n");
    KXSUP_FreeControlPad(pad);
    EXPECT_EQ(KXSUP_LoadModulePad((env + "None.controlpad").c_str(), (arc + "None.controlpad").c_str(), &pad), 0);
    EXPECT_EQ(pad, nullptr);
    EXPECT_FALSE(schema.Load((env + "None.controlpad").c_str(), (arc + "None.controlpad").c_str()));
}

// A real key's MIN and MAX hold it as a number key's hold it; a value that
// is not finite loses its value, so that the module keeps its default.
TEST(KXConfig, RealKeysAreHeldInTheirRangeAndFiniteOnly) {
    KX_ControlPad* schemaPad = nullptr;
    const std::string root = scratchDir() + "reals/";
    std::filesystem::create_directories(root);
    ASSERT_TRUE(KXT_WriteFile(root + "T.cpinfo", "SECTION=G\nTYPE=REAL\nMIN=0.01\nMAX=100\nSECTION=A\nTYPE=REAL\n"));
    ASSERT_EQ(KXSUP_LoadControlPad((root + "T.cpinfo").c_str(), &schemaPad), 1);
    KXKeySchema schema;
    schema.Parse(schemaPad);
    KXSUP_FreeControlPad(schemaPad);
    ASSERT_EQ(schema.Keys.size(), 2u);
    struct Case {
        const char* key;
        const char* value;
        KXKeyValue verdict;
        const char* bound;  // for BelowMin and AboveMax
    };
    const Case cases[] = {
        {"G", "0.5", KXKeyValue::Fits, ""},         {"G", "100", KXKeyValue::Fits, ""},
        {"G", "0", KXKeyValue::BelowMin, "0.01"},   {"G", "-0", KXKeyValue::BelowMin, "0.01"},
        {"G", "-1", KXKeyValue::BelowMin, "0.01"},  {"G", "1e-400", KXKeyValue::BelowMin, "0.01"},
        {"G", "100.5", KXKeyValue::AboveMax, "100"}, {"G", "nan", KXKeyValue::NotFinite, ""},
        {"G", "-INF", KXKeyValue::NotFinite, ""},   {"G", "1e400", KXKeyValue::NotFinite, ""},
        {"G", "abc", KXKeyValue::NoReal, ""},       {"A", "-1e300", KXKeyValue::Fits, ""},
        {"A", "infinity", KXKeyValue::NotFinite, ""},
    };
    for (const Case& c : cases) {
        std::string bound;
        EXPECT_EQ(KXSUP_CheckKeyValue(*schema.Find(c.key), c.value, &bound), c.verdict) << c.key << "=" << c.value;
        EXPECT_EQ(bound, c.bound) << c.key << "=" << c.value;
        // The pad as a module reads it: the bound, or no value at all.
        KX_ControlPad* pad = AddControlPadLine(nullptr, c.key, c.value);
        schema.HoldInRange(pad);
        const std::string held = pad->Value ? pad->Value : "(none)";
        const std::string want = c.verdict == KXKeyValue::NotFinite ? "(none)" : *c.bound ? c.bound : c.value;
        EXPECT_EQ(held, want) << c.key << "=" << c.value;
        KXSUP_FreeControlPad(pad);
    }
}

// A user's pad holds what the user changed: every key it lacks (in any
// case) keeps the shipped pad's value; the user's lines come first. A
// line "*KEY" there keeps the shipped KEY out of the merge, so that a key
// the settings editor switched off stays off for every reader of the
// pads; the line itself is no key, and the user's own line of the key is
// still in force.
TEST(KXConfig, AUsersPadMergesOverTheShippedOneKeyByKey) {
    const std::string root = scratchDir() + "merge/", arc = root + "arc/", env = root + "env/";
    std::filesystem::create_directories(arc);
    std::filesystem::create_directories(env);
    ASSERT_TRUE(KXT_WriteFile(arc + "T.controlpad", "; shipped\nA=1\nB=2\nc=3\nE\n"));
    struct Case {
        const char* user;  // null: no file
        std::string lines;
        bool fromUser;
        const char* firstShipped;
    };
    const Case cases[] = {
        {nullptr, "; shipped|A=1|B=2|c=3|E|", false, ""},
        {"", "; shipped|A=1|B=2|c=3|E|", false, ""},  // a pad without a line counts as missing
        {"; mine\nb=20\nC=30\nD=4\n", "; mine|b=20|C=30|D=4|A=1|E|", true, "A"},
        {"A=9\nB=8\nC=7\nE=1\n", "A=9|B=8|C=7|E=1|", true, nullptr},
        {"*B\n*C\n", "A=1|E|", true, "A"},
        {"; mine\n*a\nA=9\n", "; mine|A=9|B=2|c=3|E|", true, "B"},
        {"* E\nD=4\n*X\n", "D=4|A=1|B=2|c=3|", true, "A"},
        {"*A\n*B\n*C\n*E\n", "", true, nullptr},  // everything off: the user's pad, holding no key
    };
    const std::string user = env + "T.controlpad", shipped = arc + "T.controlpad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "none");
        unlink(user.c_str());
        if (c.user) {
            ASSERT_TRUE(KXT_WriteFile(user, c.user));
        }
        KX_ControlPad* pad = nullptr;
        KX_ControlPad* first = nullptr;
        const char* from = KXSUP_LoadPadFile(user.c_str(), shipped.c_str(), &pad, &first);
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(std::string(from), c.fromUser ? user : shipped);
        std::string lines;
        for (KX_ControlPad* line = pad; line; line = line->Next)
            lines += std::string(line->Key[0] ? line->Key : "") + (line->Value ? (line->Key[0] ? "=" : "") + std::string(line->Value) : "") + "|";
        EXPECT_EQ(lines, c.lines);
        if (!c.firstShipped) {
            EXPECT_EQ(first, nullptr);
        } else if (*c.firstShipped) {
            EXPECT_STREQ(first ? first->Key : "", c.firstShipped);
        }
        KXSUP_FreeControlPad(pad);
        // A module reads the same, and finds no pad when every key is off.
        EXPECT_EQ(KXSUP_LoadModulePad(user.c_str(), shipped.c_str(), &pad), c.lines.empty() ? 0 : 1);
        EXPECT_EQ(KXSUP_FindControlPad(pad, "A", nullptr), c.lines.find("A=") != std::string::npos ? 1 : 0);
        KXSUP_FreeControlPad(pad);
    }
    // One file named twice is read once; a schema is read whole, never merged.
    KX_ControlPad* pad = nullptr;
    ASSERT_NE(KXSUP_LoadPadFile(shipped.c_str(), shipped.c_str(), &pad), nullptr);
    int n = 0;
    for (KX_ControlPad* line = pad; line; line = line->Next) n++;
    EXPECT_EQ(n, 5);
    KXSUP_FreeControlPad(pad);
    ASSERT_TRUE(KXT_WriteFile(user, "B=1\n"));
    ASSERT_NE(KXSUP_LoadFirstPadFile(user.c_str(), shipped.c_str(), &pad), nullptr);
    EXPECT_EQ(pad->Next, nullptr);
    KXSUP_FreeControlPad(pad);
    // A module's own look-up of a key switched off.
    KXClass lib;
    const std::string prog = root + "prog/", home = root + "home/";
    std::filesystem::create_directories(prog + "ENV/Kaxon5-Library");
    std::filesystem::create_directories(home + "ENV/Kaxon5-Library");
    ASSERT_TRUE(KXT_WriteFile(prog + "ENV/Kaxon5-Library/Resize.controlpad", "NEW_WIDTH=10\nNEW_HEIGHT=20\n"));
    ASSERT_TRUE(KXT_WriteFile(home + "ENV/Kaxon5-Library/Resize.controlpad", "*new_width\n"));
    lib.SetPaths(prog.c_str(), home.c_str());
    std::unique_ptr<KXOperator> resize(KX_NewOperator(&lib, *KX_FindOperatorReg("kxpResize")));
    ASSERT_NE(resize, nullptr);
    char value[16];
    EXPECT_EQ(resize->GetKey("NEW_WIDTH", value, sizeof(value)), 0);
    EXPECT_EQ(resize->GetKey("*new_width", value, sizeof(value)), 0);
    ASSERT_EQ(resize->GetKey("NEW_HEIGHT", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "20");
}

// What a pad holds that its keys do not take as written, as kxop and the
// program's log name it: a key the schema lacks, a number key's fraction,
// a word outside a choice key's MASK, besides the numbers out of range and
// the text that is none; each note after the file its line is in.
TEST(KXConfig, PadNotesNameWhatIsNotUsedAsWritten) {
    const std::string root = scratchDir() + "notes/", arc = root + "arc/", env = root + "env/";
    std::filesystem::create_directories(arc);
    std::filesystem::create_directories(env);
    ASSERT_TRUE(KXT_WriteFile(arc + "T.cpinfo",
                              "SECTION=Q\nTYPE=INTEGER\nMIN=1\nMAX=100\n"
                              "SECTION=P\nTYPE=STRING\nMASK=<ON|OFF>\n"
                              "SECTION=M\nTYPE=STRING\nMASK=<FAST|SLOW|FLOAT>\n"
                              "SECTION=ONE\nTYPE=STRING\nMASK=<ONLY>\n"
                              "SECTION=SW\nTYPE=NONE\nMASK=<ON|OFF>\n"
                              "SECTION=G\nTYPE=REAL\nMIN=0.01\n"));
    KXKeySchema schema;
    ASSERT_TRUE(schema.Load((env + "T.controlpad").c_str(), (arc + "T.controlpad").c_str()));
    struct Case {
        const char* key;
        const char* value;
        KXKeyValue verdict;
        const char* bound;
        const char* note;
    };
    const Case cases[] = {
        {"Q", "40", KXKeyValue::Fits, "", ""},
        {"Q", "80.000000", KXKeyValue::Fits, "", ""},  // reals written by the program
        {"Q", "40.7", KXKeyValue::Fraction, "40", "Q of T takes a whole number: 40.7 counts as 40"},
        {"Q", "40.007", KXKeyValue::Fraction, "40", "Q of T takes a whole number: 40.007 counts as 40"},
        {"Q", "100.5", KXKeyValue::Fraction, "100", "Q of T takes a whole number: 100.5 counts as 100"},
        {"Q", "0.5", KXKeyValue::BelowMin, "1", "Q of T is at least 1: 0.5 counts as 1"},
        {"Q", "x", KXKeyValue::NoNumber, "", "Q of T takes a whole number: \"x\" is ignored"},
        {"P", "on", KXKeyValue::Fits, "", ""},
        {"P", "YES", KXKeyValue::NoChoice, "", "P of T takes ON or OFF: \"YES\" is ignored"},
        {"P", nullptr, KXKeyValue::NoChoice, "", "P of T takes ON or OFF: \"\" is ignored"},
        {"M", "fast", KXKeyValue::Fits, "", ""},
        {"M", "QUICK", KXKeyValue::NoChoice, "", "M of T takes FAST, SLOW or FLOAT: \"QUICK\" is ignored"},
        {"ONE", "OTHER", KXKeyValue::Fits, "", ""},  // one word is no choice
        {"SW", "YES", KXKeyValue::Fits, "", ""},     // a switch's value counts for nothing
        {"G", "0", KXKeyValue::BelowMin, "0.01", "G of T is at least 0.01: 0 counts as 0.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(none)"));
        std::string bound;
        const KXKeyInfo* key = schema.Find(c.key);
        ASSERT_NE(key, nullptr);
        const KXKeyValue verdict = KXSUP_CheckKeyValue(*key, c.value, &bound);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(bound, c.bound);
        EXPECT_EQ(KXSUP_KeyValueNote("T", *key, verdict, c.value, bound), c.note);
    }
    // A whole pad: the user's lines (a BOM, blanks), then the shipped ones;
    // of two spellings only the one read is named.
    ASSERT_TRUE(KXT_WriteFile(env + "T.controlpad", "\xEF\xBB\xBFQ = 40.7\nQUANTISATION=40\nP=YES\nq=500\n"));
    ASSERT_TRUE(KXT_WriteFile(arc + "T.controlpad", "M=SLOW\nG=-1\nP=ON\n"));
    const std::string user = env + "T.controlpad", shipped = arc + "T.controlpad";
    KX_ControlPad* pad = nullptr;
    KX_ControlPad* first = nullptr;
    ASSERT_NE(KXSUP_LoadPadFile(user.c_str(), shipped.c_str(), &pad, &first), nullptr);
    const std::vector<std::string> want = {
        user + ": Q of T takes a whole number: 40.7 counts as 40",
        user + ": T has no key QUANTISATION; it is ignored (its keys: Q P M ONE SW G)",
        user + ": P of T takes ON or OFF: \"YES\" is ignored",
        shipped + ": G of T is at least 0.01: -1 counts as 0.01",
    };
    EXPECT_EQ(schema.PadNotes("T", pad, first, user.c_str(), shipped.c_str()), want);
    // Held as the module reads it: the whole part, the bound.
    schema.HoldInRange(pad);
    EXPECT_STREQ(pad->Value, "40");
    KXSUP_FreeControlPad(pad);
    // A note is named once a run.
    EXPECT_TRUE(KXSUP_FirstNaming(root + ": once"));
    EXPECT_FALSE(KXSUP_FirstNaming(root + ": once"));
}

// A module reading its own pad (as the desktop program's modules do) puts
// what the pad holds that it does not take as written into the log, once
// a run however many modules read the pad.
TEST(KXConfig, AModulesOwnPadIsNamedInTheLogOnce) {
    namespace fs = std::filesystem;
    const std::string root = scratchDir() + "logged/", prog = root + "prog/", user = root + "user/";
    fs::create_directories(prog + "ENV/Kaxon5-Library");
    fs::create_directories(user + "ENV/Kaxon5-Library");
    fs::copy_file(fs::path(KX_SOURCE_DIR) / "ENV/Kaxon5-Library/JFIF.cpinfo", prog + "ENV/Kaxon5-Library/JFIF.cpinfo");
    const std::string pad = user + "ENV/Kaxon5-Library/JFIF.controlpad";
    ASSERT_TRUE(KXT_WriteFile(pad, "QUANTISATION=40\nPROGRESSIVE=YES\nQUANTIZATION=40.7\n"));
    KXClass lib;
    lib.SetPaths(prog.c_str(), user.c_str());
    lib.SetLogLevel(1);
    lib.StartLog();
    for (int i = 0; i < 2; i++) {
        std::unique_ptr<KXObject> jpeg(KX_NewObject(&lib, *KX_FindFormatReg("kxoJFIF")));
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(jpeg->KeyNumber("QUANTIZATION", 75), 40);
    }
    lib.GetLog()->Flush();
    const std::string log = KXT_ReadFile(lib.GetLog()->GetPath());
    lib.StopLog();
    const std::string lines[] = {
        "Settings        : " + pad + ": JFIF has no key QUANTISATION; it is ignored (its keys: ",
        "Settings        : " + pad + ": PROGRESSIVE of JFIF takes ON or OFF: \"YES\" is ignored\n",
        "Settings        : " + pad + ": QUANTIZATION of JFIF takes a whole number: 40.7 counts as 40\n",
    };
    for (const std::string& line : lines) {
        const size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;
    }
}

// Every number the shipped schemas give a number key (DEFAULT, MIN, MAX),
// and every value of a number key in a shipped pad, is a whole number (as
// atol reads it too); every real key's DEFAULT is a real.
TEST(KXConfig, ShippedPadsAndSchemasHoldWholeNumbers) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KX_SOURCE_DIR) / "ENV/Kaxon5-Library";
    std::map<std::string, std::set<std::string>> numberKeys;  // schema stem: its number keys
    int inSchemas = 0, inPads = 0, realDefaults = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".cpinfo") continue;
        KX_ControlPad* schema = nullptr;
        ASSERT_EQ(KXSUP_LoadControlPad(e.path().c_str(), &schema), 1) << e.path();
        std::string section;
        bool number = false, real = false;
        for (KX_ControlPad* line = schema; line; line = line->Next) {
            const std::string key = line->Key ? line->Key : "", value = line->Value ? line->Value : "";
            if (key == "SECTION") section = value, number = real = false;
            if (key == "TYPE") number = value == "INTEGER", real = value == "REAL";
            if (real && key == "DEFAULT") {
                double d = 0;
                EXPECT_TRUE(KXSUP_KeyReal(value.c_str(), &d)) << e.path() << " " << section << "=" << value;
                realDefaults++;
            }
            if (number && key == "TYPE") numberKeys[e.path().stem()].insert(section);
            if (!number || (key != "DEFAULT" && key != "MIN" && key != "MAX")) continue;
            int64_t v = 0;
            EXPECT_TRUE(KXSUP_KeyNumber(value.c_str(), &v)) << e.path() << " " << section << " " << key << "=" << value;
            EXPECT_EQ(v, atol(value.c_str())) << e.path() << " " << section;
            inSchemas++;
        }
        KXSUP_FreeControlPad(schema);
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() != ".controlpad") continue;
        // Convolve/Sobel.controlpad is a pad of Convolve.
        const std::string stem = e.path().parent_path() == dir ? e.path().stem().string() : e.path().parent_path().filename().string();
        KX_ControlPad* pad = nullptr;
        ASSERT_EQ(KXSUP_LoadControlPad(e.path().c_str(), &pad), 1) << e.path();
        for (KX_ControlPad* line = pad; line; line = line->Next) {
            if (!line->Key || !line->Value || !numberKeys[stem].count(line->Key)) continue;
            int64_t v = 0;
            EXPECT_TRUE(KXSUP_KeyNumber(line->Value, &v)) << e.path() << " " << line->Key << "=" << line->Value;
            EXPECT_EQ(v, atol(line->Value)) << e.path() << " " << line->Key;
            inPads++;
        }
        KXSUP_FreeControlPad(pad);
    }
    EXPECT_GT(inSchemas, 300);
    EXPECT_GT(inPads, 25);
    EXPECT_GE(realDefaults, 5);  // the gammas, ZOOM_FACTOR, ROTATE_ANGLE
}
