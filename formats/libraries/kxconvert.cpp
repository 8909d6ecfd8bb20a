// kxconvert: the converter modules' shared helpers (see kxconvert.h).
#include "formats/libraries/kxconvert.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/extrun.h"

namespace {
// The stop record of the calling thread. KXCONV_Run clears it before each start and fills it when
// the run times out, and KXCONV_TakeStop hands it over and clears it, so threads running
// converters at once never see each other's stops.
thread_local KXConvStop tStop;
}  // namespace

// Only a registered name is deleted from disk. The name block is freed either way, and both fields
// are reset, so the struct holds no name afterwards.
void KXConvFile::Release() {
    if (Name && Registered) amDeleteFile(Name);
    FreeVec(Name);
    Name = nullptr;
    Registered = false;
}

unsigned long KXCONV_NextCall() {
    // The process id in the high bits: library objects of two processes
    // can share an instance number, their conversions never a name.
    static std::atomic<unsigned long> calls{(unsigned long)getpid() << 20};
    // The increment is atomic, so concurrent callers each get their own number. For example, with
    // process id 0x1234 the first call returns 0x123400000 + 1 = 0x123400001.
    return ++calls;
}

uint32_t KXCONV_MakeName(KXClass* lib, const char* prefix, const char* ext, unsigned long call, KXConvFile* file) {
    if (!prefix || !ext || !file) return KXERR_INTERNALACCESS;
    // Releasing first deletes a registered earlier name and frees it before the new one replaces
    // it. Registered stays false for the new name until the caller sets it.
    file->Release();
    std::unique_ptr<KXClass> own;
    if (!lib) {
        // A default-constructed library object supplies TempDir and InstanceId; unique_ptr
        // destroys it on every return.
        own.reset(new (std::nothrow) KXClass());
        if (!own) return KXERR_IO;
        lib = own.get();
    }
    const char* dir = lib->TempDir ? lib->TempDir : KX_GetProcessTempDir();
    // With 64-bit values, two hex numbers take up to 32 digits, plus two underscores, the dot and
    // the terminator: 36 bytes, leaving 28 for prefix and extension. A longer result is refused
    // below rather than cut.
    const size_t size = strlen(dir) + 64;
    auto* name = static_cast<char*>(AllocVec(size, MEMF_CLEAR));
    if (!name) return KXERR_NOMEMORY;
    int n = snprintf(name, size, "%s%s_%lx_%lx.%s", dir, prefix, (unsigned long)lib->InstanceId, call, ext);
    if (n < 0 || (size_t)n >= size) {
        FreeVec(name);
        return KXERR_INTERNALACCESS;
    }
    file->Name = name;
    // A leftover file of that name is deleted now, so the output test after the run looks at what
    // the coming run writes.
    amDeleteFile(name);
    return KXERR_NONE;
}

uint32_t KXCONV_CheckOutput(uint32_t runResult, const char* name) {
    // A failed run, a missing name, and a missing or empty output all give the same tool error.
    if (runResult != KXERR_NONE || !name) return KXERR_EXTERNALTOOL;
    FILE* f = amOpen(name, "rb");
    if (!f) return KXERR_EXTERNALTOOL;
    // An empty file is what a converter leaves when it failed after
    // creating its output (or what the runner made for its standard output).
    int c = fgetc(f);
    amClose(f);
    // One byte decides: EOF on the first read means the file is empty.
    return c == EOF ? KXERR_EXTERNALTOOL : KXERR_NONE;
}

std::string KXCONV_Key(KXObject* o, const char* key, const char* fallback) {
    std::string value = fallback ? fallback : "";
    if (!o || !key) return value;
    KX_ControlPad* loaded = nullptr;
    // KeyPad may load a pad just for this call and return it through loaded. Only that loaded pad
    // is freed here; a pad that already exists is left alone.
    KX_ControlPad* pad = o->KeyPad(&loaded);
    char* v = nullptr;
    if (pad && KXSUP_FindControlPad(pad, key, &v) && v && *v) value = v;
    if (loaded) KXSUP_FreeControlPad(loaded);
    return value;
}

std::string KXCONV_Program(KXObject* o, const char* key, const char* program, bool own) {
    std::string path = KXCONV_Key(o, key, nullptr);
    // A configured path wins. With neither a path nor a default program, the empty string comes
    // back.
    if (!path.empty() || !program) return path;
    if (own) {
        const char* dir = o && o->Lib && o->Lib->ProgDir ? o->Lib->ProgDir : KX_GetProcessProgDir();
        std::string beside = std::string(dir ? dir : "") + program;
        struct stat st;
        // The directory is joined without a separator, e.g. "/opt/kx/" + "conv" gives
        // "/opt/kx/conv". It is used only if that path is a regular file the process may execute;
        // otherwise the bare name goes to the runner.
        if (dir && *dir && stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return program;
}

std::string KXCONV_FileArg(const char* path) {
    if (!path) return std::string();
    // For example, "-x" becomes "./-x" and "pic.eps" becomes "./pic.eps". Absolute paths and the
    // empty string are returned unchanged.
    if (path[0] && path[0] != '/') return std::string("./") + path;
    return path;
}

uint32_t KXCONV_Run(KXObject* o, const char* tag, const std::string& program, const std::vector<std::string>& args,
                    const char* stdoutFile) {
    // argv points into the strings of args, so args must outlive the run. It ends with a null
    // pointer, and the program is passed separately.
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    std::string line = program;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
        line += ' ';
        line += a;
    }
    argv.push_back(nullptr);
    if (stdoutFile) line += std::string(" >") + stdoutFile;
    KXF_Log(o, 5, tag, "Running: %s\n", line.c_str());
    const uint32_t limit = KXCONV_TimeLimit(o);
    // The previous limit is put back right after the run, so this limit applies to this converter
    // only.
    const uint32_t old = KX_SetExternalTimeLimit(limit);
    // Cleared before the start, so an older stop is not reported when this run ends in time.
    tStop = KXConvStop();
    uint32_t r = KX_RunExternal(program.c_str(), nullptr, argv.data(), stdoutFile);
    KX_SetExternalTimeLimit(old);
    if (KX_ExternalTimedOut()) {
        KXF_Log(o, 1, tag, "%s stopped: still running after %lu s (TIME_LIMIT).\n", program.c_str(),
                (unsigned long)limit);
        r = KXERR_EXTERNALTOOL;
        // The settings list of the desktop program names a module by its
        // pad, up to the first dot.
        const char* pad = o && o->PadName ? o->PadName : "";
        // For example, PadName "DCRAW.pad" gives "DCRAW"; a name without a dot is taken whole.
        tStop.Settings.assign(pad, strcspn(pad, "."));
        tStop.Program = program;
        tStop.Seconds = limit;
    }
    return r;
}

KXConvStop KXCONV_TakeStop() {
    KXConvStop stop = std::move(tStop);
    tStop = KXConvStop();
    return stop;
}

uint32_t KXCONV_TimeLimit(KXObject* o) {
    const std::string text = KXCONV_Key(o, "TIME_LIMIT", nullptr);
    int64_t v = 0;
    // Non-numeric, zero or negative text gives the default. "600" gives 600, and "100000" is
    // clamped to 86400.
    if (!KXSUP_KeyNumber(text.c_str(), &v) || v <= 0) return KX_EXTERNAL_TIME_LIMIT;
    return v > 86400 ? 86400u : (uint32_t)v;
}

uint32_t KXCONV_LoadChained(KXClass* lib, const char* className, const char* file, KXChainSettings settings,
                            KX_GfxBuffer** out) {
    if (!out) return KXERR_INTERNALACCESS;
    const KXFormatReg* reg = KX_FindFormatReg(className);
    // A class with no registration is reported as out of memory, the same as a failed
    // construction.
    std::unique_ptr<KXObject> reader(reg ? KX_NewObject(lib, *reg) : nullptr);
    if (!reader) return KXERR_NOMEMORY;
    std::unique_ptr<KXConfig> list;
    if (settings == KXChainSettings::Defaults) {
        uint32_t err = KXERR_NONE;
        // With Defaults, a settings list built from the reader's pad path replaces its own pad. An
        // error from building it is returned as is.
        list.reset(new (std::nothrow) KXConfig(reader->PadPath, &err));
        if (!list) return KXERR_NOMEMORY;
        if (err != KXERR_NONE) return err;
        reader->SetLocalConfig(list->GetPadList());
    }
    reader->SetReadName(file);
    uint32_t err = reader->Load();
    // *out is set only when the load succeeded.
    if (err == KXERR_NONE) err = reader->DetachGfxBuffer(out);
    // The list is destroyed before the reader: let go of it first.
    reader->FreeConfig();
    return err;
}

uint32_t KXCONV_LoadName(KXObject* o, std::string* name) {
    *name = KXCONV_Key(o, "LOADNAME", nullptr);
    if (name->empty()) return KXERR_FILENOTFOUND;
    return KXERR_NONE;
}
