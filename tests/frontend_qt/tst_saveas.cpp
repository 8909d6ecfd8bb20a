// Save As proposes the current picture's own name with the chosen writer's
// usual ending, in the folder it was last saved to or else the one it came
// from; a picture without a file gets the last save's folder and no name.
// The Open dialog starts in that same folder of the current picture.
// A typed name whose ending belongs to another writer is never written
// silently in the chosen format: the user saves in the format the ending
// names, changes the ending, or cancels.
#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <optional>

#include "Clipboard.h"
#include "support/QtTestEnv.h"

namespace {

// The format Qt's readers find in the file's bytes ("png", "jpeg"), not
// from its name; empty when nothing is there.
QByteArray contentFormat(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&f);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

bool WriteJpeg(const QString& path, int w, int h) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return TestPicture(w, h).save(path, "JPEG", 90);
}

// Answers the typed-ending question with the button whose text starts
// with answer (empty: no question expected); counts the questions.
struct EndingAnswer {
    QString answer;
    QStringList asked;  // each question's text
    QStringList offered;  // the buttons of the last question
    int operator()(QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        if (!box) return 0;
        asked << box->text();
        offered.clear();
        QAbstractButton* pick = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            offered << b->text();
            if (!answer.isEmpty() && b->text().startsWith(answer)) pick = b;
        }
        if (pick) pick->click();
        else box->button(QMessageBox::Cancel)->click();
        return 0;
    }
};

}  // namespace

class SaveAsTest : public QObject {
    Q_OBJECT
private slots:
    void proposalIsThePicturesOwnName();
    void openStartsInThePicturesFolder();
    void typedEndingOfAnotherWriter_data();
    void typedEndingOfAnotherWriter();
    void refusalOfThePicturesKindSaysWhatMakesOneItTakes();
};

// The walk: photo_base.jpg saved as out/base_cms.png, then JPEG
// chosen: Save As proposes out/base_cms.jpg (not pics/base_cms.png). The
// Save button of the unsaved-changes question proposes the changed
// picture's own name, not that of an earlier save of another picture; a
// non-ASCII name keeps its letters; a picture from the clipboard gets the
// last save's folder and no name.
void SaveAsTest::proposalIsThePicturesOwnName() {
    if (!ReaderReady("kxoJFIF") || !ReaderReady("kxoPNG") || !OperatorReady(4))
        QSKIP("needs the JPEG and PNG modules and Rotate (kxpRotate)");
    Sandbox box({"SAVE_FORMAT=PNG"});
    const QString pics = box.root() + "/pics", out = box.root() + "/out";
    QVERIFY(QDir().mkpath(out));
    QVERIFY(WriteJpeg(pics + "/photo_base.jpg", 16, 12));
    QVERIFY(WriteJpeg(pics + "/cam.jpg", 10, 8));
    QVERIFY(WriteJpeg(pics + "/other.jpg", 6, 6));
    ScriptedUi ui;
    Main w(box.options(&ui));
    EndingAnswer answer;
    int unsaved = 0;  // unsaved-changes questions, answered Save
    w.dialogScript = [&](QDialog* d) {
        auto* q = qobject_cast<QMessageBox*>(d);
        if (q && q->button(QMessageBox::Discard)) {
            ++unsaved;
            q->button(QMessageBox::Save)->click();
            return 0;
        }
        return answer(d);
    };
    auto lastProposal = [&ui] { return ui.saveStarts.constLast() + " | " + ui.saveProposals.constLast(); };

    QCOMPARE(w.LoadFile(pics + "/photo_base.jpg"), 0u);
    QCOMPARE(w.comboBoxFormat->currentText(), QStringLiteral("PNG"));
    ui.saveNames = {out + "/base_cms.png"};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(lastProposal(), pics + " | photo_base.png");
    QCOMPARE(contentFormat(out + "/base_cms.png"), QByteArray("png"));

    // The picture was last saved to out, as base_cms.
    w.comboBoxFormat->setCurrentText(QStringLiteral("JPEG"));
    QVERIFY(w.Trigger("file.saveas"));  // cancelled
    QCOMPARE(lastProposal(), out + " | base_cms.jpg");
    QVERIFY(!QFile::exists(pics + "/base_cms.png"));

    // A picture saved under a non-ASCII name, then another one changed:
    // leaving it through Save proposes its own name, in its own folder.
    w.comboBoxFormat->setCurrentText(QStringLiteral("PNG"));
    QCOMPARE(w.LoadFile(pics + "/other.jpg"), 0u);
    const QString unusual = QStringLiteral("saved \u00e4 \u00fc.png");
    ui.saveNames = {out + "/" + unusual};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(contentFormat(out + "/" + unusual), QByteArray("png"));
    QCOMPARE(w.LoadFile(pics + "/cam.jpg"), 0u);
    QVERIFY(w.Trigger("rot.90"));
    QVERIFY(w.app.Modified);
    ui.saveNames = {pics + "/cam.png"};
    ui.openNames = {pics + "/photo_base.jpg"};
    QVERIFY(w.Trigger("file.open"));
    QCOMPARE(unsaved, 1);
    QCOMPARE(lastProposal(), pics + " | cam.png");
    QCOMPARE(QImageReader(pics + "/cam.png").size(), QSize(8, 10));
    QCOMPARE(KX_GetGfxBuffer()->Width, 16u);

    // Opened under its non-ASCII name: proposed with the letters it has,
    // and saved there.
    QCOMPARE(w.LoadFile(out + "/" + unusual), 0u);
    w.comboBoxFormat->setCurrentText(QStringLiteral("JPEG"));
    const QString again = QStringLiteral("saved \u00e4 \u00fc.jpg");
    ui.saveNames = {out + "/" + again};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(lastProposal(), out + " | " + again);
    QCOMPARE(contentFormat(out + "/" + again), QByteArray("jpeg"));

    // No file behind the picture: the last save's folder, no name.
    kxclip::PutImage(TestPicture(5, 4));
    QVERIFY(w.Trigger("file.openclip"));
    QCOMPARE(KX_GetGfxBuffer()->Width, 5u);
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(lastProposal(), out + " | ");
    QVERIFY(answer.asked.isEmpty());
}

// Saved elsewhere, the picture's folder is where it was saved (while that
// folder is there, else where it came from); another picture opened has
// its own folder.
void SaveAsTest::openStartsInThePicturesFolder() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoPNG")) QSKIP("needs the PNM and PNG modules");
    Sandbox box({"SAVE_FORMAT=PNG"});
    const QString pics = box.root() + "/pics", out = box.root() + "/out", other = box.root() + "/other";
    for (const QString& folder : {pics, out, other}) QVERIFY(QDir().mkpath(folder));
    QVERIFY(WritePPM(pics + "/a.ppm", TestPicture(8, 6)));
    QVERIFY(WritePPM(other + "/b.ppm", TestPicture(5, 4)));
    ScriptedUi ui;
    Main w(box.options(&ui));
    auto openStart = [&w, &ui] {
        w.Trigger("file.open");  // cancelled
        return ui.openStarts.constLast();
    };

    QCOMPARE(w.LoadFile(pics + "/a.ppm"), 0u);
    QCOMPARE(openStart(), pics);
    ui.saveNames = {out + "/a.png"};
    QVERIFY(w.Trigger("file.saveas"));
    QVERIFY(QFile::exists(out + "/a.png"));
    QCOMPARE(openStart(), out);
    QVERIFY(QDir(out).removeRecursively());
    QCOMPARE(openStart(), pics);

    ui.openNames = {other + "/b.ppm"};
    QVERIFY(w.Trigger("file.open"));
    QCOMPARE(KX_GetGfxBuffer()->Width, 5u);
    QCOMPARE(openStart(), other);
}

void SaveAsTest::typedEndingOfAnotherWriter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");   // the button pressed (empty: Cancel)
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("written");  // file name, empty: none
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("chosen");   // the format list afterwards
    QTest::addColumn<QByteArray>("locale");  // the desktop's (empty: the caller's)
    QTest::newRow("save as the ending's format") << "base_cms.png" << "Save as PNG" << 1 << "base_cms.png"
                                                 << QByteArray("png") << "PNG" << QByteArray();
    QTest::newRow("change the ending") << "base_cms.png" << "Change the ending to .jpg" << 1 << "base_cms.jpg"
                                       << QByteArray("jpeg") << "JPEG" << QByteArray();
    QTest::newRow("cancel") << "base_cms.png" << "" << 1 << "" << QByteArray() << "JPEG" << QByteArray();
    QTest::newRow("upper-case ending of another writer") << "SHOT.TIF" << "Save as TIFF" << 1 << "SHOT.TIF"
                                                         << QByteArray("tiff") << "TIFF" << QByteArray();
    // Turkish case rules pair I with dotless ı: an ending still folds A-Z alone.
    QTest::newRow("upper-case ending under Turkish rules") << "SHOT.TIF" << "Save as TIFF" << 1 << "SHOT.TIF"
                                                           << QByteArray("tiff") << "TIFF" << QByteArray("tr_TR.UTF-8");
    QTest::newRow("the writer's own other ending") << "a.JPEG" << "" << 0 << "a.JPEG" << QByteArray("jpeg") << "JPEG"
                                                   << QByteArray();
    QTest::newRow("no ending") << "plain" << "" << 0 << "plain.jpg" << QByteArray("jpeg") << "JPEG" << QByteArray();
    QTest::newRow("an ending no writer uses") << "data.bin" << "" << 0 << "data.bin" << QByteArray("jpeg") << "JPEG"
                                              << QByteArray();
}

// JPEG chosen, a name typed: with another writer's ending the question
// comes first, and the file holds the format its name says.
void SaveAsTest::typedEndingOfAnotherWriter() {
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(int, questions);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QFETCH(QString, chosen);
    QFETCH(QByteArray, locale);
    std::optional<InLocale> desktopLocale;
    if (!locale.isEmpty()) {
        desktopLocale.emplace(locale.constData());
        QVERIFY2(desktopLocale->ok, "locale missing (./test.sh installs locales-all: tools/deps.sh)");
    }
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoJFIF") || !ReaderReady("kxoPNG") || !ReaderReady("kxoTIFF"))
        QSKIP("needs the PNM, JPEG, PNG and TIFF modules");
    Sandbox box;
    const QString in = box.pictures() + "/in.ppm", folder = box.root() + "/out";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WritePPM(in, TestPicture(12, 9)));
    ScriptedUi ui;
    Main w(box.options(&ui));
    EndingAnswer script{answer, {}, {}};
    w.dialogScript = [&script](QDialog* d) { return script(d); };
    QCOMPARE(w.LoadFile(in), 0u);
    w.comboBoxFormat->setCurrentText(QStringLiteral("JPEG"));
    // The second name is what the save dialog gives back when it opens
    // again with the changed ending.
    ui.saveNames = {folder + "/" + typed, folder + "/base_cms.jpg"};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(script.asked.size(), questions);
    if (questions) {
        QVERIFY2(script.asked[0].contains(typed) && script.asked[0].contains("JPEG"), qPrintable(script.asked[0]));
        QVERIFY2(script.offered.size() == 3, qPrintable(script.offered.join(", ")));
    }
    const bool reopened = answer.startsWith(QLatin1String("Change"));
    QCOMPARE(ui.saveProposals.size(), reopened ? 2 : 1);
    if (reopened) {
        QCOMPARE(ui.saveStarts.value(1), folder);
        QCOMPARE(ui.saveProposals.value(1), QStringLiteral("base_cms.jpg"));
    }
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files, written.isEmpty() ? QStringList() : QStringList{written});
    if (!written.isEmpty()) {
        QCOMPARE(contentFormat(folder + "/" + written), format);
        QCOMPARE(QImageReader(folder + "/" + written).size(), QSize(12, 9));
    }
    QCOMPARE(w.comboBoxFormat->currentText(), chosen);
}

// Save As JPEG of a 16-bit grey picture: the writer's refusal is followed
// by kxop's hint, the picture and the menu entry that makes one JPEG takes;
// the entry does, and the save then works.
void SaveAsTest::refusalOfThePicturesKindSaysWhatMakesOneItTakes() {
    if (!ReaderReady("kxoJFIF") || !ReaderReady("kxoPNG") || !OperatorReady(0))
        QSKIP("needs the JPEG and PNG modules and AnyTo24Bit (kxpAnyTo24Bit)");
    Sandbox box({"SAVE_FORMAT=PNG"});
    const QString grey = box.root() + "/grey16.png", out = box.root() + "/grey.jpg";
    QImage deep(6, 4, QImage::Format_Grayscale16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) deep.setPixelColor(x, y, QColor::fromRgba64(QRgba64::fromRgba64(x * 9000, x * 9000, x * 9000, 65535)));
    QVERIFY(deep.save(grey, "PNG"));
    ScriptedUi ui;
    Main w(box.options(&ui));
    QCOMPARE(w.LoadFile(grey), 0u);
    w.comboBoxFormat->setCurrentText(QStringLiteral("JPEG"));
    ui.saveNames = {out};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(w.labelStatus->text(),
             QStringLiteral("Error saving: Can't handle file(type) requirements. JPEG does not take a 16-bit grey picture: "
                            "Image > Color Depth > Convert to 24 Bit makes one it takes."));
    QVERIFY(!QFile::exists(out));
    QVERIFY(w.Trigger("depth.24"));
    ui.saveNames = {out};
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(contentFormat(out), QByteArray("jpeg"));
}

KX_QTEST_MAIN(SaveAsTest)
#include "tst_saveas.moc"
