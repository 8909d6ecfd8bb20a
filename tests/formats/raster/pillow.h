// Pillow as a cross-check: the first Python on hand that imports PIL
// (python3 on PATH, else the system's own, where Debian's python3-pil
// lives), or "" when there is none.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "raster_pixels.h"

namespace kxt {

inline const std::string& PillowPython() {
    static const std::string found = [] {
        for (const char* py : {"python3", "/usr/bin/python3"})
            if (Shell(std::string(py) + " -c 'import PIL'")) return std::string(py);
        return std::string();
    }();
    return found;
}

// Runs a Python snippet with Pillow imported as Image; true when it exits with 0.
inline bool RunPillow(const std::string& code) {
    return !PillowPython().empty() && Shell(PillowPython() + " -c \"from PIL import Image\n" + code + "\"");
}

// Runs each snippet as RunPillow does, all in one Python process; each
// one's status, 0 when it ran through (-1 for all without Pillow).
inline std::vector<int> RunPillowEach(const std::vector<std::string>& codes) {
    std::vector<int> status(codes.size(), -1);
    if (codes.empty() || PillowPython().empty()) return status;
    const std::string list = TempPath("pillow_snippets"), script = TempPath("pillow_each.py");
    std::string joined;
    for (const std::string& c : codes) joined += c + '\0';
    WriteAll(list, std::vector<uint8_t>(joined.begin(), joined.end()));
    const std::string loop =
        "import sys\nfrom PIL import Image\n"
        "for code in open(sys.argv[1]).read().split('\\0')[:-1]:\n"
        "    try:\n        exec(code)\n        print(0)\n    except BaseException:\n        print(1)\n";
    WriteAll(script, std::vector<uint8_t>(loop.begin(), loop.end()));
    status = KXT_Statuses(KXT_Output(PillowPython() + " " + script + " " + list + " 2>/dev/null"), codes.size());
    unlink(list.c_str());
    unlink(script.c_str());
    return status;
}

// Pillow is on hand; else the failure says so. A Pillow cross-check fails
// without it, never skips.
inline ::testing::AssertionResult HavePillow() {
    if (!PillowPython().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Pillow missing: no python3 imports PIL (./test.sh installs python3-pil: tools/deps.sh)";
}

#define KXT_NEED_PILLOW() ASSERT_TRUE(kxt::HavePillow())

}  // namespace kxt
