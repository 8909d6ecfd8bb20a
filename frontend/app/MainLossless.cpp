// Main: the lossless JPEG commands behind "Transform" and "Crop". The
// external transformer (jpegtran) rewrites the file the shown picture came
// from without decoding it, keeping every marker (EXIF, GPS, IPTC, XMP, ICC);
// its result then opens as the current picture.
//
// A turn applies to the picture as the program shows it: with Auto Rotate
// (and metadata loading) on, a file whose EXIF orientation is not 1 shows
// turned by it, so the user's turn is made after that one, both in one
// lossless run; without, it applies to the stored pixels. Either way the
// result's pixels are what was seen, turned, and its orientation says 1,
// so that every viewer shows them alike. A run that turns nothing (a copy,
// a crop, whose area is chosen on the stored pixels) keeps the orientation,
// which still describes its pixels. The EXIF thumbnail stays as it was.
#include "Main.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DialogLossless.h"
#include "core/extrun.h"
#include "core/kxbridge.h"
#include "core/kxsettings.h"
#include "core/meta/meta.h"

namespace {

// The eight ways a picture can lie, numbered as EXIF orientations: each the
// turn that shows stored pixels upright, as a matrix on coordinates centred
// in the picture (x to the right, y down), and the transformer's switches
// for it.
struct Turn {
    std::array<int, 4> m;  // x' = m0 x + m1 y, y' = m2 x + m3 y
    const char* args[2];
};
const Turn kTurns[9] = {
    {{0, 0, 0, 0}, {}},
    {{1, 0, 0, 1}, {}},
    {{-1, 0, 0, 1}, {"-flip", "horizontal"}},
    {{-1, 0, 0, -1}, {"-rotate", "180"}},
    {{1, 0, 0, -1}, {"-flip", "vertical"}},
    {{0, 1, 1, 0}, {"-transpose"}},
    {{0, -1, 1, 0}, {"-rotate", "90"}},
    {{0, -1, -1, 0}, {"-transverse"}},
    {{0, 1, -1, 0}, {"-rotate", "270"}},
};

// a after b: the one turn doing both.
int after(int a, int b) {
    const std::array<int, 4>& x = kTurns[a].m;
    const std::array<int, 4>& y = kTurns[b].m;
    const std::array<int, 4> both = {x[0] * y[0] + x[1] * y[2], x[0] * y[1] + x[1] * y[3], x[2] * y[0] + x[3] * y[2],
                                     x[2] * y[1] + x[3] * y[3]};
    for (int i = 1; i <= 8; ++i)
        if (kTurns[i].m == both) return i;
    return 1;
}

// The dialog's choice as a turn; 0 for a choice the table does not know,
// which goes to the transformer as it is.
int chosenTurn(bool rotate, const QString& deg, bool flip, const QString& flipxy, bool transp, const QString& transpxy) {
    int turn = 1;
    auto pick = [&turn](const QString& value, std::initializer_list<std::pair<const char*, int>> known) {
        for (const auto& [text, t] : known)
            if (value == QLatin1String(text)) {
                turn = after(t, turn);
                return;
            }
        turn = 0;
    };
    if (rotate) pick(deg, {{"90", 6}, {"180", 3}, {"270", 8}});
    if (flip && turn) pick(flipxy, {{"horizontal", 2}, {"vertical", 4}});
    if (transp && turn) pick(transpxy, {{"transpose", 5}, {"transverse", 7}});
    return turn;
}

// The EXIF orientation of a JPEG file, as the reader takes it; 0 for none.
uint32_t fileOrientation(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = f.readAll();
    return KX_JpegOrientation(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// The transformer's result told it is upright, where it says otherwise.
uint32_t setUpright(const char* path) {
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadWrite)) return KXERR_IO;
    const QByteArray read = f.readAll();
    const auto* first = reinterpret_cast<const uint8_t*>(read.constData());
    std::vector<uint8_t> bytes(first, first + read.size());
    const uint32_t err = KX_JpegSetOrientation(&bytes, 1);
    if (err == 3) return KXERR_NOMEMORY;
    if (err) return KXERR_EXTERNALTOOL;
    if (bytes.size() == size_t(read.size()) && memcmp(bytes.data(), first, bytes.size()) == 0) return KXERR_NONE;
    if (!f.seek(0) || f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()) ||
        !f.resize(qint64(bytes.size())) || !f.flush())
        return KXERR_IO;
    return KXERR_NONE;
}

}  // namespace

void Main::wireLossless() {
    connect(buttonTransform, &QPushButton::clicked, this, [this] { cmdLossless(false); });
    connect(buttonCrop, &QPushButton::clicked, this, [this] { cmdLossless(true); });
}

// JPEGTRAN_PATH from the start-up settings, or read again while unset.
QString Main::losslessTool() {
    if (app.Settings.JpegtranPath.empty()) {
        KX_ControlPad* pad = KX_GetCPContent(app.EnvDir.c_str(), app.EnvArcDir.c_str(), "Kaxon5", ".controlpad");
        char* v = nullptr;
        if (pad && KXSUP_FindControlPad(pad, "JPEGTRAN_PATH", &v) && v && *v) app.Settings.JpegtranPath = v;
        KXSUP_FreeControlPad(pad);
    }
    return QString::fromStdString(app.Settings.JpegtranPath);
}

void Main::cmdLossless(bool crop) {
    KX_GfxBuffer* img = KX_GetGfxBuffer();
    const QString tool = losslessTool();
    if (tool.isEmpty()) {
        ShowMessage(KXMessageKind::Error, Text("TXT_ERROR_NO_CONFIG_JPEGTRAN"));
        return;
    }
    if (!img || shownFile.isEmpty()) {
        statusError(KXERR_NOVIEWABLEDATA);
        return;
    }
    uint32_t r = KXERR_NONE;
    if (crop) {
        // The area dialog's cut-out is not needed, only its rectangle.
        DialogLLCrop d(
            ui,
            [this, img](long* l, long* t, long* w, long* h) {
                QRect rect;
                KX_GfxBuffer* cut = selectArea(img, &rect);
                if (!cut) return false;
                KXSUP_FreeGfxBuffer(cut);
                *l = rect.x();
                *t = rect.y();
                *w = rect.width();
                *h = rect.height();
                return true;
            },
            this);
        d.Prepare(long(img->Width), long(img->Height), progdir, loadRememberPath);
        showModal(&d);
        if (d._exit) return;
        r = CropLoadJPG(shownFile, d._fullname, tool, d.areaL, d.areaT, d.areaW, d.areaH);
    } else {
        DialogLLTransform d(ui, this);
        d.Prepare(progdir, loadRememberPath);
        showModal(&d);
        if (d._exit) return;
        r = TransLoadJPG(shownFile, d._fullname, tool, d._rotate, d._deg, d._flip, d._flipxy, d._transp, d._transpxy,
                         d._optimize, d._progress, d._trim);
    }
    if (r != KXERR_NONE) statusError(r);
}

uint32_t Main::TransLoadJPG(const QString& input, const QString& output, const QString& tool, bool rotate,
                            const QString& deg, bool flip, const QString& flipxy, bool transp, const QString& transpxy,
                            bool optimize, bool progressive, bool trim) {
    QStringList args{QStringLiteral("-copy"), QStringLiteral("all")};
    int turn = chosenTurn(rotate, deg, flip, flipxy, transp, transpxy);
    bool upright = false;
    if (turn > 1) {
        const uint32_t lies = fileOrientation(input);
        upright = lies >= 2 && lies <= 8;
        if (upright && checkBoxRotate->isChecked() && checkBoxMetaLoad->isChecked()) turn = after(turn, int(lies));
    }
    if (turn) {
        for (const char* a : kTurns[turn].args)
            if (a) args << QLatin1String(a);
    } else {
        if (rotate) args << QStringLiteral("-rotate") << deg;
        if (flip) args << QStringLiteral("-flip") << flipxy;
        if (transp) args << QLatin1Char('-') + transpxy;
    }
    if (optimize) args << QStringLiteral("-optimize");
    if (progressive) args << QStringLiteral("-progressive");
    if (trim) args << QStringLiteral("-trim");
    return runLossless(args, input, output, tool, upright);
}

uint32_t Main::CropLoadJPG(const QString& input, const QString& output, const QString& tool, long left, long top,
                           long width, long height) {
    return runLossless({QStringLiteral("-copy"), QStringLiteral("all"), QStringLiteral("-crop"),
                        QStringLiteral("%1x%2+%3+%4").arg(width).arg(height).arg(left).arg(top)},
                       input, output, tool, false);
}

// The transformer writes a new file beside the output, which replaces the
// output only when the program ended with 0 and left a file: an older file
// of the output's name is never taken for the result, and choosing the
// input itself as output works, since the input is not touched before the
// run has succeeded. The file beside is reserved by the safe save, so an
// output that is a link replaces the file the link names and keeps the link,
// and the result keeps the old file's permissions; an output that is no
// file (a folder, a device) is refused, as the result opens from it.
uint32_t Main::runLossless(const QStringList& args, const QString& input, const QString& output, const QString& tool,
                           bool upright) {
    if (input.isEmpty() || output.isEmpty()) return KXERR_NOVIEWABLEDATA;
    KXSafeFile work;
    if (!KXSUP_SafeReserve(&work, QFile::encodeName(output).constData())) return KXERR_NODESTFILE;

    std::vector<QByteArray> bytes;
    for (const QString& a : args) bytes.push_back(a.toUtf8());
    bytes.push_back(QByteArrayLiteral("-outfile"));
    bytes.push_back(QByteArray(work.TempPath));
    bytes.push_back(QFile::encodeName(input));
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes) argv.push_back(b.constData());
    argv.push_back(nullptr);
    const QByteArray program = QFile::encodeName(tool);

    uint32_t r = KX_RunExternal(program.constData(), nullptr, argv.data(), nullptr);
    if (r == KXERR_NONE && (KX_LastExitCode() != 0 || QFileInfo(QFile::decodeName(work.TempPath)).size() == 0))
        r = KXERR_EXTERNALTOOL;
    if (r == KXERR_NONE && upright) r = setUpright(work.TempPath);
    // Put in place, or removed when the run failed.
    if (KXSUP_SafeCommit(&work, r == KXERR_NONE) != KXERR_NONE && r == KXERR_NONE) r = KXERR_EXTERNALTOOL;
    if (r != KXERR_NONE) {
        if (__kxlib_log_global)
            __kxlib_log_global->Log(1, "%-16s: '%s' made no file from '%s'\n", "kaxon5", program.constData(),
                                    QFile::encodeName(input).constData());
        return r;
    }
    r = LoadFile(output);
    if (r == KXERR_NONE) UpdatePreview(false);
    return r;
}
