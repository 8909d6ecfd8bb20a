// Fuzzes one reader class through its catalogue object:
// CheckFile, Load with metadata, a bounded read of the buffer it lends
// (readSample), Reset.
// Picture sizes are left to the library's own size limit, so that nothing
// it would accept is hidden (fuzz/run.sh sets libFuzzer's memory limits to
// match); the last input byte picks a line of fuzz/options/<class>.txt as
// settings. An item EXT=.ending in such a line names the file with that
// ending instead of the module's extension, for readers that choose by
// the name (kxoQL, kxoC64). Device readers run in the device mode with the
// input as LOADNAME. A libFuzzer binary serves one class, KX_FUZZ_CLASS at
// compile time; the replay program serves them all, so that the test build
// compiles and links this file once, and is told the class on its command
// line (kx_fuzz_class, set before the first input).
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/kxlib.h"
#include "fuzz/reader_sample.h"

#ifdef KX_FUZZ_CLASS
#define KX_STR2(x) #x
#define KX_STR(x) KX_STR2(x)
static const char* const kx_fuzz_class = KX_STR(KX_FUZZ_CLASS);
#else
extern const char* kx_fuzz_class;
#endif

namespace {
std::vector<std::string> loadOptions() {
    std::vector<std::string> lines;
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/fuzz/options/" + kx_fuzz_class + ".txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// Sets the line's keys; returns its EXT ending ("" without one).
std::string applyOptions(KXConfig& cfg, const std::string& line) {
    std::string ext;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(';', start);
        if (end == std::string::npos) end = line.size();
        std::string item = line.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            if (item.compare(0, eq, "EXT") == 0) ext = item.substr(eq + 1);
            else cfg.SetValue(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
        }
        start = end + 1;
    }
    return ext;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kx_fuzz_class) return 0;
    // Pictures of 64 MiB and more are mapped (tail guarded), not taken from
    // the sanitizer's allocator, which writes a gigabyte picture's shadow on
    // every allocation and free (core/memory.cpp); smaller ones keep all
    // its checks.
    static const bool mapped = setenv("KAXON5_MAP_BLOCKS", "67108864", 0) == 0;
    (void)mapped;
    // Without transparent huge pages: a cut file's picture is written in a
    // few rows far apart, and each would have the kernel clear a huge page
    // of 2 MB (the library asks for them, core/memory.cpp), 800 MB for
    // 400 strips of a few bytes; the fuzzer is after the readers, not the
    // pages' size.
    static const bool small = prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
    (void)small;
    static KXClass* lib = new KXClass();
    static const std::vector<std::string> options = loadOptions();
    const KXFormatReg* reg = KX_FindFormatReg(kx_fuzz_class);
    if (!reg) return 0;
    KXObject* obj = KX_NewObject(lib, *reg);
    // The file carries the module's own extension: readers that also look
    // at the name (PICT) recognise it.
    static const std::string base = std::string(KX_GetProcessTempDir()) + "fuzz_" + kx_fuzz_class + "_" + std::to_string(getpid());
    char ext[16] = {};
    obj->GetExtension(ext);
    std::string path = base + ext;

    // Device readers answer only in the device mode and take the file from LOADNAME.
    const bool device = reg->Device >= 0;
    KXConfig* cfg = nullptr;
    if ((!options.empty() && size > 0) || device) {
        uint32_t err = 0;
        cfg = new KXConfig(obj->PadPath, &err);
        if (!options.empty() && size > 0) {
            const std::string ending = applyOptions(*cfg, options[data[size - 1] % options.size()]);
            if (!ending.empty()) path = base + ending;
        }
        if (device) cfg->SetValue("LOADNAME", path.c_str());
        obj->SetLocalConfig(cfg->GetPadList());
    }
    if (device) obj->SetIOMode(KXIO_DEVICE);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        delete obj;
        delete cfg;
        return 0;
    }
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    obj->SetLoadMeta(1);
    FILE* in = fopen(path.c_str(), "rb");
    uint32_t known = in ? obj->CheckFile(in, path.c_str(), device ? KXIO_DEVICE : KXIO_FILE) : 0;
    if (in) fclose(in);
    if (known == 1) {
        obj->SetReadName(path.c_str());
        if (obj->Load() == KXERR_NONE) {
            KX_GfxBuffer* buffer = nullptr;
            if (obj->GetGfxBuffer(&buffer) == KXERR_NONE && buffer && buffer->Data) {
                const uint32_t sum = kxfuzz::readSample(buffer).sum;
                __asm__ volatile("" : : "g"(sum) : "memory");
            }
            obj->GetSpecialInfo();
        }
    }
    obj->Reset();
    delete obj;
    delete cfg;
    unlink(path.c_str());
    return 0;
}
