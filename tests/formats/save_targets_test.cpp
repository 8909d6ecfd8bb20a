// Where a save goes: writers of every road (libpng, libjpeg, OpenJPEG, the
// own TIFF writer, the raster frame, the IFF layer) over every kind of
// target. A regular file is replaced and keeps its permissions; a link, a
// relative chain of links and a dangling link lead the save to the file
// they name and stay links; a FIFO, a character device and a pipe named
// by /dev/fd/<n> get the bytes written into them and stay what they are; a
// file of the longest name a folder holds is replaced as any other; a
// folder is refused and left alone. Nothing half-made stays beside any of
// them. Writing that fails (a full disk, /dev/full, a pipe whose reader
// went away) is an I/O failure in every writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/kxlib.h"
#include "support/testfiles.h"

namespace {

KXClass* Lib() {
    static KXClass* lib = new KXClass();
    return lib;
}

struct Writer {
    const char* cls;
    const char* ext;
};
const Writer kWriters[] = {
    {"kxoPNG", ".png"}, {"kxoJFIF", ".jpg"}, {"kxoJPEG2000", ".jp2"}, {"kxoTIFF", ".tif"},
    {"kxoBMP", ".bmp"}, {"kxoILBM", ".iff"},
};

constexpr uint32_t kWidth = 9, kHeight = 7;

uint32_t Save(const Writer& w, const std::string& path) {
    KXT_Buffer pic(KXT_NewChunkyBuffer(1, kWidth, kHeight, 24));
    if (!pic) return KXERR_NOMEMORY;
    for (uint32_t i = 0; i < pic->BufferSize; ++i) pic->Data[i] = (uint8_t)(i * 37);
    KXObject* writer = KX_NewObject(Lib(), *KX_FindFormatReg(w.cls));
    writer->SetSaveName(path.c_str());
    writer->SetGfxBuffer(pic.get());
    const uint32_t err = writer->Save();
    delete writer;
    return err;
}

// The picture the file holds is the one saved (its size is enough here:
// the writers' own tests check the pixels).
bool LoadsBack(const Writer& w, const std::string& path) {
    KXObject* reader = KX_NewObject(Lib(), *KX_FindFormatReg(w.cls));
    reader->SetReadName(path.c_str());
    KX_GfxBuffer* b = nullptr;
    const bool ok = reader->Load() == KXERR_NONE && reader->GetGfxBuffer(&b) == KXERR_NONE && b && b->Width == kWidth &&
                    b->Height == kHeight;
    delete reader;
    return ok;
}

// Reads a FIFO as a user's pipe would, without ever holding the test up:
// opened at once (no waiting for a writer), done when the writer closes
// it, given up after 20 seconds.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : Fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        Thread = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (Fd >= 0 && std::chrono::steady_clock::now() < end) {
                pollfd p = {Fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                char block[65536];
                const ssize_t n = read(Fd, block, sizeof(block));
                if (n > 0) Bytes.append(block, (size_t)n);
                else if (n == 0 && (p.revents & POLLHUP)) break;  // the writer is done
            }
        });
    }
    ~FifoReader() { Wait(); }
    std::string Wait() {
        if (Thread.joinable()) Thread.join();
        if (Fd >= 0) close(Fd);
        Fd = -1;
        return Bytes;
    }

private:
    int Fd;
    std::string Bytes;
    std::thread Thread;
};

// A character device that discards what it is given: one of the test's
// own (/dev/null's numbers) where it may make one, so that a save that
// replaced it could never harm the machine's; else /dev/null itself.
std::string NullDevice(const std::string& dir) {
    const std::string own = dir + "/null";
    if (mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return own;
    return "/dev/null";
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(SaveTargets, EveryWriterOverEveryKindOfTarget) {
    enum class Kind { File, Link, Chain, Dangling, Fifo, Device, Folder, Pipe, LongName };
    const struct {
        const char* what;
        Kind kind;
    } rows[] = {
        {"regular file 0640", Kind::File},        {"link to a file", Kind::Link}, {"relative link chain", Kind::Chain},
        {"dangling link", Kind::Dangling},         {"FIFO", Kind::Fifo},           {"character device", Kind::Device},
        {"folder", Kind::Folder},                 {"pipe behind /dev/fd/N", Kind::Pipe}, {"name of 255 bytes", Kind::LongName},
    };
    int writers = 0;
    for (const Writer& w : kWriters) {
        if (!KX_IsBuilt(w.cls)) continue;
        ++writers;
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(w.cls) + ": " + row.what);
            const std::string dir = KXT_NewTempDir("/tmp/kx-targets-XXXXXX");
            ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
            std::string chosen = dir + "/chosen" + w.ext;
            const std::string real = dir + "/sub/real" + w.ext;
            // Where the bytes must end up (empty: nowhere but the stream).
            std::string lands = real;
            if (row.kind != Kind::Dangling && row.kind != Kind::Fifo && row.kind != Kind::Device && row.kind != Kind::Folder &&
                row.kind != Kind::Pipe) {
                ASSERT_TRUE(KXT_WriteFile(real, "old"));
                ASSERT_EQ(chmod(real.c_str(), 0640), 0);
            }
            switch (row.kind) {
                case Kind::File:
                    ASSERT_EQ(rename(real.c_str(), chosen.c_str()), 0);
                    lands = chosen;
                    break;
                case Kind::Link: ASSERT_EQ(symlink(real.c_str(), chosen.c_str()), 0); break;
                case Kind::Chain:
                    ASSERT_EQ(symlink((std::string("sub/step") + w.ext).c_str(), chosen.c_str()), 0);
                    ASSERT_EQ(symlink((std::string("real") + w.ext).c_str(), (dir + "/sub/step" + w.ext).c_str()), 0);
                    break;
                case Kind::Dangling: ASSERT_EQ(symlink((std::string("sub/real") + w.ext).c_str(), chosen.c_str()), 0); break;
                case Kind::Fifo: ASSERT_EQ(mkfifo(chosen.c_str(), 0600), 0); break;
                case Kind::Device: chosen = NullDevice(dir); break;
                case Kind::Folder: ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0); break;
                case Kind::Pipe: break;  // made below
                case Kind::LongName:
                    chosen = dir + "/" + std::string(255 - strlen(w.ext), 'n') + w.ext;
                    ASSERT_EQ(rename(real.c_str(), chosen.c_str()), 0);
                    lands = chosen;
                    break;
            }
            int pipeEnds[2] = {-1, -1};
            if (row.kind == Kind::Pipe) {
                ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
                chosen = "/dev/fd/" + std::to_string(pipeEnds[1]);
            }
            struct stat before;
            ASSERT_EQ(lstat(chosen.c_str(), &before), 0);

            if (row.kind == Kind::Fifo || row.kind == Kind::Pipe) {
                // The pipe is read through a reading end of its own, which
                // sees its end once the test's writing end closes too.
                FifoReader reader(row.kind == Kind::Pipe ? "/proc/self/fd/" + std::to_string(pipeEnds[0]) : chosen);
                EXPECT_EQ(Save(w, chosen), KXERR_NONE);
                struct stat still;
                if (row.kind == Kind::Pipe) {
                    ASSERT_EQ(stat(chosen.c_str(), &still), 0);
                    EXPECT_TRUE(S_ISFIFO(still.st_mode));
                    close(pipeEnds[0]);
                    close(pipeEnds[1]);
                }
                const std::string bytes = reader.Wait();
                lands = dir + "/sub/piped" + w.ext;
                ASSERT_TRUE(KXT_WriteFile(lands, bytes));
                EXPECT_TRUE(LoadsBack(w, lands)) << bytes.size() << " bytes through the FIFO";
            } else if (row.kind == Kind::Folder) {
                EXPECT_EQ(Save(w, chosen), KXERR_NODESTFILE);
                EXPECT_EQ(KXT_CountEntries(chosen), 0);
            } else {
                EXPECT_EQ(Save(w, chosen), KXERR_NONE);
                if (row.kind != Kind::Device) { EXPECT_TRUE(LoadsBack(w, lands)); }
            }

            // The target is what it was: the same link, FIFO, device or folder.
            struct stat after;
            if (row.kind != Kind::Pipe) {
                ASSERT_EQ(lstat(chosen.c_str(), &after), 0);
                EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            }
            if (row.kind == Kind::Device) { EXPECT_EQ(after.st_rdev, before.st_rdev); }
            if (row.kind == Kind::Chain) { EXPECT_TRUE(IsLink(dir + "/sub/step" + w.ext)); }
            if (row.kind == Kind::File || row.kind == Kind::Link || row.kind == Kind::Chain || row.kind == Kind::LongName) {
                EXPECT_EQ(ModeOf(lands), 0640u) << "the replaced file keeps its permissions";
            }
            EXPECT_EQ(KXT_CountLeftovers(lands), 0);
            EXPECT_EQ(KXT_CountLeftovers(dir + "/chosen" + w.ext), 0);
            if (row.kind == Kind::LongName) { EXPECT_EQ(KXT_CountEntries(dir), 2) << "left beside the target"; }
        }
    }
    EXPECT_GE(writers, 3);
}

// A picture of noise (no writer packs it small) at depth, in the first of
// the writer's subtypes, saved to path.
uint32_t SaveNoise(const KXFormatReg& reg, uint32_t depth, const std::string& path) {
    KXT_Buffer pic(KXT_NewChunkyBuffer(3, 96, 96, depth));
    if (!pic) return KXERR_NOMEMORY;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < pic->BufferSize; ++i) {
        seed = seed * 1103515245u + 12345u;
        pic->Data[i] = (uint8_t)((seed >> 16) % (depth < 8 ? 1u << depth : 256u));
    }
    for (int c = 0; c < 768; ++c) pic->Palette[c] = (uint8_t)(c * 7);
    KXObject* writer = KX_NewObject(Lib(), reg);
    writer->SetSaveName(path.c_str());
    writer->SetGfxBuffer(pic.get());
    const uint32_t err = writer->Save();
    delete writer;
    return err;
}

// The same save where no file may grow past 512 bytes, as on a full disk
// (a write past it fails with EFBIG). No test runs beside it in this
// process, and the save itself writes no file but its own.
uint32_t SaveNoiseOnAFullDisk(const KXFormatReg& reg, uint32_t depth, const std::string& path) {
    struct rlimit old;
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) return KXERR_INTERNALACCESS;
    struct rlimit full = old;
    full.rlim_cur = 512;
    void (*signalled)(int) = signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &full) != 0) return KXERR_INTERNALACCESS;
    const uint32_t err = SaveNoise(reg, depth, path);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, signalled);
    return err;
}

TEST(SaveTargets, EveryWriterSaysAFailedWriteIsAnIOFailure) {
    enum class Fault { FullDisk, DevFull, BrokenPipe };
    const struct {
        const char* what;
        Fault fault;
    } faults[] = {{"a full disk", Fault::FullDisk}, {"/dev/full", Fault::DevFull}, {"a pipe with no reader", Fault::BrokenPipe}};
    const std::string dir = KXT_NewTempDir("/tmp/kx-failedwrite-XXXXXX");
    uint32_t count = 0;
    const KXFormatReg* regs = KX_FormatRegs(&count);
    int writers = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const KXFormatReg& reg = regs[i];
        // A dump of one metadata block saves no picture alone.
        if (reg.Writer < 0 || !KX_IsBuilt(reg.ClassName) || std::string(reg.ClassName) == "kxoRAWMeta") continue;
        // The first depth the writer takes.
        const std::string probe = dir + "/probe";
        uint32_t depth = 0;
        for (uint32_t d : {24u, 8u, 1u}) {
            if (SaveNoise(reg, d, probe) == KXERR_NONE) {
                depth = d;
                break;
            }
        }
        unlink(probe.c_str());
        if (!depth) {
            ADD_FAILURE() << reg.ClassName << " saves no picture of 24, 8 or 1 bits";
            continue;
        }
        ++writers;
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(reg.ClassName) + " at " + std::to_string(depth) + " bits onto " + f.what);
            int result = -1;
            switch (f.fault) {
                case Fault::FullDisk: {
                    const std::string target = dir + "/" + reg.ClassName;
                    ASSERT_TRUE(KXT_WriteFile(target, "old"));
                    result = (int)SaveNoiseOnAFullDisk(reg, depth, target);
                    EXPECT_EQ(KXT_ReadFile(target), "old");
                    EXPECT_EQ(KXT_CountLeftovers(target), 0);
                    unlink(target.c_str());
                    break;
                }
                case Fault::DevFull: result = (int)SaveNoise(reg, depth, "/dev/full"); break;
                case Fault::BrokenPipe: {
                    int ends[2];
                    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                    close(ends[0]);
                    result = (int)SaveNoise(reg, depth, "/dev/fd/" + std::to_string(ends[1]));
                    close(ends[1]);
                    break;
                }
            }
            EXPECT_EQ(result, (int)KXERR_IO) << "says " << (result >= 0 ? KXL_GetErrorString((uint32_t)result) : "nothing");
        }
    }
    EXPECT_GE(writers, 20);
}

}  // namespace
