// kxop: loads a picture with the catalogue's readers, runs one operator on
// it (or none) and saves the result with one of the catalogue's writers, so
// that whole-program runs of the library can be timed beside other programs.
//   kxop [options] <operator> <in> <out> [KEY=VALUE ...]
//     operator    its number in the catalogue, its class name (kxpResize),
//                 or "-" for none: a plain conversion
//     KEY=VALUE   the operator's keys; a bare KEY sets a switch
//   options
//     -f WRITER   the writer by class name (kxoPNG) or format name (PNG);
//                 without it, the writer of the output name's extension
//     -s SUBTYPE  the writer's subtype by number or name (default: the one
//                 the extension names, else 0)
//     -w KEY=VALUE  a key of the writer (Z_COMPRESSION=9); repeatable
//     -t          prints the times of load, operator and save on stderr
//   kxop --list   prints the writers with their endings and subtypes and
//                 the operators, each with the file of its keys
// A key that the module's .cpinfo file does not list, and text that is no
// whole number for one of its number keys, is named on stderr and left
// out; the run goes on.
// The input is recognised as the program recognises it: the first reader of
// the table whose CheckFile answers 1. Only modules of their own are used,
// never placeholders. An ending names the writer whose usual endings hold
// it (".png", ".jpg", ".c"), with the subtype whose name it starts (".pgm"
// for "PGM (P5)"); only an ending no writer holds names the writer with a
// subtype name that it starts.
// A picture whose data ended early is converted as the reader kept it,
// with a note on stderr, as is a KAXON5_MAX_BUFFER (the library's size
// limit) not used as written. Exit status: 0 done, 1 a step failed (its
// error text on stderr), 2 a usage error.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asciicase.h"
#include "kxlib.h"
#include "writerendings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The clock only when the times are asked for: a run that prints none does
// not touch the clock's pages at all.
Clock::time_point Now(bool wanted) { return wanted ? Clock::now() : Clock::time_point(); }

int Usage()
{
    fprintf(stderr,
            "usage: kxop [-f writer] [-s subtype] [-w KEY=VALUE]... [-t] <operator|-> <in> <out> [KEY=VALUE ...]\n"
            "       kxop --list\n"
            "  operator: catalogue number or class name; \"-\" converts only\n"
            "  --list: the writers with their endings, the operators, and the files of their keys\n");
    return 2;
}

// The name of the file that describes the keys of a module with pad file
// pad ("Resize.controlpad": "Resize.cpinfo").
std::string SchemaName(const char* pad)
{
    std::string name = pad;
    const size_t dot = name.rfind(".controlpad");
    if (dot != std::string::npos) name.replace(dot, std::string::npos, ".cpinfo");
    return name;
}

// The file that describes a module's keys, one SECTION line each: its pad
// file's name with ".cpinfo" for ".controlpad", in the user's settings
// folder, else beside the program. Null when there is none.
KX_ControlPad* LoadSchema(const char* settingsPad, const char* archivePad)
{
    for (const char* pad : {settingsPad, archivePad}) {
        if (!pad) continue;
        const std::string path = SchemaName(pad);
        if (path == pad) continue;
        KX_ControlPad* schema = nullptr;
        if (KXSUP_LoadControlPad(path.c_str(), &schema)) return schema;
    }
    return nullptr;
}

// The keys as the module gets them: a key its schema lacks, and text that
// is no whole number for a number key, are named on stderr and left out,
// so that the module keeps its own setting; a key written in another case
// than its schema's takes the schema's spelling. Without a schema the keys
// go as given.
std::vector<std::string> KnownKeys(const char* module, const char* settingsPad, const char* archivePad,
                                   const std::vector<std::string>& given)
{
    if (given.empty()) return given;
    KX_ControlPad* schema = LoadSchema(settingsPad, archivePad);
    if (!schema) return given;
    struct Key {
        std::string Name;
        bool Number;
    };
    std::vector<Key> keys;
    for (KX_ControlPad* line = schema; line; line = line->Next) {
        if (!line->Key || !line->Value) continue;
        if (!strcmp(line->Key, "SECTION"))
            keys.push_back({line->Value, false});
        else if (!strcmp(line->Key, "TYPE") && !keys.empty())
            keys.back().Number = !KXSUP_AsciiCaseCompare(line->Value, "INTEGER");
    }
    KXSUP_FreeControlPad(schema);
    std::vector<std::string> out;
    for (const std::string& kv : given) {
        const size_t eq = kv.find('=');
        const std::string name = kv.substr(0, eq);
        const Key* key = nullptr;
        for (const Key& k : keys)
            if (!KXSUP_AsciiCaseCompare(k.Name.c_str(), name.c_str()) && (!key || k.Name == name)) key = &k;
        if (!key) {
            std::string list;
            for (const Key& k : keys) list += " " + k.Name;
            fprintf(stderr, "kxop: %s has no key %s; it is ignored (its keys:%s)\n", module, name.c_str(), list.c_str());
            continue;
        }
        const std::string value = eq == std::string::npos ? std::string() : kv.substr(eq + 1);
        int64_t number = 0;
        if (key->Number && !KXSUP_KeyNumber(value.c_str(), &number)) {
            fprintf(stderr, "kxop: %s of %s takes a whole number: \"%s\" is ignored\n", key->Name.c_str(), module,
                    value.c_str());
            continue;
        }
        out.push_back(eq == std::string::npos ? key->Name : key->Name + kv.substr(eq));
    }
    return out;
}

// Sets KEY=VALUE, or the switch KEY, in a settings list.
void SetKey(KXConfig& cfg, const std::string& kv)
{
    const size_t eq = kv.find('=');
    if (eq == std::string::npos)
        cfg.SetValue(kv.c_str());
    else
        cfg.SetValue(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
}

// What --list prints on stdout: every writer with the endings that choose
// it and its subtypes, every operator with the number that names it too,
// each with the file that describes its keys.
int PrintList()
{
    KXClass lib;  // the folders
    uint32_t count = 0;
    const KXFormatReg* formats = KX_FormatRegs(&count);
    printf("Writers (-f takes the class or format name, else the output's ending chooses; -s takes a subtype;\n"
           "-w KEY=VALUE sets a key):\n");
    for (uint32_t i = 0; i < count; i++) {
        const KXFormatReg& reg = formats[i];
        if (reg.Writer < 0 || !KX_IsBuilt(reg.ClassName)) continue;
        std::string endings;
        for (const std::string& e : KX_WriterEndings(reg.ClassName, nullptr)) endings += (endings.empty() ? "." : " .") + e;
        std::string subtypes;
        for (uint32_t s = 0; s < reg.SubFormatCount && s < 16; s++)
            if (reg.SubFormatNames[s] && reg.SubFormatNames[s][0])
                subtypes += std::string(subtypes.empty() ? "" : ", ") + reg.SubFormatNames[s];
        printf("  %-12s %-11s %-21s %-22s %s\n", reg.ClassName, reg.FormatName, SchemaName(reg.PadName).c_str(),
               endings.c_str(), subtypes.c_str());
    }
    const KXOperatorReg* ops = KX_OperatorRegs(&count);
    printf("\nOperators (by class name or number; KEY=VALUE after the output sets a key):\n");
    for (uint32_t i = 0; i < count; i++)
        if (KX_IsBuilt(ops[i].ClassName))
            printf("  %3u %-21s %-25s %s\n", i, ops[i].ClassName, SchemaName(ops[i].PadName).c_str(), ops[i].Description);
    printf("\nThe keys of each are the SECTION lines of its file in %s\n",
           lib.ArchiveSettingsDir ? lib.ArchiveSettingsDir : KX_GetProcessArchiveSettingsDir());
    return 0;
}

bool ParseNumber(const char* text, uint32_t* out)
{
    if (!*text) return false;
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (*end || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The operator named by number or class name; null when there is none or it
// is only a placeholder.
KXOperator* NewOperator(KXClass* lib, const char* name, const char** className)
{
    uint32_t count = 0, number = 0;
    const KXOperatorReg* regs = KX_OperatorRegs(&count);
    const KXOperatorReg* reg = nullptr;
    if (ParseNumber(name, &number))
        reg = number < count ? &regs[number] : nullptr;
    else
        reg = KX_FindOperatorReg(name);
    if (!reg || !KX_IsBuilt(reg->ClassName)) return nullptr;
    *className = reg->ClassName;
    return KX_NewOperator(lib, *reg);
}

// The first reader of the table that recognises the open file, as the
// program asks them. Readers are built one at a time and only until one
// answers: a run pays for the modules it asks, not for the whole table.
std::unique_ptr<KXObject> FindReader(KXClass* lib, FILE* f, const char* path)
{
    // The registration of each reader position, found in one pass.
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    uint8_t at[255];
    memset(at, 0xFF, sizeof(at));
    for (uint32_t i = 0; i < count && i < 0xFF; i++)
        if (regs[i].Reader >= 0 && regs[i].Reader < 255 && at[regs[i].Reader] == 0xFF) at[regs[i].Reader] = static_cast<uint8_t>(i);
    for (int pos = 0; pos < 255 && at[pos] != 0xFF; pos++) {
        std::unique_ptr<KXObject> r(KX_NewObject(lib, regs[at[pos]]));
        if (!r) break;
        if (r->CheckFile(f, path, KXIO_FILE) == 1) return r;
    }
    return nullptr;
}

// The subtype named text (any case), else -1.
int SubtypeByName(const KXObject* w, const char* text)
{
    for (uint32_t i = 0; i < w->SubFormatCount && i < 16; i++)
        if (KXSUP_AsciiCaseCompare(w->SubFormatNames[i], text) == 0) return static_cast<int>(i);
    return -1;
}

// The writer by name (class or format), else the one the output's ending
// names (KX_WriterForEnding; *subtype gets the subtype it names).
const KXFormatReg* FindWriter(const char* name, const char* out, int* subtype)
{
    if (!name) {
        const char* dot = strrchr(out, '.');
        const char* slash = strrchr(out, '/');
        return dot && (!slash || dot > slash) ? KX_WriterForEnding(dot, subtype) : nullptr;
    }
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    // Writer positions are each held by one registration.
    for (uint32_t i = 0; i < count; i++)
        if (regs[i].Writer >= 0 && KX_IsBuilt(regs[i].ClassName) &&
            (!KXSUP_AsciiCaseCompare(name, regs[i].ClassName) || !KXSUP_AsciiCaseCompare(name, regs[i].FormatName)))
            return &regs[i];
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    // A script that set the limit wrongly learns it before any picture is
    // refused by the limit it did not mean.
    const std::string limitNote = KXSUP_SizeLimitNote();
    if (!limitNote.empty()) fprintf(stderr, "kxop: %s\n", limitNote.c_str());
    const char* writerName = nullptr;
    const char* subtypeText = nullptr;
    std::vector<std::string> writerKeys;
    bool times = false;
    if (argc == 2 && !strcmp(argv[1], "--list")) return PrintList();
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1]; a++) {
        const std::string opt = argv[a];
        if (opt == "-t") {
            times = true;
        } else if ((opt == "-f" || opt == "-s" || opt == "-w") && a + 1 < argc) {
            const char* v = argv[++a];
            if (opt == "-f") writerName = v;
            else if (opt == "-s") subtypeText = v;
            else writerKeys.emplace_back(v);
        } else {
            return Usage();
        }
    }
    if (argc - a < 3) return Usage();
    const char* opName = argv[a];
    const char* in = argv[a + 1];
    const char* out = argv[a + 2];
    const int keysFrom = a + 3;
    const bool convertOnly = !strcmp(opName, "-");

    KXClass lib;
    std::unique_ptr<KXOperator> op;
    const char* opClass = nullptr;
    if (!convertOnly) {
        op.reset(NewOperator(&lib, opName, &opClass));
        if (!op) {
            fprintf(stderr, "kxop: no operator %s\n", opName);
            return 2;
        }
    } else if (keysFrom < argc) {
        fprintf(stderr, "kxop: keys given without an operator\n");
        return 2;
    }
    int subtype = 0;
    const KXFormatReg* writerReg = FindWriter(writerName, out, &subtype);
    std::unique_ptr<KXObject> writerObject(writerReg ? KX_NewObject(&lib, *writerReg) : nullptr);
    KXObject* writer = writerObject.get();
    if (!writer) {
        fprintf(stderr, "kxop: no writer for %s\n", writerName ? writerName : out);
        return 2;
    }
    if (subtypeText) {
        uint32_t n = 0;
        subtype = ParseNumber(subtypeText, &n) ? (n < writer->SubFormatCount || n == 0 ? static_cast<int>(n) : -1)
                                               : SubtypeByName(writer, subtypeText);
        if (subtype < 0) {
            fprintf(stderr, "kxop: %s has no subtype %s\n", writer->FormatName, subtypeText);
            return 2;
        }
    }
    const std::vector<std::string> opKeys =
        op ? KnownKeys(opClass, op->PadPathSettings, op->PadPathArchive, std::vector<std::string>(argv + keysFrom, argv + argc))
           : std::vector<std::string>();
    writerKeys = KnownKeys(writerReg->ClassName, writer->PadPathSettings, writer->PadPathArchive, writerKeys);

    const auto t0 = Now(times);
    FILE* f = amOpen(in, "rb");
    if (!f) {
        fprintf(stderr, "kxop: cannot open %s\n", in);
        return 1;
    }
    std::unique_ptr<KXObject> readerObject = FindReader(&lib, f, in);
    KXObject* reader = readerObject.get();
    amClose(f);
    if (!reader) {
        fprintf(stderr, "kxop: %s: %s\n", in, KXL_GetErrorString(KXERR_UNKNOWNFORMAT));
        return 1;
    }
    reader->SetLoadMeta(0);
    uint32_t err = reader->SetReadName(in);
    if (!err) err = reader->Load();
    KX_GfxBuffer* image = nullptr;
    if (!err) err = reader->GetGfxBuffer(&image);
    if (err) {
        fprintf(stderr, "kxop: cannot load %s: %s\n", in, KXL_GetErrorString(err));
        reader->Reset();
        return 1;
    }
    // A picture kept although its data ended early goes on, and says so.
    if (reader->LoadWarning)
        fprintf(stderr, "kxop: %s is %s: %s\n", in, reader->LoadWarning == KXERR_DAMAGED ? "damaged" : "incomplete",
                KXL_GetErrorString(reader->LoadWarning));
    const auto t1 = Now(times);

    KX_GfxBuffer* result = image;
    if (op) {
        op->Reset();
        uint32_t cfgErr = 0;
        KXConfig cfg(op->PadPath, &cfgErr);
        for (const std::string& kv : opKeys) SetKey(cfg, kv);
        op->SetLocalConfig(cfg.GetPadList());
        result = nullptr;
        err = op->OperateTagList(image, &result, nullptr);
        // The list is the caller's: taken back before it goes.
        op->FreeConfig();
        if (err) {
            fprintf(stderr, "kxop: operator %s: %s\n", opName, KXL_GetErrorString(err));
            op->Reset();
            reader->Reset();
            return 1;
        }
    }
    const auto t2 = Now(times);

    // The writer's keys over its pad, only when keys were given: the list
    // reads the pad file.
    std::optional<KXConfig> writerCfg;
    if (!writerKeys.empty()) {
        uint32_t cfgErr = 0;
        writerCfg.emplace(writer->PadPath, &cfgErr);
        for (const std::string& kv : writerKeys) SetKey(*writerCfg, kv);
    }
    writer->Reset();
    if (writerCfg) writer->SetLocalConfig(writerCfg->GetPadList());
    writer->SetSaveMeta(0);
    err = writer->SetSaveName(out);
    if (!err) err = writer->SetSubFormat(static_cast<uint32_t>(subtype));
    if (!err) err = writer->SetGfxBuffer(result);
    if (!err) err = writer->Save();
    if (writerCfg) writer->FreeConfig();
    writer->Reset();
    const auto t3 = Now(times);
    // A target refused as it stands (a folder, /dev/stdin on a pipe) says why.
    const char* refusal = err == KXERR_NODESTFILE ? KXSUP_SafeRefusal() : "";
    if (err)
        fprintf(stderr, "kxop: cannot save %s: %s%s%s%s\n", out, KXL_GetErrorString(err), *refusal ? " (" : "", refusal,
                *refusal ? ")" : "");
    if (times) fprintf(stderr, "kxop: load %.1f ms, operator %.1f ms, save %.1f ms\n", Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));

    if (op) op->Reset();
    reader->Reset();
    return err ? 1 : 0;
}
