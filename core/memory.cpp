// memory: AllocVec and friends. Every call is traced at level 9 in the
// global log; the level test comes first so that tracing costs nothing
// at lower levels.
#include "memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#ifdef KX_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "log.h"

namespace {
constexpr size_t kMapFrom = size_t(256) << 10;
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kPopulateFrom = size_t(16) << 10;

// Picture-sized blocks (a quarter of a megabyte and up) are mapped by the
// library itself, starting on a huge page boundary, in whole huge pages,
// and advised to use them before anything touches them, so that they are
// faulted in 2 MB at a time: a first touch 4 KB at a time costs many times
// as much per byte (on some virtual machines fifty times a huge page's
// share), and a small picture's thousand-odd 4 KB faults cost more than its
// pixels. A block from malloc starts anywhere and could only come in 4 KB
// pages. The price is the rest of the last huge page: a block holds less
// than 2 MB more than it asked for. The live mappings are kept in a small
// table; a block that is not in it came from malloc.
struct Mapping {
    void* At = nullptr;
    size_t Length = 0;  // bytes mapped
    size_t Size = 0;    // bytes asked for
};
constexpr size_t kMappings = 64;
std::mutex mappingLock;
Mapping mappings[kMappings];

// Under the address sanitizer: the bytes past the block's end are off
// limits, as malloc's own guard bytes would be, and the leak checker looks
// for pointers inside the block, as it does inside malloc's blocks.
void guardTail(void* at, size_t size, size_t length) {
#ifdef KX_ASAN
    if (length > size) __asan_poison_memory_region(static_cast<uint8_t*>(at) + size, length - size);
    __lsan_register_root_region(at, size);
#else
    (void)at;
    (void)size;
    (void)length;
#endif
}

// A fresh zeroed block of size bytes on a huge page boundary, or null
// (then malloc takes over).
void* mapBlock(size_t size) {
    if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* area = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const uintptr_t from = reinterpret_cast<uintptr_t>(area);
    const uintptr_t start = (from + kHugePage - 1) & ~(kHugePage - 1);
    if (start > from) munmap(area, start - from);
    const uintptr_t end = from + length + kHugePage;
    if (end > start + length) munmap(reinterpret_cast<void*>(start + length), end - (start + length));
    void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    madvise(block, length, MADV_HUGEPAGE);
#endif
    {
        std::lock_guard<std::mutex> hold(mappingLock);
        for (Mapping& m : mappings)
            if (!m.At) {
                m = Mapping{block, length, size};
                guardTail(block, size, length);
                return block;
            }
    }
    munmap(block, length);
    return nullptr;
}

// The table entry of a mapped block (taken out of the table when take is
// set); false for a block from malloc. Only blocks on a huge page boundary
// are looked up.
bool findMapping(void* block, Mapping* out, bool take) {
    if (!block || (reinterpret_cast<uintptr_t>(block) & (kHugePage - 1)) != 0) return false;
    std::lock_guard<std::mutex> hold(mappingLock);
    for (Mapping& m : mappings)
        if (m.At == block) {
            *out = m;
            if (take) m = Mapping{};
            return true;
        }
    return false;
}

void unmapBlock(const Mapping& m) {
#ifdef KX_ASAN
    __lsan_unregister_root_region(m.At, m.Size);
    // Only the guarded tail: clearing the marks of the whole block would
    // touch shadow memory an eighth of its size.
    if (m.Length > m.Size) __asan_unpoison_memory_region(static_cast<uint8_t*>(m.At) + m.Size, m.Length - m.Size);
#endif
    munmap(m.At, m.Length);
}

size_t pageSize() {
    static const size_t page = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? size_t(n) : size_t(4096);
    }();
    return page;
}

// Gives the kernel advice on the whole units (a power of two) that lie
// inside a block.
void adviseWhole(void* block, size_t size, uintptr_t unit, int advice) {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + unit - 1) & ~(unit - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(unit - 1);
    if (block && to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

// Asks the kernel to back a block from malloc with transparent huge pages
// where it holds whole ones. Only advice; before the block is first touched.
void adviseHugePages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
    adviseWhole(block, size, kHugePage, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// Faults in the pages a block from malloc holds whole, in one call: a block
// of some kilobytes is about to be written from end to end (a row buffer,
// a small picture), and a fault per fresh page costs many times what the
// kernel's own loop does (on virtual machines most of all). Pages that are
// in memory already cost the walk only. Only advice.
void populate(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
    adviseWhole(block, size, pageSize(), MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

// Under the address sanitizer picture-sized blocks come from its own
// allocator, whose guard zones, quarantine and leak checks then cover the
// pictures the tests make, unless KAXON5_MAP_BLOCKS is set: blocks of at
// least that many bytes are mapped (1: all of them, the memory test's way
// to the mapping). The fuzz harness maps only pictures of tens of
// megabytes, whose shadow the sanitizer would otherwise write on every
// allocation and free: a cut file of a few bytes may load as a picture of
// gigabytes.
bool mapsBlocks(size_t size) {
#ifdef KX_ASAN
    const char* from = getenv("KAXON5_MAP_BLOCKS");
    return from && size >= strtoull(from, nullptr, 10);
#else
    (void)size;
    return true;
#endif
}

// Back to where the block came from.
void release(void* block) {
    Mapping m;
    if (findMapping(block, &m, true)) unmapBlock(m);
    else free(block);
}

inline bool tracing() { return __kxlib_log_global && __kxlib_log_global->Level >= 9; }
}  // namespace

void* AllocVec(size_t size, uint32_t flags) {
    void* block = nullptr;
    if (size >= kMapFrom && mapsBlocks(size)) block = mapBlock(size);  // zeroed, as every fresh mapping
    if (!block && size > 0) {
        block = (flags & MEMF_CLEAR) ? calloc(1, size) : malloc(size);
        if (size >= kMapFrom) adviseHugePages(block, size);
        else if (size >= kPopulateFrom) populate(block, size);
    }
    if (tracing())
        __kxlib_log_global->Log(9, "%-16s: $%016llx (S: %08ld, F: $%08lx)\n", "AllocVec",
                                (unsigned long long)(uintptr_t)block, (long)size, (unsigned long)flags);
    return block;
}

void* ReAllocVec(void* block, size_t size, uint32_t flags) {
    if (!block) return AllocVec(size, flags);
    if (size == 0) {
        if (tracing())
            __kxlib_log_global->Log(9, "%-16s: $%016llx (S: %08ld)\n", "ReAllocVec", (unsigned long long)(uintptr_t)block, (long)size);
        release(block);
        return nullptr;
    }
    // The old address is only printed; format it before the block can move.
    char oldText[24];
    snprintf(oldText, sizeof(oldText), "%016llx", (unsigned long long)(uintptr_t)block);
    void* grown = nullptr;
    Mapping old;
    if (findMapping(block, &old, false)) {
        // A mapped block moves into a new block (mapped again when large
        // enough); on failure it stays as it was.
        grown = size >= kMapFrom && mapsBlocks(size) ? mapBlock(size) : nullptr;
        if (!grown) {
            grown = malloc(size);
            if (size >= kMapFrom) adviseHugePages(grown, size);
        }
        if (grown) {
            memcpy(grown, block, old.Size < size ? old.Size : size);
            release(block);
        }
    } else {
        grown = realloc(block, size);
    }
    if (tracing())
        __kxlib_log_global->Log(9, "%-16s: $%s (S: ????????, F: $%08lx) => $%016llx (S: %08ld)\n", "ReAllocVec", oldText,
                                (unsigned long)flags, (unsigned long long)(uintptr_t)grown, (long)size);
    return grown;
}

void FreeVec(void* block) {
    if (tracing()) {
        if (block)
            __kxlib_log_global->Log(9, "%-16s: $%016llx\n", "FreeVec", (unsigned long long)(uintptr_t)block);
        else
            __kxlib_log_global->Log(9, "%-16s: NULL\n", "FreeVec");
    }
    release(block);
}

void* AllocVecNamed(size_t size, uint32_t flags, size_t extra, const char* tag) {
    if (tracing()) __kxlib_log_global->Log(9, "%-16s: %04ld + %04ld\n", tag ? tag : "", (long)size, (long)extra);
    // Sizes come from codec libraries reading files: a sum that wraps
    // would hand back a tiny block for a huge request.
    if (size > SIZE_MAX - extra) return AllocVec(0, flags);
    return AllocVec(size ? size + extra : 0, flags);
}

void* ReAllocVecNamed(void* block, size_t size, uint32_t flags, size_t extra, const char* tag) {
    if (tracing()) __kxlib_log_global->Log(9, "%-16s: %04ld + %04ld\n", tag ? tag : "", (long)size, (long)extra);
    if (size > SIZE_MAX - extra) return nullptr;  // the old block stays, as after a failed resize
    return ReAllocVec(block, size ? size + extra : 0, flags);
}

void FreeVecNamed(void* block, const char* tag) {
    if (tracing()) __kxlib_log_global->Log(9, "%-16s:\n", tag ? tag : "");
    FreeVec(block);
}

void ReleaseVecPart(void* block, size_t from, size_t to) {
    if (!block || to <= from) return;
    adviseWhole(static_cast<uint8_t*>(block) + from, to - from, pageSize(), MADV_DONTNEED);
}

void CopyMem(const void* source, void* destination, size_t length) {
    if (length) memmove(destination, source, length);
}

void CopyMemQuick(const void* source, void* destination, size_t length) { CopyMem(source, destination, length); }

char* AllocTextCopy(const char* text, size_t length) {
    auto* copy = static_cast<char*>(AllocVec(length + 1, MEMF_ANY));
    if (!copy) return nullptr;
    if (length) memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

char* AllocTextCopy(const char* text) { return text ? AllocTextCopy(text, strlen(text)) : nullptr; }

namespace {

constexpr uint64_t kLeastSetLimit = uint64_t(1) << 20;  // 1 MiB
constexpr uint64_t kMostSetLimit = uint64_t(1) << 32;   // 4 GiB, held as the largest BufferSize
// Counts beyond this read as it: far beyond any 32-bit size, and no shift
// of it overflows.
constexpr uint64_t kCountCeiling = uint64_t(1) << 40;

uint32_t asBufferSize(uint64_t bytes) { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes); }

// A byte count, 0 included: digits with an optional K, M or G (binary
// units), blanks around; beyond 1 TiB it reads as 1 TiB.
bool readByteCount(const char* text, uint64_t* bytes) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= kCountCeiling) v = v * 10 + uint64_t(*p - '0');
    unsigned shift = 0;
    switch (*p) {
    case 'k': case 'K': shift = 10; ++p; break;
    case 'm': case 'M': shift = 20; ++p; break;
    case 'g': case 'G': shift = 30; ++p; break;
    default: break;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) return false;
    *bytes = v >= (kCountCeiling >> shift) ? kCountCeiling : v << shift;
    return true;
}

// What KAXON5_MAX_BUFFER says: a value below 1 MiB counts as 1 MiB, one
// above 4 GiB as 4 GiB; text that is no byte count, and 0, set nothing.
enum class EnvReading { Unset, AsWritten, Raised, Lowered, NoCount, Zero };
struct EnvLimit {
    EnvReading How = EnvReading::Unset;
    uint32_t Limit = 0;  // 0 when the variable sets none
    const char* Text = nullptr;
};

EnvLimit readEnvironment() {
    EnvLimit e;
    e.Text = getenv(KAXON5_MAX_BUFFER_ENV);
    // Set but empty (or blank) counts as unset, as "VAR= program" means.
    if (!e.Text || !e.Text[strspn(e.Text, " \t")]) return e;
    uint64_t bytes = 0;
    if (!readByteCount(e.Text, &bytes)) {
        e.How = EnvReading::NoCount;
    } else if (bytes == 0) {
        e.How = EnvReading::Zero;
    } else {
        e.How = bytes < kLeastSetLimit ? EnvReading::Raised : bytes > kMostSetLimit ? EnvReading::Lowered : EnvReading::AsWritten;
        e.Limit = asBufferSize(bytes < kLeastSetLimit ? kLeastSetLimit : bytes > kMostSetLimit ? kMostSetLimit : bytes);
    }
    return e;
}

// The environment's limit, or 0 when the variable sets none.
uint32_t environmentLimit() { return readEnvironment().Limit; }

uint32_t limitFromEnvironment() {
    const uint32_t limit = environmentLimit();
    return limit ? limit : KXSUP_DEFAULT_SIZE_LIMIT;
}

// Read once, at first use, on whichever thread gets there first.
std::atomic<uint32_t>& sizeLimit() {
    static std::atomic<uint32_t> limit{limitFromEnvironment()};
    return limit;
}

// The largest byte count the limit refused since it was last taken.
std::atomic<uint64_t> gLimitRefused{0};

// The variable's value as a note shows it: without the blanks around, on
// one line, not too long.
std::string shownValue(const char* text) {
    std::string value(text + strspn(text, " \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    std::string shown;
    for (size_t i = 0; i < value.size() && shown.size() < 40; ++i) shown += (unsigned char)value[i] < ' ' ? '?' : value[i];
    if (value.size() > shown.size()) shown += "...";
    return shown;
}

}  // namespace

void KXSUP_SetSizeLimit(uint32_t limit) { sizeLimit().store(limit ? limit : 1); }

void KXSUP_RaiseSizeLimit(uint64_t bytes) {
    const uint32_t wanted = asBufferSize(bytes);
    uint32_t now = sizeLimit().load();
    while (wanted > now && !sizeLimit().compare_exchange_weak(now, wanted)) {
    }
}

bool KXSUP_SetSizeLimitSetting(uint64_t bytes) {
    if (environmentLimit()) return false;
    if (bytes >= kLeastSetLimit) sizeLimit().store(asBufferSize(bytes));
    return true;
}

uint32_t KXSUP_GetSizeLimit() { return sizeLimit().load(); }

void KXSUP_ResetSizeLimit() { sizeLimit().store(limitFromEnvironment()); }

bool KXSUP_ParseByteCount(const char* text, uint64_t* bytes) {
    uint64_t v = 0;
    if (!bytes || !readByteCount(text, &v) || v == 0) return false;
    *bytes = v;
    return true;
}

std::string KXSUP_SizeText(uint64_t bytes) {
    // The largest BufferSize is what a limit of 4 GiB is held as.
    if (bytes == 0xFFFFFFFFu) bytes = kMostSetLimit;
    static const struct {
        unsigned shift;
        const char* unit;
    } units[] = {{30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
    for (const auto& u : units)
        if (bytes && bytes % (uint64_t(1) << u.shift) == 0) return std::to_string(bytes >> u.shift) + u.unit;
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string KXSUP_SizeLimitNote() {
    const EnvLimit e = readEnvironment();
    if (e.How == EnvReading::Unset || e.How == EnvReading::AsWritten) return std::string();
    std::string note = std::string(KAXON5_MAX_BUFFER_ENV "=") + shownValue(e.Text);
    switch (e.How) {
    case EnvReading::Raised: return note + " is below 1 MiB: the size limit is 1 MiB.";
    case EnvReading::Lowered: return note + " is above 4 GiB: the size limit is 4 GiB.";
    case EnvReading::NoCount: note += " is not a byte count (bytes, or a number with K, M or G)"; break;
    default: note += " is not a size from 1 MiB to 4 GiB"; break;
    }
    return note + " and is ignored: the size limit is " + KXSUP_SizeText(KXSUP_GetSizeLimit()) + ".";
}

uint64_t KXSUP_TakeLimitRefusal() { return gLimitRefused.exchange(0); }

std::string KXSUP_LimitRefusalNote(const std::string& where) {
    const uint64_t refused = KXSUP_TakeLimitRefusal();
    if (!refused) return std::string();
    const uint32_t limit = KXSUP_GetSizeLimit();
    std::string note = "The size limit of " + KXSUP_SizeText(limit) + " refused a buffer of " + KXSUP_SizeText(refused);
    const uint32_t fromEnvironment = environmentLimit();
    if (fromEnvironment && fromEnvironment == limit)
        return note + "; " KAXON5_MAX_BUFFER_ENV " sets it (1 MiB to 4 GiB).";
    return note + "; MAX_BUFFER_MB sets it (1 to 4096 MiB)" + (where.empty() ? "" : ", in " + where) + ".";
}

uint32_t KXSUP_CheckSize(uint32_t* out, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    if (out) *out = 0;
    // Each partial product stays below 2^32 before the next factor, so the
    // 128-bit products never overflow.
    unsigned __int128 p = (unsigned __int128)a * b;
    if (p <= 0xFFFFFFFFu) p *= c;
    if (p <= 0xFFFFFFFFu) p *= d;
    if (p > 0xFFFFFFFFu) return KXERR_FILEREQUIREMENTS;
    if (p > KXSUP_GetSizeLimit()) {
        uint64_t was = gLimitRefused.load();
        while ((uint64_t)p > was && !gLimitRefused.compare_exchange_weak(was, (uint64_t)p)) {
        }
        return KXERR_NOMEMORY;
    }
    if (out) *out = (uint32_t)p;
    return KXERR_NONE;
}

bool KXSUP_CheckedSize(uint32_t* out, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return KXSUP_CheckSize(out, a, b, c, d) == KXERR_NONE;
}
