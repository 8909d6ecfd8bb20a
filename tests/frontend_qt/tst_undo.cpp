// Undo in the window: a JPEG whose EXIF (with GPS and an orientation)
// exiftool wrote, turned and undone, shows its whole record again in the
// metadata overview; the undo step and its restore run while the window
// waits for the worker. The steps belong to the picture they were made
// on: another picture opened after them has nothing to undo, and nothing
// of the one before can be saved under its name.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include "DialogMetaInfo.h"
#include "core/kxbridge.h"
#include "support/JpegFile.h"
#include "support/QtTestEnv.h"

class UndoTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void overviewAfterUndo();
    void undoStaysWithItsPicture();
};

namespace {

// A w x h JPEG of our writer with the EXIF tags exiftool writes into it.
bool writeJpegWithExif(const QString& path, uint32_t w, uint32_t h, const QStringList& tags) {
    KX_GfxBuffer* b = MakeGfx(w, h, 24, ONEPLANE);
    if (!b) return false;
    for (uint32_t i = 0; i < w * h * 3u; ++i) b->Data[i] = uint8_t(i * 5);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool ok = WriteJpeg(path, b);
    KXSUP_FreeGfxBuffer(b);
    if (!ok) return false;
    QProcess p;
    p.setProcessEnvironment(OtherProgramsEnvironment());
    p.start(QStringLiteral("exiftool"), QStringList{"-q", "-m", "-overwrite_original"} + tags + QStringList{path});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

bool writeFixture(const QString& path) {
    return writeJpegWithExif(path, 40, 24,
                             {"-EXIF:Orientation#=6", "-GPSLatitude=48 8 54.37", "-GPSLatitudeRef=N",
                              "-GPSLongitude=11 34 31.2", "-GPSLongitudeRef=W"});
}

struct Overview {
    bool seen = false, gps = false;
    int orientation = -1;
    QString more2, link;
};

}  // namespace

void UndoTest::initTestCase() {
    if (!ReaderReady("kxoJFIF") || !ReaderReady("kxoRGFX") || !OperatorReady(4))
        QSKIP("needs the JPEG module (kxoJFIF), RGFX undo files (kxoRGFX) and Rotate (kxpRotate)");
    QVERIFY2(!QStandardPaths::findExecutable("exiftool").isEmpty(), "exiftool missing (./test.sh installs it: tools/deps.sh)");
}

// The GPS position and the orientation are there before the turn and
// again after one undo.
void UndoTest::overviewAfterUndo() {
    Sandbox box({"META_LOAD=YES", "UNDO=YES", "THREADED_PROGRESS=YES"});
    const QString pic = box.pictures() + "/gps.jpg";
    QVERIFY(writeFixture(pic));
    ScriptedUi ui;
    Main w(box.options(&ui));
    QCOMPARE(w.LoadFile(pic), 0u);

    auto overview = [&w] {
        Overview o;
        w.dialogScript = [&o](QDialog* d) {
            if (auto* m = qobject_cast<DialogShowEXIF*>(d)) {
                o.seen = true;
                o.gps = m->checkBoxGPS->isChecked();
                o.orientation = m->numericOrientation->value();
                o.more2 = m->textBoxMore2->text();
                o.link = m->gpsText(0);
            }
            return 0;
        };
        w.Trigger("meta.show");
        w.dialogScript = nullptr;
        return o;
    };
    const Overview before = overview();
    QVERIFY(before.seen);
    QVERIFY(before.gps);
    QCOMPARE(before.orientation, 6);

    QVERIFY(w.Trigger("rot.180"));
    QCOMPARE(w.app.UndoCount, 1u);
    QVERIFY(w.Trigger("edit.undo"));
    QCOMPARE(w.app.UndoCount, 0u);
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DONE_UNDO"));

    const Overview after = overview();
    QVERIFY(after.seen);
    QVERIFY(after.gps);
    QCOMPARE(after.orientation, 6);
    QCOMPARE(after.more2, before.more2);
    QCOMPARE(after.link, QStringLiteral("mlat=48.1484361111111&mlon=-11.5753333333333&zoom=8"));
}

// The walk that lost a photo: landscape.jpg turned with R and saved
// elsewhere, then the camera's P.jpg opened; Ctrl+Z brought the landscape
// back as "P.jpg", and saving it (here: Save in the question on leaving,
// with the proposed name) put it over the photo. Now Ctrl+Z finds nothing
// to undo, the photo stays shown with its EXIF and unchanged, and leaving
// asks nothing and writes nothing.
void UndoTest::undoStaysWithItsPicture() {
    if (!ReaderReady("kxoPNG")) QSKIP("needs the PNG module");
    Sandbox box({"META_LOAD=YES", "UNDO=YES"});
    const QString landscape = box.pictures() + "/landscape.jpg", photo = box.root() + "/work/P.jpg",
                  rotated = box.root() + "/out/l_rot.png";
    QVERIFY(writeJpegWithExif(landscape, 60, 45, {"-Artist=Landscape"}));
    QVERIFY(writeJpegWithExif(photo, 120, 90, {"-Make=Camera", "-Model=P", "-DateTimeOriginal=2024:05:01 10:00:00"}));
    QVERIFY(QDir().mkpath(QFileInfo(rotated).absolutePath()));
    const QByteArray photoBytes = ReadBytes(photo);
    ScriptedUi ui;
    Main w(box.options(&ui));
    int asked = 0;
    w.dialogScript = [&asked, &ui, &photo](QDialog* d) {
        if (auto* q = qobject_cast<QMessageBox*>(d); q && q->button(QMessageBox::Save)) {
            ++asked;
            ui.saveNames.push_back(photo);  // the proposal, taken as it is
            q->button(QMessageBox::Save)->click();
        }
        return 0;
    };
    auto size = [] {
        const KX_GfxBuffer* b = KX_GetGfxBuffer();
        return b ? QSize(int(b->Width), int(b->Height)) : QSize();
    };

    ui.openNames = {landscape};
    QVERIFY(w.Trigger("file.open"));
    QCOMPARE(size(), QSize(60, 45));
    QTest::keyClick(&w, Qt::Key_R);
    QCOMPARE(size(), QSize(45, 60));
    QCOMPARE(w.app.UndoCount, 1u);
    w.comboBoxFormat->setCurrentText(QStringLiteral("PNG"));
    ui.saveNames = {rotated};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(QImage(rotated).size(), QSize(45, 60));

    w.comboBoxFormat->setCurrentText(QStringLiteral("JPEG"));
    ui.openNames = {photo};
    QVERIFY(w.Trigger("file.open"));
    QCOMPARE(size(), QSize(120, 90));
    QCOMPARE(w.app.UndoCount, 0u);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_ERROR") + " " + w.Msg("TXT_NO_UNDO"));
    QCOMPARE(size(), QSize(120, 90));
    QCOMPARE(w.labelFileName->text(), QStringLiteral("P.jpg"));
    QVERIFY(!w.app.Modified);
    const KXOSpecialInfo* meta = KX_GetMetaData();
    QVERIFY(meta && meta->Exif && meta->ExifSize);

    QVERIFY(w.Trigger("file.exit"));
    QCOMPARE(asked, 0);
    QVERIFY(!w.isVisible());
    QCOMPARE(ReadBytes(photo), photoBytes);
}

KX_QTEST_MAIN(UndoTest)
#include "tst_undo.moc"
