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
//   kxop --help   prints the usage on standard output
// Settings come from where the desktop program reads them: each module's
// pad from the user's folder ($XDG_CONFIG_HOME/Kaxon5/ENV/Kaxon5-Library/,
// by default ~/.config/...) merged over the one shipped beside kxop key by
// key, with the keys given over it; MAX_BUFFER_MB from the program's pad there
// (KAXON5_MAX_BUFFER wins). Key names are found in any ASCII case.
// A key that the module's .cpinfo file does not list, text that is no
// whole number for one of its number keys, text that is no finite real
// for a real key and a word that is none of a choice key's are named on
// stderr and left out; a number beyond its key's range counts as the bound
// and a number key's fraction as its whole part, named too; the keys
// given and those of the pads alike, the reader's as well, each named once
// a run. The run goes on. Operator class names, as writers' names, are
// found in any ASCII case.
// The input is recognised as the program recognises it: the first reader of
// the table whose CheckFile answers 1. Only modules of their own are used,
// never placeholders. An ending names the writer whose usual endings hold
// it (".png", ".jpg", ".c"), with the subtype whose name it starts (".pgm"
// for "PGM (P5)"); only an ending no writer holds names the writer with a
// subtype name that it starts.
// A picture whose data ended early is converted as the reader kept it,
// with a note on stderr, as is a size limit (KAXON5_MAX_BUFFER or
// MAX_BUFFER_MB) not used as written; a buffer the limit refused is named
// with what sets the limit. A converter the reader starts (fig2dev, gs)
// that runs past the TIME_LIMIT of the reader's pad is stopped and named on
// stderr, with the pad to raise the limit in. A writer's refusal of the
// picture's kind gets a second line: the picture's depth and the operators
// that make one the writer takes (the library's answer, which needs no
// temporary folder). A name that chooses no writer points to -f. Exit
// status: 0 done, 1 a step failed (its error text on stderr), 2 a usage
// error. Ctrl+C, SIGTERM, SIGQUIT and SIGHUP end a running converter with
// its helpers first, then kxop by the signal, as a shell expects (130,
// 143, ...).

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
#include "core/extrun.h"
#include "core/programpad.h"
#include "core/refusalhint.h"
#include "formats/libraries/kxconvert.h"
#include "kxlib.h"
#include "writerendings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The clock only when the times are asked for: a run that prints none does
// not touch the clock's pages at all.
Clock::time_point Now(bool wanted) { return wanted ? Clock::now() : Clock::time_point(); }

// The usage, on stdout when it was asked for (exit 0), else on stderr as
// a usage error (exit 2).
int Usage(bool asked)
{
    fprintf(asked ? stdout : stderr,
            "usage: kxop [-f writer] [-s subtype] [-w KEY=VALUE]... [-t] <operator|-> <in> <out> [KEY=VALUE ...]\n"
            "       kxop --list\n"
            "       kxop --help\n"
            "  operator: catalogue number or class name; \"-\" converts only\n"
            "  -w KEY=VALUE: a key of the writer; KEY=VALUE after <out>: a key of the operator\n"
            "  --list: the writers with their endings, the operators, and the files of their keys\n");
    return asked ? 0 : 2;
}

// Prints one note on stderr, once a run: a pad that the reader and the
// writer both read is named once.
void Name(const std::string& note)
{
    if (KXSUP_FirstNaming(note)) fprintf(stderr, "kxop: %s\n", note.c_str());
}

// Whether a key's value goes to the module, as the library reads it in a
// pad: text that is no number (or no real, or a real that is not finite,
// or none of a choice key's words) for its key is named and left out, so
// that the module keeps its own setting; a value beyond a bound of its key,
// or a number key's fraction, is named and *value becomes what it counts
// as. where: "" for a key given, "<pad>: " for one of a pad.
bool KeepValue(const char* module, const KXKeyInfo& key, const std::string& where, const char* given, std::string* value)
{
    std::string bound;
    const KXKeyValue verdict = KXSUP_CheckKeyValue(key, given, &bound);
    if (verdict == KXKeyValue::Fits) return true;
    Name(where + KXSUP_KeyValueNote(module, key, verdict, given, bound));
    switch (verdict) {
    case KXKeyValue::BelowMin:
    case KXKeyValue::AboveMax:
    case KXKeyValue::Fraction:
        *value = bound;
        return true;
    default:
        return false;
    }
}

// Fills cfg with the keys the module gets: those of its pads (the user's
// merged over the one beside kxop) as the library reads them there, then
// those given, over them. A given key its schema (the .cpinfo file beside
// the pad) lacks is named and left out; one written in another case than
// its schema's takes the schema's spelling. Without a schema the keys go as
// written. The module reads no pad of its own once it has cfg: each pad
// file and schema is looked up once a run.
void PutKeys(KXConfig* cfg, const char* module, const char* settingsPad, const char* archivePad,
             const std::vector<std::string>& given)
{
    KX_ControlPad* pad = nullptr;
    KX_ControlPad* shipped = nullptr;
    const char* read = KXSUP_LoadPadFile(settingsPad, archivePad, &pad, &shipped);
    // Without a pad or keys there is nothing to check: most modules have neither.
    KXKeySchema schema;
    const bool known = (pad || !given.empty()) && schema.Load(settingsPad, archivePad);
    std::string padFile = read ? read : "";
    for (KX_ControlPad* line = pad; line; line = line->Next) {
        if (line == shipped) padFile = archivePad ? archivePad : "";
        if (!line->Key || !line->Key[0]) continue;  // a comment or an empty line
        const KXKeyInfo* key = known ? schema.Find(line->Key) : nullptr;
        if (known && !key) {
            Name(padFile + ": " + schema.UnknownKeyNote(module, line->Key));
            continue;
        }
        // Of two spellings of a key, the line the module would read.
        if (key && KXSUP_FindControlPadLine(pad, key->Name.c_str()) != line) continue;
        std::string value = line->Value ? line->Value : "";
        if (key && !KeepValue(module, *key, padFile + ": ", line->Value, &value)) continue;
        cfg->SetValue(key ? key->Name.c_str() : line->Key, line->Value ? value.c_str() : nullptr);
    }
    KXSUP_FreeControlPad(pad);
    for (const std::string& kv : given) {
        const size_t eq = kv.find('=');
        const std::string name = kv.substr(0, eq);
        const KXKeyInfo* key = known ? schema.Find(name.c_str()) : nullptr;
        if (known && !key) {
            Name(schema.UnknownKeyNote(module, name.c_str()));
            continue;
        }
        std::string value = eq == std::string::npos ? std::string() : kv.substr(eq + 1);
        if (key && !KeepValue(module, *key, "", value.c_str(), &value)) continue;
        const std::string spelling = key ? key->Name : name;
        // A bare KEY sets a switch.
        if (eq == std::string::npos)
            cfg->SetValue(spelling.c_str());
        else
            cfg->SetValue(spelling.c_str(), value.c_str());
    }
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
        printf("  %-12s %-11s %-21s %-22s %s\n", reg.ClassName, reg.FormatName, KXSUP_SchemaPath(reg.PadName).c_str(),
               endings.c_str(), subtypes.c_str());
    }
    const KXOperatorReg* ops = KX_OperatorRegs(&count);
    printf("\nOperators (by class name or number; KEY=VALUE after the output sets a key):\n");
    for (uint32_t i = 0; i < count; i++)
        if (KX_IsBuilt(ops[i].ClassName))
            printf("  %3u %-21s %-25s %s\n", i, ops[i].ClassName, KXSUP_SchemaPath(ops[i].PadName).c_str(), ops[i].Description);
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
    else if (!(reg = KX_FindOperatorReg(name)))
        // In any ASCII case, as writers, endings and keys are named.
        for (uint32_t i = 0; i < count && !reg; i++)
            if (KXSUP_AsciiCaseCompare(name, regs[i].ClassName) == 0) reg = &regs[i];
    if (!reg || !KX_IsBuilt(reg->ClassName)) return nullptr;
    *className = reg->ClassName;
    return KX_NewOperator(lib, *reg);
}

// The first reader of the table that recognises the open file, as the
// program asks them. Readers are built one at a time and only until one
// answers: a run pays for the modules it asks, not for the whole table.
std::unique_ptr<KXObject> FindReader(KXClass* lib, FILE* f, const char* path, const char** className)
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
        if (r->CheckFile(f, path, KXIO_FILE) == 1) {
            *className = regs[at[pos]].ClassName;
            return r;
        }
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

// The second line of a writer's refusal of the picture's kind, as the
// library finds it (the picture's kind and the operators that make one
// the writer takes), in kxop's words: the operators by the names kxop runs
// them by.
void ExplainRefusal(KXClass* lib, const KXFormatReg& reg, const char* format, uint32_t subtype, KXConfig& cfg,
                    const KX_GfxBuffer* picture, uint32_t err)
{
    const KXRefusalHint hint = KX_RefusalHint(lib, reg, subtype, cfg.GetPadList(), picture, err);
    const char* steps = nullptr;
    switch (hint.Steps) {
    case KXRefusalSteps::None: return;
    case KXRefusalSteps::AnyTo24Bit: steps = "run kxpAnyTo24Bit on the way"; break;
    case KXRefusalSteps::Dither24Bit: steps = "run kxpDither24Bit on the way"; break;
    case KXRefusalSteps::AnyTo24BitThenDither24Bit:
        steps = "run kxpAnyTo24Bit on the way, then kxpDither24Bit (a run of kxop each)";
        break;
    }
    fprintf(stderr, "kxop: %s does not take %s: %s\n", format, hint.Picture.c_str(), steps);
}

// After "Not enough memory.": the size limit, where it refused the buffer,
// and what sets it (the user's program pad, unless KAXON5_MAX_BUFFER does).
void NameSizeLimit(const KXClass& lib, uint32_t err)
{
    if (err != KXERR_NOMEMORY) return;
    const std::string note =
        KXSUP_LimitRefusalNote(std::string(lib.SettingsDir ? lib.SettingsDir : "") + "Kaxon5.controlpad");
    if (!note.empty()) fprintf(stderr, "kxop: %s\n", note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    KX_EndExternalOnSignals();
    const char* writerName = nullptr;
    const char* subtypeText = nullptr;
    std::vector<std::string> writerKeys;
    bool times = false;
    if (argc == 2 && !strcmp(argv[1], "--list")) return PrintList();
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) return Usage(true);
    // "-w KEY VALUE" leaves VALUE where the operator goes: a bare writer's
    // key right before the operator is remembered for the message.
    const char* bareKeyBefore = nullptr;
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1]; a++) {
        const std::string opt = argv[a];
        bareKeyBefore = nullptr;
        if (opt == "-t") {
            times = true;
        } else if ((opt == "-f" || opt == "-s" || opt == "-w") && a + 1 < argc) {
            const char* v = argv[++a];
            if (opt == "-f") writerName = v;
            else if (opt == "-s") subtypeText = v;
            else writerKeys.emplace_back(v);
            if (opt == "-w" && !strchr(v, '=')) bareKeyBefore = v;
        } else {
            return Usage(false);
        }
    }
    if (argc - a < 3) return Usage(false);
    const char* opName = argv[a];
    const char* in = argv[a + 1];
    const char* out = argv[a + 2];
    const int keysFrom = a + 3;
    const bool convertOnly = !strcmp(opName, "-");

    // The user's settings first, as the desktop program reads them, else
    // those shipped beside kxop.
    KXClass lib;
    lib.SetPaths(KX_GetExecutableDir(), KX_UserHomeDir().c_str());
    // A script that set the limit wrongly learns it before any picture is
    // refused by the limit it did not mean.
    {
        std::string padFile, note;
        int32_t mb = 2048;
        KX_ControlPad* pad = KXSUP_LoadProgramPad(lib.SettingsDir, lib.ArchiveSettingsDir, &padFile);
        char* value = nullptr;
        if (KXSUP_FindControlPad(pad, "MAX_BUFFER_MB", &value)) KXSUP_ReadMaxBufferMB(value, &mb, &note);
        KXSUP_FreeControlPad(pad);
        for (const std::string& line : KXSUP_ApplyMaxBufferMB(mb, padFile, note)) fprintf(stderr, "kxop: %s\n", line.c_str());
    }

    std::unique_ptr<KXOperator> op;
    const char* opClass = nullptr;
    if (!convertOnly) {
        op.reset(NewOperator(&lib, opName, &opClass));
        if (!op) {
            if (bareKeyBefore)
                fprintf(stderr, "kxop: no operator %s; a key of the writer takes its value as -w %s=%s\n", opName,
                        bareKeyBefore, opName);
            else
                fprintf(stderr, "kxop: no operator %s\n", opName);
            return 2;
        }
    } else if (keysFrom < argc) {
        fprintf(stderr, "kxop: keys given without an operator: a key of the writer goes before the operator, as -w %s\n",
                argv[keysFrom]);
        return 2;
    }
    int subtype = 0;
    const KXFormatReg* writerReg = FindWriter(writerName, out, &subtype);
    std::unique_ptr<KXObject> writerObject(writerReg ? KX_NewObject(&lib, *writerReg) : nullptr);
    KXObject* writer = writerObject.get();
    if (!writer) {
        // A name without an ending (/dev/stdout, a pipe) or with one no
        // writer holds: -f is how the writer is named.
        if (writerName) {
            fprintf(stderr, "kxop: no writer named %s (kxop --list shows the writers)\n", writerName);
        } else {
            const char* dot = strrchr(out, '.');
            const char* slash = strrchr(out, '/');
            const std::string why = dot && (!slash || dot > slash) ? std::string("no writer takes the ending ") + dot
                                                                   : std::string("its name has no ending");
            fprintf(stderr, "kxop: no writer for %s: %s; -f names the writer (kxop --list shows the writers)\n", out,
                    why.c_str());
        }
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
    // The keys as the modules get them, named on stderr where they are
    // left out or held, before the run.
    uint32_t cfgErr = 0;
    std::optional<KXConfig> opCfg;
    if (op) {
        op->Reset();
        opCfg.emplace(op->PadPath, &cfgErr);
        PutKeys(&*opCfg, opClass, op->PadPathSettings, op->PadPathArchive, std::vector<std::string>(argv + keysFrom, argv + argc));
    }
    KXConfig writerCfg(writer->PadPath, &cfgErr);
    PutKeys(&writerCfg, writerReg->ClassName, writer->PadPathSettings, writer->PadPathArchive, writerKeys);

    const auto t0 = Now(times);
    FILE* f = amOpen(in, "rb");
    if (!f) {
        fprintf(stderr, "kxop: cannot open %s\n", in);
        return 1;
    }
    const char* readerClass = nullptr;
    // Outlives the reader, which holds it while it loads.
    std::optional<KXConfig> readerCfg;
    std::unique_ptr<KXObject> readerObject = FindReader(&lib, f, in, &readerClass);
    KXObject* reader = readerObject.get();
    amClose(f);
    if (!reader) {
        fprintf(stderr, "kxop: %s: %s\n", in, KXL_GetErrorString(KXERR_UNKNOWNFORMAT));
        return 1;
    }
    // The reader's pads, named as for the other modules, held as the
    // library holds them.
    readerCfg.emplace(reader->PadPath, &cfgErr);
    PutKeys(&*readerCfg, readerClass, reader->PadPathSettings, reader->PadPathArchive, {});
    reader->SetLocalConfig(readerCfg->GetPadList());
    reader->SetLoadMeta(0);
    uint32_t err = reader->SetReadName(in);
    if (!err) err = reader->Load();
    KX_GfxBuffer* image = nullptr;
    if (!err) err = reader->GetGfxBuffer(&image);
    if (err) {
        fprintf(stderr, "kxop: cannot load %s: %s\n", in, KXL_GetErrorString(err));
        NameSizeLimit(lib, err);
        // A converter ended at its limit fails as any failed converter
        // does: what was stopped, and where its limit is set, says why.
        const KXConvStop stop = KXCONV_TakeStop();
        if (err == KXERR_EXTERNALTOOL && stop.Seconds) {
            const char* pad = reader->PadPathSettings ? reader->PadPathSettings : reader->PadPathArchive;
            fprintf(stderr,
                    "kxop: %s was stopped: still running after %lu s, its time limit. To give it longer, raise "
                    "TIME_LIMIT in %s.\n",
                    stop.Program.c_str(), static_cast<unsigned long>(stop.Seconds),
                    pad ? pad : (stop.Settings + ".controlpad").c_str());
        }
        reader->Reset();
        return 1;
    }
    // The reader's keys serve its load only.
    reader->FreeConfig();
    readerCfg.reset();
    // A picture kept although its data ended early goes on, and says so.
    if (reader->LoadWarning)
        fprintf(stderr, "kxop: %s is %s: %s\n", in, reader->LoadWarning == KXERR_DAMAGED ? "damaged" : "incomplete",
                KXL_GetErrorString(reader->LoadWarning));
    const auto t1 = Now(times);

    KX_GfxBuffer* result = image;
    if (op) {
        op->Reset();
        op->SetLocalConfig(opCfg->GetPadList());
        result = nullptr;
        err = op->OperateTagList(image, &result, nullptr);
        // The list is the caller's: taken back before it goes.
        op->FreeConfig();
        if (err) {
            fprintf(stderr, "kxop: operator %s: %s\n", opName, KXL_GetErrorString(err));
            NameSizeLimit(lib, err);
            op->Reset();
            reader->Reset();
            return 1;
        }
    }
    const auto t2 = Now(times);

    writer->Reset();
    writer->SetLocalConfig(writerCfg.GetPadList());
    writer->SetSaveMeta(0);
    err = writer->SetSaveName(out);
    if (!err) err = writer->SetSubFormat(static_cast<uint32_t>(subtype));
    if (!err) err = writer->SetGfxBuffer(result);
    if (!err) err = writer->Save();
    writer->FreeConfig();
    writer->Reset();
    const auto t3 = Now(times);
    // A target refused as it stands (a folder, /dev/stdin on a pipe) or a
    // save the system failed (no such folder, a full disk) says why, as cp does.
    const char* refusal = err == KXERR_NODESTFILE || err == KXERR_IO ? KXSUP_SafeFailure() : "";
    if (err)
        fprintf(stderr, "kxop: cannot save %s: %s%s%s%s\n", out, KXL_GetErrorString(err), *refusal ? " (" : "", refusal,
                *refusal ? ")" : "");
    NameSizeLimit(lib, err);
    if (err && result) ExplainRefusal(&lib, *writerReg, writer->FormatName, static_cast<uint32_t>(subtype), writerCfg, result, err);
    if (times) fprintf(stderr, "kxop: load %.1f ms, operator %.1f ms, save %.1f ms\n", Ms(t0, t1), Ms(t1, t2), Ms(t2, t3));

    if (op) op->Reset();
    reader->Reset();
    return err ? 1 : 0;
}
