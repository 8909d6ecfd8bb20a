// Other programs' reading of the files a writer test makes, gathered while
// the test writes them and run together at its end: the shell commands in
// one shell, ImageMagick or GraphicsMagick in one mogrify run for each set
// of options, Pillow in one Python process. A process start costs more
// than the reading, and a test writes tens of files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pillow.h"

namespace kxt {

// A Magick's converter of many files at once, each written into a folder
// under its own name with the format's ending. GraphicsMagick puts a
// file's path under its folder, so it is given names in the files' own
// folder (one for all).
struct Mogrify {
    const char* name;
    const char* command;
    const char* folder;  // the option naming the output folder
    bool byName;
    std::string run(const std::string& dir, const std::string& options, const std::vector<std::string>& files) const {
        std::string line = std::string(command) + " " + folder + " " + dir + " " + options;
        for (const std::string& f : files) line += " " + (byName ? std::filesystem::path(f).filename().string() : f);
        return byName && !files.empty() ? "cd " + std::filesystem::path(files[0]).parent_path().string() + " && " + line : line;
    }
};
inline const Mogrify kImageMagick{"ImageMagick", "mogrify-im6.q16", "-path", false};
inline const Mogrify kGraphicsMagick{"GraphicsMagick", "gm mogrify", "-output-directory", true};

class CrossChecks {
public:
    // adjust, where given, changes what each program gave before the
    // comparison, as the test's own reading of the programs requires.
    explicit CrossChecks(std::function<Rgb(Rgb)> adjust = nullptr)
        : dir_(KXT_NewTempDir(TempPath("checks_XXXXXX"))), adjust_(std::move(adjust)) {}
    ~CrossChecks() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    CrossChecks(const CrossChecks&) = delete;
    CrossChecks& operator=(const CrossChecks&) = delete;

    // A path for a file of the test in the checks' own folder, which goes
    // with them; names must differ, ImageMagick's results are named after
    // them.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The command (for the shell) writes a netpbm file at out, which must
    // show want; where says which file it is in a failure.
    void command(const std::string& where, const std::string& tool, const std::string& cmd, const std::string& out,
                 const Rgb& want, int tolerance = 0) {
        checks_.push_back({where, tool, out, want, tolerance, SHELL, commands_.size(), ""});
        commands_.push_back(cmd);
    }

    // A command the reads that follow need (it writes a file another
    // program reads), run before them; it must exit with 0.
    void step(const std::string& where, const std::string& tool, const std::string& cmd) {
        checks_.push_back({where, tool, "", Rgb(), 0, SHELL, commands_.size(), ""});
        commands_.push_back(cmd);
    }

    // ImageMagick (or the other Magick) reads file, applies options and
    // writes it as format ("ppm" or "pam"), as its convert file options
    // format:out would; one run reads the files of each kind (ending).
    void magick(const std::string& where, const std::string& file, const std::string& options, const std::string& format,
                const Rgb& want, int tolerance = 0, const Mogrify& magick = kImageMagick) {
        const std::string key = std::string(magick.command) + " " + options + " -format " + format + " " +
                                std::filesystem::path(file).extension().string();
        auto group = magick_.find(key);
        if (group == magick_.end())
            group = magick_.emplace(key, Magick{&magick, options + " -format " + format, path("magick" + std::to_string(magick_.size())), {}, 0}).first;
        group->second.files.push_back(file);
        const std::string name = std::filesystem::path(file).stem().string();
        checks_.push_back({where, magick.name, group->second.dir + "/" + name + "." + format, want, tolerance, MAGICK, 0, key});
    }

    // Pillow opens file, converts it to RGB and saves it as PPM.
    void pillow(const std::string& where, const std::string& file, const Rgb& want, int tolerance = 0) {
        const std::string out = file + ".pillow.ppm";
        checks_.push_back({where, "Pillow", out, want, tolerance, PILLOW, pillow_.size(), ""});
        pillow_.push_back("Image.open('" + file + "').convert('RGB').save('" + out + "', format='PPM')");
    }

    // Runs every program, then compares each result.
    void run() {
        std::vector<std::string> all = commands_;
        for (auto& [key, group] : magick_) {
            std::filesystem::create_directory(group.dir);
            group.index = all.size();
            all.push_back(group.magick->run(group.dir, group.options, group.files));
        }
        const std::vector<int> status = KXT_RunEach(all);
        const std::vector<int> pillow = RunPillowEach(pillow_);
        for (const Check& c : checks_) {
            SCOPED_TRACE(c.where);
            const size_t at = c.runner == MAGICK ? magick_.at(c.group).index : c.index;
            const bool ran = (c.runner == PILLOW ? pillow[at] : status[at]) == 0;
            if (c.out.empty()) {
                EXPECT_TRUE(ran) << c.tool << " failed";
                continue;
            }
            Rgb got;
            std::string why = !ran ? "the program failed" : !ReadNetpbm(c.out, got) ? "no netpbm file from it" : "";
            if (why.empty()) why = Compare(adjust_ ? adjust_(got) : got, c.want, c.tolerance);
            EXPECT_EQ(why, "") << c.tool;
        }
        checks_.clear();
        commands_.clear();
        magick_.clear();
        pillow_.clear();
    }

private:
    // ImageMagick's status answers for every file of its run: one it could
    // not read fails them all.
    enum Runner { SHELL, MAGICK, PILLOW };
    struct Check {
        std::string where, tool, out;
        Rgb want;
        int tolerance;
        Runner runner;
        size_t index;       // the command's or the snippet's; out is empty for a step
        std::string group;  // the Magick's run
    };
    struct Magick {
        const Mogrify* magick;
        std::string options, dir;
        std::vector<std::string> files;
        size_t index = 0;
    };
    std::string dir_;
    std::function<Rgb(Rgb)> adjust_;
    std::vector<Check> checks_;
    std::vector<std::string> commands_, pillow_;
    std::map<std::string, Magick> magick_;
};

}  // namespace kxt
