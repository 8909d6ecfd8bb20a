// testfiles: see the header.
#include "testfiles.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "core/colour.h"
#include "core/kxlib.h"
#include "core/libstate.h"

extern char** environ;

std::string KXT_NewTempDir(const std::string& pathTemplate)
{
    std::vector<char> t(pathTemplate.begin(), pathTemplate.end());
    t.push_back(0);
    if (!mkdtemp(t.data())) {
        ADD_FAILURE() << "cannot make a directory from " << pathTemplate;
        return "";
    }
    // Removed when the test program ends, by the process that made it: a
    // forked child that exits must not take its parent's files.
    static std::mutex lock;
    // A heap list that is never freed stays valid however exit orders this atexit handler and the
    // static destructors.
    static std::vector<std::string>* made = nullptr;
    static pid_t maker = 0;
    std::lock_guard<std::mutex> hold(lock);
    if (!made) {
        made = new std::vector<std::string>;
        maker = getpid();
        // Registered only on the first call; the lambda captures nothing, so it converts to the
        // function pointer atexit takes.
        atexit([] {
            if (getpid() != maker) return;
            std::error_code ignored;
            // The error_code overload does not throw; directories that cannot be removed are left.
            for (const std::string& dir : *made) std::filesystem::remove_all(dir, ignored);
        });
    }
    made->push_back(t.data());
    return t.data();
}

// In blocks: the tests are built without optimisation, where a stream
// iterator costs a call or more a byte.
template <class Bytes>
static Bytes ReadAll(const std::string& path)
{
    Bytes out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        // 64 KB on the stack; the element type is char or uint8_t, after the container.
        typename Bytes::value_type block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof(block), f)) > 0) out.insert(out.end(), block, block + n);
        fclose(f);
    }
    return out;
}

// Builds a path at least length characters long under a fresh temporary directory, from components
// of up to 100 'l's. From a 20-character directory with length 250: 20+101 = 121, 121+101 = 222,
// then 28 left gives "/" and 27 'l's, 250 exactly. When one character is left, "/l" overshoots by
// one.
std::string KXT_LongFolder(const std::string& parent, size_t length)
{
    std::string path = KXT_NewTempDir(parent + "/kxlong-XXXXXX");
    if (path.empty()) return "";
    while (path.size() < length) {
        const size_t left = length - path.size();
        path += "/" + std::string(std::min<size_t>(100, left > 1 ? left - 1 : 1), 'l');
    }
    std::error_code error;
    // Creates every level of the path in one call.
    std::filesystem::create_directories(path, error);
    if (error) {
        ADD_FAILURE() << "cannot make " << path << ": " << error.message();
        return "";
    }
    return path;
}

std::string KXT_ReadFile(const std::string& path) { return ReadAll<std::string>(path); }

std::vector<uint8_t> KXT_ReadBytes(const std::string& path) { return ReadAll<std::vector<uint8_t>>(path); }

// Creates or truncates the file; the stream state after close() reports a failure to open, write
// or flush.
static bool WriteAll(const std::string& path, const void* bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    return static_cast<bool>(out);
}

bool KXT_WriteFile(const std::string& path, const std::string& bytes) { return WriteAll(path, bytes.data(), bytes.size()); }

bool KXT_WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteAll(path, bytes.data(), bytes.size());
}

// The map and lock are shared by all threads. Each name is checked once with the shell's command
// -v, and a wait status of 0 means the shell exited with 0, so the program was found.
bool KXT_HaveTool(const char* name)
{
    // Asked once a program per process: the tests probe their tools in
    // every case, and each probe would start a shell.
    static std::mutex lock;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> hold(lock);
    auto it = known.find(name);
    if (it == known.end()) {
        const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
        it = known.emplace(name, KXT_System(cmd) == 0).first;
    }
    return it->second;
}

::testing::AssertionResult KXT_HaveTools(std::initializer_list<const char*> names)
{
    std::string missing;
    for (const char* name : names)
        if (!KXT_HaveTool(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "programs missing: " << missing << " (./test.sh installs them: tools/deps.sh)";
}

// Copies this process's environment minus LANG, LANGUAGE and every LC_ variable, then adds
// LC_ALL=C.UTF-8, so programs run from the tests print untranslated text.
std::vector<std::string> KXT_OtherProgramsEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' is taken whole as its name.
        const std::string name = entry.substr(0, entry.find('='));
        // LANGUAGE goes too: it translates a program's messages in any
        // locale but "C", C.UTF-8 included.
        if (name == "LANG" || name == "LANGUAGE" || name.compare(0, 3, "LC_") == 0) continue;
        env.push_back(entry);
    }
    env.push_back("LC_ALL=C.UTF-8");
    return env;
}

// /bin/sh with the arguments in the other programs' environment; what it
// writes on its standard output into *output where given. Its wait status,
// -1 when it did not start.
static int Shell(const std::vector<std::string>& args, std::string* output)
{
    // The strings stay in env until the spawn, since envp points into them.
    std::vector<std::string> env = KXT_OtherProgramsEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "sh";
    std::vector<char*> argv = {sh.data()};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    // Both pipe ends are close-on-exec; the dup2 onto descriptor 1 clears that flag on the copy,
    // so the shell keeps only its standard output on the pipe.
    if (output && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The parent must drop its write end, or read would never see end of file.
        close(fds[1]);
        char block[4096];
        // Reads until end of file; EINTR retries, and any other error stops the reading. When the
        // spawn failed nothing is read.
        for (ssize_t n; started && (n = read(fds[0], block, sizeof(block))) != 0;) {
            if (n > 0)
                output->append(block, (size_t)n);
            else if (errno != EINTR)
                break;
        }
        close(fds[0]);
    }
    if (!started) return -1;
    int status = -1;
    // Retried on EINTR; the full wait status is returned, not the exit code.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// The wait status is 0 only when the shell exited normally with 0.
int KXT_System(const std::string& command) { return Shell({"-c", command}, nullptr); }

// The status is dropped; only the standard output is returned.
std::string KXT_Output(const std::string& command)
{
    std::string out;
    Shell({"-c", command}, &out);
    return out;
}

// Runs the script in one shell from a file (a long script passes no
// argument's length limit); what it writes on its standard output.
static std::string ShellOutput(const std::string& script)
{
    // The process id and an atomic counter give each script its own file, even from several
    // threads at once.
    static std::atomic<unsigned> scripts{0};
    const std::string path = std::string(KX_GetProcessTempDir()) + "kxt_sh_" + std::to_string(getpid()) + "_" +
                             std::to_string(scripts++) + ".sh";
    if (!KXT_WriteFile(path, script)) {
        ADD_FAILURE() << "cannot write " << path;
        return "";
    }
    std::string out;
    Shell({path}, &out);
    remove(path.c_str());
    return out;
}

// Parses up to count whitespace-separated integers; slots with no number stay -1. "0\n1\n" with
// count 3 gives {0, 1, -1}. strtol skips the newlines in front of each number.
std::vector<int> KXT_Statuses(const std::string& printed, size_t count)
{
    std::vector<int> status(count, -1);
    const char* at = printed.c_str();
    for (size_t i = 0; i < count; ++i) {
        char* end = nullptr;
        const long v = strtol(at, &end, 10);
        if (end == at) break;
        status[i] = (int)v;
        at = end;
    }
    return status;
}

std::vector<int> KXT_RunEach(const std::vector<std::string>& commands)
{
    if (commands.empty()) return {};
    // Each status goes to descriptor 3, our pipe, so that the commands' own
    // output cannot be taken for one.
    std::string script = "exec 3>&1 >/dev/null 2>&1\n";
    // $? is the status of the command just run. A command that ends the shell stops the list, and
    // the statuses left stay -1.
    for (const std::string& c : commands) script += c + "\necho $? >&3\n";
    return KXT_Statuses(ShellOutput(script), commands.size());
}

// Turns lines "Key : value" into a map, with the key trimmed of trailing spaces. "[EXIF]   Artist
// : x" gives "EXIF:Artist" with value "x". Repeated keys keep their values in order, and lines
// without " : " are skipped.
std::map<std::string, std::vector<std::string>> KXT_ExiftoolTags(const std::string& out)
{
    std::map<std::string, std::vector<std::string>> tags;
    for (size_t at = 0; at < out.size();) {
        // A last line without a newline ends at the end of the text.
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
        const size_t close = key.find(']');
        if (!key.empty() && key[0] == '[' && close != std::string::npos) {
            const size_t name = key.find_first_not_of(' ', close + 1);
            if (name == std::string::npos) continue;
            key = key.substr(1, close - 1) + ":" + key.substr(name);
        }
        tags[key].push_back(line.substr(colon + 3));
    }
    return tags;
}

std::vector<KXT_ExiftoolRun> KXT_ExiftoolRuns(const std::vector<std::string>& commands)
{
    // -execute separates the commands; -echo3 and -echo4 mark where each
    // one's output and errors end, with its status.
    std::vector<KXT_ExiftoolRun> runs(commands.size());
    if (commands.empty()) return runs;
    const std::string mark = "@@kxt-exiftool-status ";
    std::string line = "exiftool";
    for (size_t i = 0; i < commands.size(); ++i)
        line += (i ? " -execute " : " ") + commands[i] + " -echo3 '" + mark + "${status}' -echo4 '" + mark + "${status}'";
    const std::string errors = std::string(KX_GetProcessTempDir()) + "kxt_exiftool_" + std::to_string(getpid()) + ".err";
    // Errors go to a file of their own, so each stream can be split by its marks.
    const std::string out = ShellOutput(line + " 2> " + errors + "\n");
    // A mark line closes run k with its status; every other line adds to run k's text. Lines after
    // the last expected mark are dropped.
    auto split = [&](const std::string& text) {
        size_t k = 0;
        for (size_t at = 0; at < text.size() && k < runs.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string piece = text.substr(at, end - at);
            at = end;
            if (piece.compare(0, mark.size(), mark) == 0)
                runs[k++].status = atoi(piece.c_str() + mark.size());
            else
                runs[k].out += piece;
        }
    };
    split(out);
    // Each run's errors are added after its output.
    split(KXT_ReadFile(errors));
    remove(errors.c_str());
    return runs;
}

// Returns the last /proc/self/status line with the field, in kB, or -1. "VmRSS" and "VmRSS:" both
// match "VmRSS:   1234 kB", giving 1234; strtol stops at " kB".
long KXT_StatusKb(const char* field)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    size_t n = strlen(field);
    if (n && field[n - 1] == ':') --n;
    while (fgets(line, sizeof(line), f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, nullptr, 10);
    fclose(f);
    return kb;
}

bool KXT_ResetPeak()
{
    // Writing "5" to clear_refs resets the process's peak resident set; false where the kernel
    // refuses.
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, "5", 1) == 1;
    return close(fd) == 0 && ok;
}

// Runs work in a forked child. The child sends its peak resident growth in kB over a pipe and
// exits with the low 8 bits of work's result. r keeps its defaults when the pipe or fork fails, or
// when the child does not exit normally.
KXT_ChildRun KXT_RunInChild(const std::function<int()>& work)
{
    KXT_ChildRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    // Flushed before fork, so buffered output is not written twice by parent and child.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        close(fds[0]);
        // The child's resident set starts as its parent's, and so does its
        // peak (the kernel sets a new process's peak to its size); the
        // reset only makes sure of it where the kernel allows one.
        KXT_ResetPeak();
        const long before = KXT_StatusKb("VmRSS");
        const int code = work();
        const long peak = KXT_StatusKb("VmHWM");
        const long growth = before >= 0 && peak >= 0 ? peak - before : -1;
        // _exit skips the atexit handlers and static destructors, so the child touches none of the
        // parent's files or objects; 255 marks a failed report.
        if (write(fds[1], &growth, sizeof(growth)) != (ssize_t)sizeof(growth)) _exit(255);
        _exit(code & 0xFF);
    }
    close(fds[1]);
    long growth = -1;
    // The growth is read before waitpid; an 8-byte write fits in the pipe buffer, so the child
    // does not block.
    if (read(fds[0], &growth, sizeof(growth)) == (ssize_t)sizeof(growth)) r.growthKb = growth;
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
}

// Fills all with this thread's current affinity and one with its lowest-numbered processor; false
// when the affinity cannot be read or holds none.
bool KXT_OneProcessor(cpu_set_t* all, cpu_set_t* one)
{
    CPU_ZERO(one);
    if (sched_getaffinity(0, sizeof(cpu_set_t), all) != 0) return false;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, all)) {
            CPU_SET(c, one);
            return true;
        }
    return false;
}

int KXT_CountEntries(const std::string& dir)
{
    std::error_code ec;
    int n = 0;
    // directory_iterator lists neither "." nor ".."; any error gives -1.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) n++;
    return ec ? -1 : n;
}

bool KXT_Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Counts names in the file's directory that start with its name and are longer, such as
// "a.png.tmp1" for "a.png"; the file itself is not counted.
int KXT_CountLeftovers(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string base = p.filename().string();
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > base.size() && name.compare(0, base.size(), base) == 0) n++;
    }
    return n;
}

void KXT_BufferDeleter::operator()(KX_GfxBuffer* b) const { KXSUP_FreeGfxBuffer(b); }

// Returns a cleared chunky buffer; depths up to 8 take one byte a pixel. A 3x2 picture of depth 24
// takes 18 bytes. The return is nullptr when allocation fails.
KX_GfxBuffer* KXT_NewChunkyBuffer(uint32_t version, uint32_t width, uint32_t height, uint32_t depth)
{
    const uint32_t pixelBits = depth <= 8 ? 8 : depth;
    const uint32_t bytes = width * height * pixelBits / 8;
    KX_GfxBuffer* b = nullptr;
    EXPECT_EQ(KXSUP_AllocGfxBuffer(&b, version, bytes, MEMF_CLEAR), KXERR_NONE);
    if (!b) return nullptr;
    b->Type = ONEPLANE;
    b->Width = width;
    b->Height = height;
    b->ColorDepth = depth;
    b->PixelBits = pixelBits;
    b->BufferSize = bytes;
    b->ViewMode = 0;
    return b;
}

// No alpha, the four single kinds, and five combined kinds.
const uint32_t KXT_AlphaKinds[10] = {
    0,
    KXALPHA_SINGLECOLOR,
    KXALPHA_CHANNEL8,
    KXALPHA_MULTICOLOR,
    KXALPHA_CHANNEL16,
    KXALPHA_SINGLECOLOR | KXALPHA_CHANNEL8,
    KXALPHA_SINGLECOLOR | KXALPHA_CHANNEL16,
    KXALPHA_SINGLECOLOR | KXALPHA_MULTICOLOR,
    KXALPHA_CHANNEL8 | KXALPHA_CHANNEL16,
    KXALPHA_CHANNEL8 | KXALPHA_MULTICOLOR,
};

// Kind 0 leaves the buffer untouched. Otherwise the version is raised to 3, and KXSUP_AlphaHolds
// decides what a combined type stores. A single colour takes index; a map or table gets
// pseudo-random bytes that are the same for the same seed. A 4x3 16-bit map gets 24 bytes.
void KXT_AttachAlpha(KX_GfxBuffer* b, uint32_t kind, uint32_t index, uint32_t seed)
{
    if (!kind) return;
    if (b->Version < 3) KXSUP_SetGfxBufferVersion(b, 3);
    b->AlphaType = kind;
    size_t bytes = 0;
    switch (KXSUP_AlphaHolds(b)) {
    case KXALPHA_SINGLECOLOR: KXSUP_SetAlphaIndex(b, index); break;
    case KXALPHA_CHANNEL16: bytes = size_t(b->Width) * b->Height * 2; break;
    case KXALPHA_CHANNEL8: bytes = size_t(b->Width) * b->Height; break;
    case KXALPHA_MULTICOLOR: bytes = 256; break;
    }
    if (!bytes) return;
    auto* a = static_cast<uint8_t*>(AllocVec(bytes, MEMF_ANY));
    for (size_t i = 0; i < bytes; ++i) {
        // A linear congruential step; each byte comes from bits 16 to 23, since the low bits of
        // such a step repeat quickly.
        seed = seed * 1103515245u + 12345u;
        a[i] = static_cast<uint8_t>(seed >> 16);
    }
    b->AlphaData = a;
}

// TMPDIR points at a fresh directory, and the library's temporary directory is refreshed before
// the log is made, so the log file lands there. The log then becomes the library's global log.
KXT_TraceLog::KXT_TraceLog(uint32_t level)
{
    setenv("TMPDIR", KXT_NewTempDir("/tmp/kxtrace-XXXXXX").c_str(), 1);
    KX_RefreshProcessTempDir();
    log = new KXLog;
    log->SetLevel(level);
    __kxlib_log_global = log;
}

std::string KXT_TraceLog::lines()
{
    // Detached first, so nothing writes to the log while it is closed and deleted.
    __kxlib_log_global = nullptr;
    log->Close();
    std::string text = KXT_ReadFile(log->GetPath());
    delete log;
    // Drops the header up to its closing " ***" line and the stop line after the text.
    size_t start = text.find(" ***\n");
    text = text.substr(start + 5);
    return text.substr(0, text.rfind("*** Logging stopped ***\n"));
}

std::vector<uint8_t> KXT_GammaProfile(double gamma)
{
    uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(KXSUP_CreateCMSProfileGamma(256, gamma, &p, &n), KXERR_NONE);
    // The profile bytes are copied out before FreeVec releases the library's block.
    std::vector<uint8_t> v(p, p + n);
    FreeVec(p);
    return v;
}
