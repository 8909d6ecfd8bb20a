// The lossless JPEG commands through the window: "Transform" and "Crop"
// run jpegtran on the file the picture came from and open its result.
// Each result must be byte for byte what jpegtran makes of that file
// when the test runs it itself; a tool that fails loads nothing. A camera
// file keeps every block, and its result shows as the source showed,
// turned: exiftool reads the blocks and the orientation.
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTransform>

#include "DialogAreaSelect.h"
#include "DialogLossless.h"
#include "View.h"
#include "support/JpegFile.h"
#include "support/QtTestEnv.h"

class LosslessTest : public QObject {
    Q_OBJECT
private slots:
    void matchesJpegtran_data();
    void matchesJpegtran();
    void failingToolLoadsNothing_data();
    void failingToolLoadsNothing();
    void commandsAskFirst();
    void outputThroughLinks_data();
    void outputThroughLinks();
    void otherUsersOutputStaysOursWhileTheToolRuns();
    void cameraFileKeepsItsBlocks_data();
    void cameraFileKeepsItsBlocks();
};

namespace {

bool writeJpeg(const QString& path, int w, int h) {
    KX_GfxBuffer* b = MakeGfx(w, h, 24, ONEPLANE);
    if (!b) return false;
    // Bands and a bright top-left block, so every turn gives other bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b->Data + (y * w + x) * 3;
            const bool corner = x < 8 && y < 8;
            p[0] = corner ? 255 : uint8_t(x * 5);
            p[1] = corner ? 255 : uint8_t(y * 7);
            p[2] = corner ? 255 : 60;
        }
    const bool ok = WriteJpeg(path, b);
    KXSUP_FreeGfxBuffer(b);
    return ok;
}

// A JPEG opened in a window whose settings name tool (and hold settings):
// 48 x 32 unless make writes it.
struct Opened {
    Sandbox box;
    ScriptedUi ui;
    std::unique_ptr<Main> w;
    QString in;
    explicit Opened(const QString& tool, const QStringList& settings = {},
                    const std::function<bool(const QString&)>& make = {})
        : box((tool.isEmpty() ? QStringList() : QStringList{QStringLiteral("JPEGTRAN_PATH=") + tool}) + settings) {
        in = box.pictures() + "/in.jpg";
        if (!(make ? make(in) : writeJpeg(in, 48, 32))) return;
        w = std::make_unique<Main>(box.options(&ui));
        ui.openNames.push_back(in);
        w->Trigger("file.open");
    }
};

// A command through its dialog, the result going to out: kind 0 rotate,
// 1 flip, 2 transpose (choice the combo box's text), 3 crop of the area
// left, top, right and bottom margins as given.
void runCommand(Opened& o, const QString& out, int kind, const QString& choice, bool optimize = false,
                bool progressive = false, QMargins crop = {}) {
    Main& w = *o.w;
    o.ui.saveNames.push_back(out);
    if (kind == 3) {
        w.areaScript = [crop](DialogAreaSelect* d) {
            d->numericUpDownL->setValue(crop.left());
            d->numericUpDownT->setValue(crop.top());
            d->numericUpDownW->setValue(crop.right());
            d->numericUpDownH->setValue(crop.bottom());
            d->buttonOK->click();
            return 0;
        };
        w.dialogScript = [](QDialog* dlg) {
            auto* d = qobject_cast<DialogLLCrop*>(dlg);
            if (!d) return 1;
            d->buttonFile->click();
            d->buttonArea->click();
            d->buttonOK->click();
            return 0;
        };
        w.buttonCrop->click();
        return;
    }
    w.dialogScript = [=](QDialog* dlg) {
        auto* d = qobject_cast<DialogLLTransform*>(dlg);
        if (!d) return 1;
        QCheckBox* box[] = {d->checkBoxRotate, d->checkBoxFlip, d->checkBoxTranspose};
        QComboBox* combo[] = {d->comboBoxDeg, d->comboBoxFlip, d->comboBoxTranspose};
        box[kind]->setChecked(true);
        combo[kind]->setCurrentText(choice);
        d->checkBoxOptimize->setChecked(optimize);
        d->checkBoxProgressive->setChecked(progressive);
        d->buttonFile->click();
        d->buttonOK->click();
        return 0;
    };
    w.buttonTransform->click();
}

// The current picture as the viewer shows it.
QImage shownPicture(Main& w) {
    QImage shown;
    w.viewerScript = [&shown](View* v) {
        shown = v->image().convertToFormat(QImage::Format_RGB32);
        return 0;
    };
    w.Trigger("image.view");
    return shown;
}

// exiftool's tags of a file (-n: numbers as they are stored), by group:name.
QJsonObject exiftoolTags(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(OtherProgramsEnvironment());
    p.start(QStringLiteral("exiftool"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

}  // namespace

void LosslessTest::matchesJpegtran_data() {
    QTest::addColumn<int>("kind");  // 0 rotate, 1 flip, 2 transpose, 3 crop
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("optimize");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QSize>("size");
    // Every marker is kept.
    const QStringList all{"-copy", "all"};
    QTest::newRow("rotate 90") << 0 << "90" << false << false << all + QStringList{"-rotate", "90"} << QSize(32, 48);
    QTest::newRow("rotate 180 optimised progressive")
        << 0 << "180" << true << true << all + QStringList{"-rotate", "180", "-optimize", "-progressive"} << QSize(48, 32);
    QTest::newRow("rotate 270") << 0 << "270" << false << false << all + QStringList{"-rotate", "270"} << QSize(32, 48);
    QTest::newRow("flip horizontal") << 1 << "horizontal" << false << false << all + QStringList{"-flip", "horizontal"}
                                     << QSize(48, 32);
    QTest::newRow("flip vertical") << 1 << "vertical" << false << false << all + QStringList{"-flip", "vertical"}
                                   << QSize(48, 32);
    QTest::newRow("transpose") << 2 << "transpose" << false << false << all + QStringList{"-transpose"} << QSize(32, 48);
    QTest::newRow("transverse") << 2 << "transverse" << false << false << all + QStringList{"-transverse"} << QSize(32, 48);
    QTest::newRow("crop") << 3 << "" << false << false << all + QStringList{"-crop", "24x16+16+16"} << QSize(24, 16);
}

void LosslessTest::matchesJpegtran() {
    QFETCH(int, kind);
    QFETCH(QString, choice);
    QFETCH(bool, optimize);
    QFETCH(bool, progressive);
    QFETCH(QStringList, args);
    QFETCH(QSize, size);
    if (!ReaderReady("kxoJFIF")) QSKIP("needs the JPEG reader (kxoJFIF)");
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    QVERIFY2(!jpegtran.isEmpty(), "jpegtran missing (./test.sh installs it: tools/deps.sh)");
    Opened o(QStringLiteral("jpegtran"));
    QVERIFY(o.w);
    Main& w = *o.w;
    QVERIFY(w.buttonTransform->isEnabled() && w.buttonCrop->isEnabled());

    const QString out = o.box.pictures() + "/out.jpg";
    // An older file of that name is replaced, never loaded as the result.
    QVERIFY(writeJpeg(out, 8, 8));
    runCommand(o, out, kind, choice, optimize, progressive, QMargins(16, 16, 8, 0));

    const QString expected = o.box.root() + "/expected.jpg";
    QProcess p;
    p.setProcessEnvironment(OtherProgramsEnvironment());
    p.start(jpegtran, args + QStringList{"-outfile", expected, o.in});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray want = ReadBytes(expected);
    QVERIFY(!want.isEmpty());
    QCOMPARE(ReadBytes(out), want);

    KX_GfxBuffer* now = KX_GetGfxBuffer();
    QVERIFY(now);
    QCOMPARE(QSize(int(now->Width), int(now->Height)), size);
    QCOMPARE(w.labelFileName->text(), QStringLiteral("out.jpg"));
    // The next command starts from the file just made.
    QCOMPARE(w.shownFile, out);
    QCOMPARE(QDir(o.box.pictures()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void LosslessTest::failingToolLoadsNothing_data() {
    QTest::addColumn<QString>("script");
    QTest::newRow("exit 1 after writing") << "printf broken > \"$out\"\nexit 1\n";
    QTest::newRow("exit 0 writing nothing") << "exit 0\n";
    QTest::newRow("not a program") << "";
}

void LosslessTest::failingToolLoadsNothing() {
    QFETCH(QString, script);
    if (!ReaderReady("kxoJFIF")) QSKIP("needs the JPEG reader (kxoJFIF)");
    QTemporaryDir tools;
    const QString fake = tools.path() + "/jpegtran";
    {
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The output follows -outfile.
        f.write(("#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -outfile ] && out=$2; shift; done\n" + script).toUtf8());
        f.close();
        if (!script.isEmpty()) f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Opened o(fake);
    QVERIFY(o.w);
    Main& w = *o.w;
    KX_GfxBuffer* before = KX_GetGfxBuffer();
    QVERIFY(before);
    const QString out = o.box.pictures() + "/out.jpg";
    QVERIFY(writeJpeg(out, 8, 8));
    const QByteArray older = ReadBytes(out);

    o.ui.saveNames.push_back(out);
    w.dialogScript = [](QDialog* dlg) {
        auto* d = qobject_cast<DialogLLTransform*>(dlg);
        if (!d) return 1;
        d->buttonFile->click();
        d->buttonOK->click();
        return 0;
    };
    w.buttonTransform->click();
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_ERROR") + " " + QString::fromUtf8(KXL_GetErrorString(32)));
    QCOMPARE(KX_GetGfxBuffer(), before);
    QCOMPARE(w.labelFileName->text(), QStringLiteral("in.jpg"));
    QCOMPARE(w.shownFile, o.in);
    QCOMPARE(ReadBytes(out), older);
    // Nothing half-made is left beside it.
    QCOMPARE(QDir(o.box.pictures()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    QCOMPARE(w.TransLoadJPG(o.in, out, fake, true, "90", false, "", false, "", false, false, false), 32u);
    QCOMPARE(w.CropLoadJPG(o.in, out, fake, 8, 8, 16, 16), 32u);
    QCOMPARE(KX_GetGfxBuffer(), before);
}

// Without a configured tool the commands say so and do nothing; a crop
// area equal to the whole picture counts as none, and OK asks for one.
void LosslessTest::commandsAskFirst() {
    if (!ReaderReady("kxoJFIF")) QSKIP("needs the JPEG reader (kxoJFIF)");
    {
        Opened o{QString()};
        QVERIFY(o.w);
        const QString status = o.w->labelStatus->text();
        bool opened = false;
        o.w->dialogScript = [&](QDialog*) { return opened = true, 1; };
        o.w->buttonTransform->click();
        QVERIFY(!opened);
        QCOMPARE(o.ui.messages.back().text, o.w->Msg("TXT_ERROR_NO_CONFIG_JPEGTRAN"));
        QCOMPARE(o.w->labelStatus->text(), status);
    }
    Opened o(QStringLiteral("jpegtran"));
    QVERIFY(o.w);
    Main& w = *o.w;
    KX_GfxBuffer* before = KX_GetGfxBuffer();
    const QString out = o.box.pictures() + "/out.jpg";
    o.ui.saveNames.push_back(out);
    w.areaScript = [](DialogAreaSelect* d) {
        d->buttonOK->click();  // the whole picture
        return 0;
    };
    QString area;
    w.dialogScript = [&](QDialog* dlg) {
        auto* d = qobject_cast<DialogLLCrop*>(dlg);
        if (!d) return 1;
        d->buttonFile->click();
        d->buttonArea->click();
        area = d->labelArea->text();
        d->buttonOK->click();
        if (!d->_exit) return 0;
        d->buttonCancel->click();
        return 1;
    };
    w.buttonCrop->click();
    QCOMPARE(area, QStringLiteral("No crop area selected."));
    QCOMPARE(o.ui.messages.back().text, QStringLiteral("You have to select an area first!\nOr Cancel?"));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(KX_GetGfxBuffer(), before);
}

// The result goes where the chosen output leads: through a link (absolute,
// or a relative one in a chain) into the file it names, the links kept and
// the file's permissions too; a dangling link makes the file it names; a
// folder is refused and stays as it was.
void LosslessTest::outputThroughLinks_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("file 0640") << "file";
    QTest::newRow("link to a file") << "link";
    QTest::newRow("relative link chain") << "chain";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("folder") << "folder";
}

void LosslessTest::outputThroughLinks() {
    QFETCH(QString, kind);
    if (!ReaderReady("kxoJFIF")) QSKIP("needs the JPEG reader (kxoJFIF)");
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    QVERIFY2(!jpegtran.isEmpty(), "jpegtran missing (./test.sh installs it: tools/deps.sh)");
    Opened o(QStringLiteral("jpegtran"));
    QVERIFY(o.w);
    const QString dir = o.box.pictures();
    QVERIFY(QDir(dir).mkpath("sub"));
    const QString file = dir + "/sub/real.jpg", chosen = dir + "/chosen.jpg";
    if (kind != "dangling" && kind != "folder") {
        QVERIFY(writeJpeg(file, 8, 8));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    if (kind == "file") QVERIFY(QFile::rename(file, chosen));
    if (kind == "link" || kind == "dangling") QVERIFY(QFile::link(file, chosen));
    if (kind == "chain") {
        QVERIFY(::symlink("sub/step.jpg", chosen.toUtf8().constData()) == 0);
        QVERIFY(::symlink("real.jpg", (dir + "/sub/step.jpg").toUtf8().constData()) == 0);
    }
    if (kind == "folder") QVERIFY(QDir(dir).mkdir("chosen.jpg"));
    const QString written = kind == "file" ? chosen : file;

    const uint32_t r = o.w->TransLoadJPG(o.in, chosen, jpegtran, true, "90", false, "", false, "", false, false, false);
    if (kind == "folder") {
        QCOMPARE(r, uint32_t(KXERR_NODESTFILE));
        QVERIFY(QFileInfo(chosen).isDir());
        QVERIFY(QDir(chosen).isEmpty());
    } else {
        QCOMPARE(r, uint32_t(KXERR_NONE));
        const QString expected = o.box.root() + "/expected.jpg";
        QProcess p;
        p.setProcessEnvironment(OtherProgramsEnvironment());
        p.start(jpegtran, {"-rotate", "90", "-outfile", expected, o.in});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(ReadBytes(written), ReadBytes(expected));
        if (kind != "file") QVERIFY(QFileInfo(chosen).isSymLink());
        if (kind == "chain") QVERIFY(QFileInfo(dir + "/sub/step.jpg").isSymLink());
        if (kind != "dangling")
            QCOMPARE(QFileInfo(written).permissions() & 0x7777,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    }
    // Nothing half-made beside the output or the file it names.
    for (const QString& folder : {dir, dir + "/sub"})
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY2(!name.contains("kx5tmp"), qPrintable(folder + "/" + name));
}

// Root turning another user's picture in a sticky folder that everyone may
// write into: while jpegtran writes the file beside her picture, that file
// is root's and open to root alone, so she can neither read the new
// picture early nor remove the file and put a link of hers in its place
// (through which root's jpegtran would write into a file of root's, and
// which the commit would put over her picture). The result is hers, with
// her picture's permissions, once it is in place.
void LosslessTest::otherUsersOutputStaysOursWhileTheToolRuns() {
    if (!ReaderReady("kxoJFIF")) QSKIP("needs the JPEG reader (kxoJFIF)");
    if (geteuid() != 0) QSKIP("saves over another user's file: needs root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    QVERIFY2(!setpriv.isEmpty(), "setpriv missing (util-linux): it acts as the other user");
    QTemporaryDir shared(QStringLiteral("/tmp/kx-lossless-XXXXXX"));
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString out = shared.path() + "/hers.jpg", precious = shared.path() + "/precious";
    const QString result = shared.path() + "/result.jpg", seen = shared.path() + "/seen";
    QVERIFY(writeJpeg(out, 8, 8));
    QVERIFY(writeJpeg(result, 16, 8));
    QVERIFY(::chown(QFile::encodeName(out).constData(), 4321, 4322) == 0);
    QVERIFY(::chmod(QFile::encodeName(out).constData(), 0644) == 0);
    {
        QFile f(precious);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("root's file");
    }
    QVERIFY(::chmod(QFile::encodeName(precious).constData(), 0600) == 0);
    // A jpegtran that notes what it was given, lets her try her trick and
    // then writes its result.
    QTemporaryDir tools;
    const QString fake = tools.path() + "/jpegtran";
    {
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -outfile ] && out=$2; shift; done\n"
                               "stat -c '%u %a' \"$out\" > '%1'\n"
                               "'%2' --reuid=4321 --regid=4322 --clear-groups sh -c 'rm -f \"$0\" && ln -s \"$1\" \"$0\"' \"$out\" '%3'\n"
                               "cat '%4' > \"$out\"\n")
                    .arg(seen, setpriv, precious, result)
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Opened o(fake);
    QVERIFY(o.w);
    const uint32_t r = o.w->TransLoadJPG(o.in, out, fake, true, "90", false, "", false, "", false, false, false);
    QCOMPARE(ReadBytes(seen).trimmed(), QByteArray("0 600"));
    QCOMPARE(ReadBytes(precious), QByteArray("root's file"));
    QCOMPARE(r, uint32_t(KXERR_NONE));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(out).constData(), &st) == 0);
    QVERIFY2(S_ISREG(st.st_mode), "her link replaced her picture");
    QCOMPARE(ReadBytes(out), ReadBytes(result));
    QCOMPARE(st.st_uid, uid_t(4321));
    QCOMPARE(st.st_gid, gid_t(4322));
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    // Nothing half-made beside it.
    QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
}

// A camera file (EXIF with GPS, IPTC, XMP) keeps every block through
// Rotate 90, Flip and Crop, and its result shows as the source showed,
// turned, here and wherever the orientation is respected: a turn of a
// picture shown turned by its orientation (Auto Rotate on) comes after
// that one, a turn of one shown as stored after nothing, and the result
// says 1 in EXIF and XMP; a crop, whose area is chosen on the stored
// pixels, keeps the orientation, which still describes them.
void LosslessTest::cameraFileKeepsItsBlocks_data() {
    QTest::addColumn<int>("kind");  // as runCommand
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("autoRotate");
    QTest::addColumn<int>("after");  // the result's orientation
    QTest::newRow("rotate 90, upright") << 0 << "90" << 1 << true << 1;
    QTest::newRow("flip, upright") << 1 << "horizontal" << 1 << true << 1;
    QTest::newRow("crop, upright") << 3 << "" << 1 << true << 1;
    QTest::newRow("rotate 90, shown turned by 6") << 0 << "90" << 6 << true << 1;
    QTest::newRow("flip, shown turned by 6") << 1 << "horizontal" << 6 << true << 1;
    QTest::newRow("flip vertical, shown turned by 8") << 1 << "vertical" << 8 << true << 1;
    QTest::newRow("rotate 270, shown turned by 6: stored as it was") << 0 << "270" << 6 << true << 1;
    QTest::newRow("crop, shown turned by 6") << 3 << "" << 6 << true << 6;
    QTest::newRow("rotate 90, 6 shown as stored") << 0 << "90" << 6 << false << 1;
}

void LosslessTest::cameraFileKeepsItsBlocks() {
    QFETCH(int, kind);
    QFETCH(QString, choice);
    QFETCH(int, orientation);
    QFETCH(bool, autoRotate);
    QFETCH(int, after);
    if (!ReaderReady("kxoJFIF")) QSKIP("needs the JPEG reader (kxoJFIF)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("jpegtran")).isEmpty(), "jpegtran missing (./test.sh installs it: tools/deps.sh)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty(), "exiftool missing (./test.sh installs it: tools/deps.sh)");
    // 64 x 48: whole blocks of 16, so that every turn is exact.
    const QString o = QString::number(orientation);
    const QStringList camera{"-q", "-overwrite_original", "-IFD0:Make=Kaxon5 Optics", "-IFD0:Model=KX-1",
                             "-ExifIFD:DateTimeOriginal=2023:04:05 06:07:08", "-GPSLatitude=48.137",
                             "-GPSLatitudeRef=N", "-GPSLongitude=11.575", "-GPSLongitudeRef=E",
                             "-IPTC:Caption-Abstract=Harbour at dawn", "-XMP-dc:Description=Boats in the harbour",
                             "-IFD0:Orientation#=" + o, "-XMP-tiff:Orientation#=" + o};
    Opened opened(QStringLiteral("jpegtran"),
                  {QStringLiteral("AUTOROTATE=") + (autoRotate ? "YES" : "NO"), QStringLiteral("META_LOAD=YES")},
                  [&camera](const QString& path) {
                      if (!writeJpeg(path, 64, 48)) return false;
                      QProcess p;
                      p.setProcessEnvironment(OtherProgramsEnvironment());
                      p.start(QStringLiteral("exiftool"), camera + QStringList{path});
                      return p.waitForFinished(60000) && p.exitCode() == 0;
                  });
    QVERIFY(opened.w);
    Main& w = *opened.w;
    const QStringList read{"-j", "-n", "-G1"};
    const QJsonObject before = exiftoolTags(read + QStringList{opened.in});
    QCOMPARE(before["IFD0:Orientation"].toInt(), orientation);
    const QImage source = shownPicture(w);
    QVERIFY(!source.isNull());

    const QString out = opened.box.pictures() + "/out.jpg";
    runCommand(opened, out, kind, choice, false, false, QMargins(16, 16, 16, 0));
    QCOMPARE(w.shownFile, out);
    const QJsonObject tags = exiftoolTags(read + QStringList{out});
    for (const char* key : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal", "GPS:GPSLatitude", "GPS:GPSLongitude",
                            "IPTC:Caption-Abstract", "XMP-dc:Description"}) {
        QVERIFY2(before.contains(key), key);
        QVERIFY2(tags[key] == before[key], key);
    }
    QCOMPARE(tags["IFD0:Orientation"].toInt(), after);
    QCOMPARE(tags["XMP-tiff:Orientation"].toInt(), after);

    // What the source showed, turned or cut as the user asked; the area is
    // chosen on the stored pixels, (16, 16) to (47, 47).
    QImage expected;
    if (kind == 0) expected = source.transformed(QTransform().rotate(choice.toInt()));
    if (kind == 1) expected = source.mirrored(choice == "horizontal", choice == "vertical");
    if (kind == 3) {
        const int shownAs = autoRotate ? orientation : 1;
        const QPoint a = UprightPos(shownAs, 16, 16, 64, 48), b = UprightPos(shownAs, 47, 47, 64, 48);
        expected = source.copy(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                                     QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
    }
    const QImage result = shownPicture(w);
    QCOMPARE(result.size(), expected.size());
    // The same coefficients, decoded: the chroma's upsampling rounds a
    // little differently when turned, and at a cut edge it no longer sees
    // the neighbours beyond it.
    const int edge = kind == 3 ? 1 : 0;
    int worst = 0;
    for (int y = edge; y < result.height() - edge; ++y)
        for (int x = edge; x < result.width() - edge; ++x) {
            const QRgb r = result.pixel(x, y), e = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(r) - qRed(e)), std::abs(qGreen(r) - qGreen(e)),
                              std::abs(qBlue(r) - qBlue(e))});
        }
    QVERIFY2(worst <= 4, qPrintable(QStringLiteral("differs by %1").arg(worst)));
}

KX_QTEST_MAIN(LosslessTest)
#include "tst_lossless.moc"
