// testfiles: the small helpers the tests share: a scratch directory, a
// whole file read or written at once, an independent program on PATH,
// many commands run in one shell and many exiftool commands in one start,
// the entries of a directory and a save's leftovers, a chunky picture
// record of a given depth, the global log's allocation trace, and the
// process's memory figures for the tests that bound a load's memory.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct KX_GfxBuffer;

// mkdtemp on a template ending in "XXXXXX"; the new directory without a
// trailing "/" (a test failure and "" when it cannot be made). It and all
// it holds are removed when the test program ends.
std::string KXT_NewTempDir(const std::string& pathTemplate);

// A new folder in parent (made at once, nested folders of at most 100
// characters each) whose path, without a trailing "/", holds length
// characters (length + 1 where one more would be a lone "/"): for the
// roads that kept paths and lines in fields of a fixed size. Removed as
// KXT_NewTempDir's folders are; "" and a test failure when it cannot be made.
std::string KXT_LongFolder(const std::string& parent, size_t length);

// The whole file; empty when it cannot be read.
std::string KXT_ReadFile(const std::string& path);
std::vector<uint8_t> KXT_ReadBytes(const std::string& path);

// Writes the file anew; false when it cannot be opened or written.
bool KXT_WriteFile(const std::string& path, const std::string& bytes);
bool KXT_WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Byte tables of hand-built files: a value appended little- or big-endian,
// or a text without its terminating zero.
inline void KXT_PutLe16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void KXT_PutLe32(std::vector<uint8_t>& b, uint32_t v) {
    KXT_PutLe16(b, v & 0xFFFF);
    KXT_PutLe16(b, v >> 16);
}
inline void KXT_PutBe16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
inline void KXT_PutBe32(std::vector<uint8_t>& b, uint32_t v) {
    KXT_PutBe16(b, v >> 16);
    KXT_PutBe16(b, v & 0xFFFF);
}
inline void KXT_PutText(std::vector<uint8_t>& b, const char* s) {
    while (*s) b.push_back((uint8_t)*s++);
}

// Bytes appended, and byte tables joined in one table of their whole size.
// GCC 12 at -O3 takes insert() at the end of a vector whose length it knows
// (a header of fixed size) for a copy past that end, and resize() by an
// unknown length for a fill of any length: false alarms that fail a release
// build with -Werror. insert() into room made first (growing as a vector
// grows), and copies into a vector of the whole size, give it none. The
// bytes appended must not lie in b.
inline void KXT_PutBytes(std::vector<uint8_t>& b, std::span<const uint8_t> bytes) {
    if (b.capacity() - b.size() < bytes.size()) b.reserve(std::max(2 * b.capacity(), b.size() + bytes.size()));
    b.insert(b.end(), bytes.begin(), bytes.end());
}
inline void KXT_PutBytes(std::vector<uint8_t>& b, const std::string& text) {
    KXT_PutBytes(b, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
inline std::vector<uint8_t> KXT_Joined(std::initializer_list<std::span<const uint8_t>> parts) {
    size_t n = 0;
    for (const auto& p : parts) n += p.size();
    std::vector<uint8_t> out(n);
    auto at = out.begin();
    for (const auto& p : parts) at = std::copy(p.begin(), p.end(), at);
    return out;
}

// The program is on PATH (asked once a name per process).
bool KXT_HaveTool(const char* name);
// Every program of the list is on PATH; else the failure names each one
// missing. A check against an outside program fails without it, never
// skips (./test.sh installs them all, tools/deps.sh):
//   ASSERT_TRUE(KXT_HaveTools({"convert", "exiftool"}));
::testing::AssertionResult KXT_HaveTools(std::initializer_list<const char*> names);

// Other programs (netpbm, ImageMagick, exiftool, Python, ...) run in one
// locale whatever the caller's: under Turkish case rules ImageMagick's
// "-profile" embeds nothing, and translated messages are no text to
// compare with. Their environment is this process's as it is
// at the call, each locale variable (LANG, LANGUAGE, LC_*) left out and
// LC_ALL=C.UTF-8 put in ("NAME=value" each). Our own programs and the
// library's converters keep the caller's locale: what they do in it is
// ours to test.
std::vector<std::string> KXT_OtherProgramsEnvironment();

// system() for commands of other programs: "/bin/sh -c command" in that
// environment; system()'s status, -1 when no shell started.
int KXT_System(const std::string& command);

// What a command of other programs writes on its standard output (its
// errors too where it sends them there), run as KXT_System runs it.
std::string KXT_Output(const std::string& command);

// Runs the shell commands one after another in a single shell, where a
// system() each would start a shell and the program for every one; what
// they write goes nowhere unless they redirect it. Each one's exit status
// in order, -1 for one that did not run. They run as KXT_System runs one.
std::vector<int> KXT_RunEach(const std::vector<std::string>& commands);

// The first count whole numbers printed one after another (blanks and line
// feeds between them), each a status; -1 for those missing.
std::vector<int> KXT_Statuses(const std::string& printed, size_t count);

// exiftool started once for many commands, each its arguments as for the
// shell (a start runs perl, which costs more than reading a small file):
// what each one printed (its output, then its errors) and its exit status,
// -1 for one that did not run; as if each had run alone.
struct KXT_ExiftoolRun {
    std::string out;
    int status = -1;
};
std::vector<KXT_ExiftoolRun> KXT_ExiftoolRuns(const std::vector<std::string>& commands);
// exiftool's "-s" lines ("Name : value", with -G1 "[Group] Name : value")
// as "Name" or "Group:Name" -> its values, in the order printed.
std::map<std::string, std::vector<std::string>> KXT_ExiftoolTags(const std::string& out);

// An RGB colour profile of the given gamma with sRGB's primaries and white
// point, made by the core (Little CMS); empty after a test failure.
std::vector<uint8_t> KXT_GammaProfile(double gamma);

// The process's processors in all and the first of them alone in one, for
// a run held to a single thread; false when the set cannot be read.
bool KXT_OneProcessor(cpu_set_t* all, cpu_set_t* one);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM", "VmPeak", ...),
// -1 when it is not there.
long KXT_StatusKb(const char* field);
// Sets the resident peak (VmHWM) back to the present resident size, so
// that it measures what comes after; false where the kernel refuses.
bool KXT_ResetPeak();
// How far the resident set rose during run over its size before it, in
// KiB; -1 where the peak cannot be reset.
template <class F>
long KXT_PeakGrowthKb(F&& run)
{
    if (!KXT_ResetPeak()) return -1;
    const long before = KXT_StatusKb("VmRSS");
    run();
    const long peak = KXT_StatusKb("VmHWM");
    return before >= 0 && peak >= 0 ? peak - before : -1;
}
// work run in a child process: its result (the child's exit status, 0 to
// 255) and how far the child's resident set rose during it over the size
// it had from its parent (-1 where that cannot be told, code -1 where the
// child did not end normally).
struct KXT_ChildRun {
    int code = -1;
    long growthKb = -1;
};
KXT_ChildRun KXT_RunInChild(const std::function<int()>& work);

// Entries in a directory, "." and ".." not counted; -1 when it cannot be read.
int KXT_CountEntries(const std::string& dir);

// The path names something that exists.
bool KXT_Exists(const std::string& path);

// Entries beside path whose names begin with its name and go on: the
// temporary siblings a safe save leaves when it does not clean up.
int KXT_CountLeftovers(const std::string& path);

// A picture record that frees itself (KXSUP_FreeGfxBuffer) when it goes.
struct KXT_BufferDeleter {
    void operator()(KX_GfxBuffer* b) const;
};
using KXT_Buffer = std::unique_ptr<KX_GfxBuffer, KXT_BufferDeleter>;

// A cleared chunky record (ONEPLANE, view mode 0) of the given depth: one
// byte a pixel up to 8 bits, else depth bits; null after a test failure
// when it cannot be allocated.
KX_GfxBuffer* KXT_NewChunkyBuffer(uint32_t version, uint32_t width, uint32_t height, uint32_t depth);

// Every alpha kind with the combined ones whose AlphaData the core's rule
// decides (the index bit with a map or table bit, two maps, a map with a
// table).
extern const uint32_t KXT_AlphaKinds[10];
// Sets AlphaType to kind (raising the record to version 3) and AlphaData to
// what the core's rule says it holds: the index for a key, else a new block
// of pattern bytes for a map or table.
void KXT_AttachAlpha(KX_GfxBuffer* b, uint32_t kind, uint32_t index, uint32_t seed);

class KXLog;

// Installs a fresh global log at the given level, written into a new
// scratch $TMPDIR; lines() removes it again and returns what was logged
// after the header and level marker (the trace of AllocVec and FreeVec at
// level 9).
struct KXT_TraceLog {
    KXLog* log;
    explicit KXT_TraceLog(uint32_t level);
    std::string lines();
};
