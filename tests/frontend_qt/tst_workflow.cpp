// Through the menus with scripted pickers: open -> operate -> undo -> save;
// the information area for palette, HAM, alpha and profiled pictures; the
// slide show's order and stepping; the settings dialog and the language
// switch.
#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <functional>

#include "DialogAreaSelect.h"
#include "DialogColorimetric.h"
#include "DialogOptions.h"
#include "DialogRawImport.h"
#include "FolderWalk.h"
#include "View.h"
#include "core/catalogue.h"
#include "core/kxsettings.h"
#include "support/QtTestEnv.h"

// Each slot builds its own Sandbox, ScriptedUi and Main, but the current picture set through
// KX_SetGfxBuffer is shared by the whole process, so the tests that plant a buffer by hand set it
// back to nullptr before they return.
class WorkflowTest : public QObject {
    Q_OBJECT
private slots:
    void openOperateUndoSave();
    void statusLightTellsHowACommandEnded();
    void statusLightFollowsTheMessage_data();
    void statusLightFollowsTheMessage();
    void informationArea_data();
    void informationArea();
    void increasePaletteDepthRefusesPlanes();
    void diaShowOrder();
    void diaShowStepping();
    void diaShowThroughWindow();
    void diaShowPicturesInVideoNamedFolder();
    void undoSwitchGovernsTheCommand();
    void undoAndExportNotesNeedAPicture();
    void profileButtonFollowsTheProfile();
    void settingsClamps();
    void languageSwitch();
};

// Opens a 30 x 10 PPM, turns it a quarter, undoes that, turns it half way and saves it as PNM,
// checking the labels and the Modified flag after each step, then checks that exit asks before
// dropping a changed picture.
void WorkflowTest::openOperateUndoSave() {
    // The skip names every module that the steps below load or write through; without one of them
    // a step fails instead of testing the window.
    if (!ReaderReady("kxoPNM") || !OperatorReady(4) || !ReaderReady("kxoRGFX"))
        QSKIP("needs the PNM reader and writer, Rotate (kxpRotate) and RGFX undo files (kxoRGFX)");
    Sandbox box;
    const QString in = box.pictures() + "/in.ppm", out = box.pictures() + "/out.ppm";
    QVERIFY(WritePPM(in, TestPicture(30, 10)));
    ScriptedUi ui;
    // The scripted pickers answer the open and save dialogs from these queues, so no real file
    // dialog opens.
    ui.openNames.push_back(in);
    ui.saveNames.push_back(out);
    Main w(box.options(&ui));
    QVERIFY(w.Trigger("file.open"));
    QCOMPARE(w.labelFileInfo->text(), QStringLiteral("PNM 30 x 10 x 24"));
    QVERIFY(w.Trigger("rot.90"));
    // A quarter turn swaps 30 x 10 to 10 x 30, so the width becomes 10.
    QCOMPARE(KX_GetGfxBuffer()->Width, 10u);
    QVERIFY(w.app.Modified);
    QCOMPARE(w.labelFileName->text(), QStringLiteral("in.ppm*"));
    // After an operation the information line no longer names the file format: it shows the
    // TXT_BUFFER text with the new size and depth.
    QCOMPARE(w.labelFileInfo->text(), w.Msg("TXT_BUFFER") + " 10 x 30 x 24");
    QCOMPARE(w.labelSubType->text(), w.Msg("TXT_NO_SUBTYPE2"));
    // Undo reads the step back from an RGFX undo file, which is why kxoRGFX is required; the width
    // returns to 30.
    QVERIFY(w.Trigger("edit.undo"));
    QCOMPARE(KX_GetGfxBuffer()->Width, 30u);
    QVERIFY(w.Trigger("rot.180"));
    // The format box chooses the writer; the filter checked next is the one that Save As handed to
    // the scripted save picker.
    w.comboBoxFormat->setCurrentText(QStringLiteral("PNM"));
    QVERIFY(w.Trigger("file.saveas"));
    QCOMPARE(ui.saveFilters.value(0), QStringLiteral("PNM (*.pnm *.ppm *.pgm *.PNM *.PPM *.PGM)"));
    QImage saved(out);
    // A half turn keeps the size at 30 x 10, unlike the quarter turn before it.
    QCOMPARE(saved.size(), QSize(30, 10));
    // Turned half way round: the marked corner is now bottom right.
    QCOMPARE(saved.pixelColor(29, 9), QColor(Qt::white));
    QVERIFY(!w.app.Modified);  // saved: nothing would be lost
    QCOMPARE(w.labelFileName->text(), QStringLiteral("out.ppm"));
    // Exit of a changed picture asks once; Cancel keeps the window.
    QVERIFY(w.Trigger("rot.180"));
    int asked = 0;
    // The hook sees each modal dialog the window opens; it counts only message boxes and presses
    // Cancel, so the exit question is refused.
    w.dialogScript = [&asked](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d)) {
            ++asked;
            box->button(QMessageBox::Cancel)->click();
        }
        return 0;
    };
    // Trigger still reports true when the exit is cancelled; the remaining window and the single
    // question show that the cancel was honoured.
    QVERIFY(w.Trigger("file.exit"));
    QCOMPARE(asked, 1);
    QVERIFY(w.isVisible());
}

// The status light tells how a command ended: a failure leaves its message
// under the red light, a picture whose data ended early says so under the
// warning light, a success turns it green.
void WorkflowTest::statusLightTellsHowACommandEnded() {
    // Both readers are needed: PNM for the good picture and JPEG for the cut one.
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoJFIF") || !OperatorReady(4))
        QSKIP("needs the PNM and JPEG readers and Rotate (kxpRotate)");
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    // The light is kept as a dynamic property "light" on the status button and is read back as a
    // KXStatusLight.
    auto light = [&w] { return KXStatusLight(w.buttonStatus->property("light").toInt()); };
    auto message = [](uint32_t code) { return QString::fromUtf8(KXL_GetErrorString(code)); };
    const QString good = box.pictures() + "/good.ppm", cut = box.pictures() + "/cut.jpg";
    QVERIFY(WritePPM(good, TestPicture(40, 30)));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    // Qt's JPEG writer may be absent from a build, and then no cut JPEG can be made, so the test
    // is skipped instead of failing.
    if (!TestPicture(400, 300).save(&buffer, "JPEG", 90)) QSKIP("needs Qt's JPEG writer");
    // Keeping two thirds of the encoded bytes makes the reader hit the end of the data; for
    // example, a 9000-byte stream keeps its first 6000.
    QVERIFY(WriteBytes(cut, jpeg.left(jpeg.size() * 2 / 3)));

    // Nothing to turn: the entry is off; the command itself refuses too.
    QVERIFY(!w.Trigger("rot.90"));
    // The entry is enabled by hand so the command itself runs and refuses, leaving
    // KXERR_NOVIEWABLEDATA under the red light.
    w.actions.value("rot.90")->setEnabled(true);
    QVERIFY(w.Trigger("rot.90"));
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_ERROR") + " " + message(KXERR_NOVIEWABLEDATA));
    QCOMPARE(light(), KXStatusLight::Failed);

    ui.openNames = {cut};
    QVERIFY(w.Trigger("file.open"));
    // The cut file still yields a buffer; if it does not, the status text is printed to show why.
    QVERIFY2(KX_GetGfxBuffer(), qPrintable(w.labelStatus->text()));
    // If the key had no text, the comparison below could pass on ": " plus the error message
    // alone, so the key must be found first.
    QVERIFY(!w.Msg("TXT_LOADED_INCOMPLETE").isEmpty());
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_LOADED_INCOMPLETE") + ": " + message(KXERR_EOF));
    QCOMPARE(light(), KXStatusLight::Flawed);

    // Saving into a folder that does not exist must fail; Trigger still returns true because the
    // command ran.
    ui.saveNames = {box.root() + "/no/such/folder/out.ppm"};
    w.comboBoxFormat->setCurrentText(QStringLiteral("PNM"));
    QVERIFY(w.Trigger("file.saveas"));
    QVERIFY(w.labelStatus->text().startsWith(w.Msg("TXT_ERROR_SAVING") + ": "));
    QCOMPARE(light(), KXStatusLight::Failed);

    // A good load after the failed save must turn the light green again.
    ui.openNames = {good};
    QVERIFY(w.Trigger("file.open"));
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DONE"));
    QCOMPARE(light(), KXStatusLight::Green);
}

namespace {

// What is open when a command runs: nothing, p.ppm (no alpha, no metadata)
// or a.png (8-bit alpha).
enum class Picture { None, Plain, Alpha };

// How a command ends: its status text and the light beside it. A failure
// must not show under the green light of the load before it, a success not
// under the red light of "Error: Nothing to undo." before it.
struct CommandEnd {
    // Shown as the data row's name.
    const char* name;
    // Checked before the row runs; a false result skips the row when a module that the command
    // needs is not built.
    std::function<bool()> ready;
    // What the test loads before it runs the command.
    Picture picture;
    // Runs the command against the window, the scripted pickers and the sandbox folders.
    std::function<void(Main&, ScriptedUi&, const Sandbox&)> run;
    const char* textKey;  // the status text starts with this key's text
    // The light expected once the command has finished.
    KXStatusLight light;
};

// Undo off: writing a step turns the light green on its way, and undo
// says there is nothing to undo.
void undoOff(Main& w) { w.checkBoxUndo->setChecked(false); }

// A command whose menu entry is off without a picture, run all the same.
void triggerAnyway(Main& w, const char* id) {
    // QHash::value returns nullptr for an unknown id, so only an action that exists is enabled;
    // Trigger's result is ignored because the test checks the status text.
    if (QAction* a = w.actions.value(QLatin1String(id))) a->setEnabled(true);
    w.Trigger(QLatin1String(id));
}

// The area dialog: confirmed on the left 3 columns, or cancelled.
void chooseArea(Main& w) {
    // The area hook receives the dialog; a width of 3 with OK selects the left 3 columns, and
    // returning 0 lets the command go on.
    w.areaScript = [](DialogAreaSelect* d) {
        d->numericUpDownW->setValue(3);
        d->buttonOK->click();
        return 0;
    };
}
void cancelArea(Main& w) {
    // Cancel in the area dialog; the command must then end with its own cancel message.
    w.areaScript = [](DialogAreaSelect* d) {
        d->buttonCancel->click();
        return 0;
    };
}

// KX_ICC_DIR is joined to the file name as adjacent string literals, so the path is fixed when the
// test is built.
const QString kProfile = QStringLiteral(KX_ICC_DIR "/sRGB_IEC61966-2-1_black_scaled.icc");

// A function-local static builds the table once on first use; the data function and the test both
// index it, so a row number means the same command in both.
const std::vector<CommandEnd>& commandEnds() {
    using L = KXStatusLight;
    static const std::vector<CommandEnd> table = {
        {"undo with nothing to undo", [] { return ReaderReady("kxoRGFX"); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("edit.undo"); }, "TXT_ERROR", L::Failed},
        {"metadata of a picture without any", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("meta.show"); }, "TXT_ERROR", L::Failed},
        {"copy alpha of a picture without it", [] { return OperatorReady(18); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("edit.copyalpha"); }, "TXT_ERROR", L::Failed},
        {"open from a clipboard without a picture", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // The clipboard holds only text, so opening from it finds no picture and ends with
             // TXT_ERROR_LOADING.
             QGuiApplication::clipboard()->setText(QStringLiteral("only text"));
             w.Trigger("file.openclip");
         },
         "TXT_ERROR_LOADING", L::Failed},
        {"export alpha into a missing folder", [] { return true; }, Picture::Alpha,
         [](Main& w, ScriptedUi& ui, const Sandbox& box) {
             // PNG is chosen so the alpha export is written as PNG; the folder in the name does
             // not exist, so writing fails.
             w.comboBoxFormat->setCurrentText(QStringLiteral("PNG"));
             ui.saveNames = {box.root() + "/missing/alpha.png"};
             w.Trigger("file.export.alpha");
         },
         "TXT_ERROR_SAVING", L::Failed},
        {"import a profile that is no profile", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi& ui, const Sandbox& box) {
             // Three hundred bytes of 'x' are a readable file that is no valid profile, so the
             // import fails after it opens the file.
             WriteBytes(box.root() + "/junk.icc", QByteArray(300, 'x'));
             ui.openNames = {box.root() + "/junk.icc"};
             w.Trigger("file.import.meta.icc");
         },
         "TXT_ERROR_LOADING", L::Failed},
        {"import an XMP file that is not there", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi& ui, const Sandbox& box) {
             // The picker offers a file that was never written, so the import cannot read it.
             ui.openNames = {box.root() + "/missing.xmp"};
             w.Trigger("file.import.meta.rawmeta.xmp");
         },
         "TXT_ERROR", L::Failed},
        // Commands that find nothing to do, or are cancelled, say so under
        // the red light too.
        {"fix the orientation of a picture without metadata", [] { return OperatorReady(4) && OperatorReady(25); },
         Picture::Plain, [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("rot.fixorientation"); },
         "TXT_AUTOROTATE_NO_METADATA", L::Failed},
        {"import alpha without choosing a file", [] { return OperatorReady(49); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("file.import.alpha"); }, "TXT_ADDALPHA_NO_SOURCE", L::Failed},
        {"cancel the area selection", [] { return OperatorReady(21); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // The area hook must be set before the command, since the command consults it as soon
             // as the area dialog opens.
             cancelArea(w);
             w.Trigger("edit.mark");
         },
         "TXT_AREA_SELECT_CANCEL", L::Failed},
        {"cancel the area of Crop (Select)", [] { return OperatorReady(21); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             cancelArea(w);
             w.Trigger("shape.cropselect");
         },
         "TXT_CROP_SELECT_CANCEL", L::Failed},
        {"cancel the raw data import", [] { return KX_IsBuilt("kxoRAW_Import"); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // Only the raw import dialog is cancelled; any other dialog passes through
             // unanswered.
             w.dialogScript = [](QDialog* dlg) {
                 if (auto* d = qobject_cast<DialogKXORAWImport*>(dlg)) d->buttonCancel->click();
                 return 0;
             };
             w.Trigger("file.import.image.raw");
         },
         "TXT_ERROR_IMPORTING", L::Failed},
        {"switch off Auto 24/48 under an area", [] { return OperatorReady(21); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // An area is marked first; unticking Auto 24/48 while an area is active is refused
             // with TXT_AREA_AUTOCONV_ACTIVE_NEED.
             chooseArea(w);
             w.Trigger("edit.mark");
             w.checkBoxAutoConv->setChecked(false);
         },
         "TXT_AREA_AUTOCONV_ACTIVE_NEED", L::Failed},
        {"tick Area without a picture", [] { return true; }, Picture::None,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.checkBoxArea->setChecked(true); }, "TXT_NO_FILE_LOADED", L::Failed},
        {"Cut without a picture", [] { return true; }, Picture::None,
         [](Main& w, ScriptedUi&, const Sandbox&) { triggerAnyway(w, "edit.cut"); }, "TXT_NO_FILE_LOADED", L::Failed},
        {"Crop (Select) without a picture", [] { return true; }, Picture::None,
         [](Main& w, ScriptedUi&, const Sandbox&) { triggerAnyway(w, "shape.cropselect"); }, "TXT_NO_FILE_LOADED",
         L::Failed},
        {"red-eye fix without a picture", [] { return true; }, Picture::None,
         [](Main& w, ScriptedUi&, const Sandbox&) { triggerAnyway(w, "manip.redeye"); }, "TXT_NO_FILE_LOADED", L::Failed},
        // Successes after a failure.
        {"copy the picture", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("edit.copy"); }, "TXT_CLIP_COPY_IMAGE", L::Green},
        {"copy the alpha channel", [] { return OperatorReady(18); }, Picture::Alpha,
         [](Main& w, ScriptedUi&, const Sandbox&) { w.Trigger("edit.copyalpha"); }, "TXT_CLIP_COPY_IMAGE_ALPHA", L::Green},
        {"mark an area", [] { return OperatorReady(21); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // Marking succeeds after the red light from the test's earlier Undo, so the green
             // must come from the mark.
             chooseArea(w);
             w.Trigger("edit.mark");
         },
         "TXT_AREA_SECTION", L::Green},
        {"drop the area", [] { return OperatorReady(21); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // The Undo after the mark ends with a status of its own, so the final text and light
             // come from unticking Area alone.
             chooseArea(w);
             w.Trigger("edit.mark");
             w.app.Undo();
             w.checkBoxArea->setChecked(false);
         },
         "TXT_AREA_DESELECT", L::Green},
        {"Crop (Select)", [] { return OperatorReady(21); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // Crop (Select) takes the 3 columns that the area hook chooses.
             chooseArea(w);
             w.Trigger("shape.cropselect");
         },
         "TXT_CROP_SECTION", L::Green},
        {"import a colour profile", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi& ui, const Sandbox&) {
             // With undo off no undo step is written, and so no step can turn the light green;
             // only the import can.
             undoOff(w);
             ui.openNames = {kProfile};
             w.Trigger("file.import.meta.icc");
         },
         "TXT_DONE", L::Green},
        {"export the colour profile", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi& ui, const Sandbox& box) {
             // Undo between the import and the export only reports that there is nothing to undo,
             // so the green at the end comes from the export.
             undoOff(w);
             ui.openNames = {kProfile};
             w.Trigger("file.import.meta.icc");
             w.app.Undo();
             ui.saveNames = {box.root() + "/out.icc"};
             w.Trigger("file.export.meta.icc");
         },
         "TXT_DONE", L::Green},
        {"colorimetry", [] { return OperatorReady(14); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // Apply confirms the colorimetry dialog; undo is off so that no undo step can make
             // the green.
             undoOff(w);
             w.dialogScript = [](QDialog* dlg) {
                 if (auto* d = qobject_cast<DialogColorimetric*>(dlg)) d->buttonApply->click();
                 return 0;
             };
             w.Trigger("adjust.colorimetry");
         },
         "TXT_DONE", L::Green},
        {"swap the byte order of a 48-bit picture", [] { return OperatorReady(1); }, Picture::Plain,
         [](Main& w, ScriptedUi&, const Sandbox&) {
             // depth.48 makes a 48-bit picture for the byte swap; the Undo in between reports
             // nothing to undo, so the green comes from the swap alone.
             undoOff(w);
             w.Trigger("depth.48");
             w.app.Undo();
             w.Trigger("repair.endianswap");
         },
         "TXT_DONE", L::Green},
        {"import an XMP packet", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi& ui, const Sandbox& box) {
             // A minimal XMP packet: a single empty x:xmpmeta element.
             WriteBytes(box.root() + "/p.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>\n");
             ui.openNames = {box.root() + "/p.xmp"};
             w.Trigger("file.import.meta.rawmeta.xmp");
         },
         "TXT_DONE", L::Green},
        {"slide show of an empty folder", [] { return true; }, Picture::Plain,
         [](Main& w, ScriptedUi& ui, const Sandbox& box) {
             // An empty folder gives the show nothing to display; it must still end with
             // TXT_DIASHOW_FINISHED under the green light.
             QDir().mkpath(box.root() + "/empty");
             ui.folders = {box.root() + "/empty"};
             w.Trigger("file.diashow");
         },
         "TXT_DIASHOW_FINISHED", L::Green},
    };
    return table;
}

}  // namespace

// One data row per table entry, named by its name and carrying its index into commandEnds().
void WorkflowTest::statusLightFollowsTheMessage_data() {
    QTest::addColumn<int>("command");
    for (size_t i = 0; i < commandEnds().size(); ++i) QTest::newRow(commandEnds()[i].name) << int(i);
}

// The light beside the status line follows the message a command ends with.
void WorkflowTest::statusLightFollowsTheMessage() {
    QFETCH(int, command);
    const CommandEnd& c = commandEnds()[size_t(command)];
    // The PNM and PNG readers are needed to load the picture, and each row's ready() covers its
    // own command.
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoPNG") || !c.ready()) QSKIP("needs the PNM and PNG modules and the command's own");
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    auto light = [&w] { return KXStatusLight(w.buttonStatus->property("light").toInt()); };
    if (c.picture != Picture::None) {
        const bool alpha = c.picture == Picture::Alpha;
        const QString file = box.pictures() + (alpha ? "/a.png" : "/p.ppm");
        // The ARGB picture with one pixel at alpha 100 makes the PNG carry an alpha channel, so
        // a.png loads with alpha.
        if (alpha) {
            QImage picture = TestPicture(8, 6).convertToFormat(QImage::Format_ARGB32);
            picture.setPixelColor(1, 1, QColor(10, 20, 30, 100));
            QVERIFY(picture.save(file, "PNG"));
        } else {
            QVERIFY(WritePPM(file, TestPicture(8, 6)));
        }
        QCOMPARE(w.LoadFile(file), 0u);
    }
    // Before the command runs the light is green, whether a load just succeeded or nothing was
    // loaded.
    QCOMPARE(light(), KXStatusLight::Green);
    // A row that expects green first turns the light red with an empty undo, so a green at the end
    // proves that the command changed it; a row that expects red starts from green for the same
    // reason.
    if (c.light != KXStatusLight::Failed) {
        w.app.Undo();  // undo is off: nothing to undo
        QCOMPARE(light(), KXStatusLight::Failed);
    }
    c.run(w, ui, box);
    // startsWith allows text that follows the key, such as an error detail; on failure the actual
    // status is printed.
    QVERIFY2(w.labelStatus->text().startsWith(w.Msg(QLatin1String(c.textKey))), qPrintable(w.labelStatus->text()));
    QCOMPARE(light(), c.light);
}

// Kind codes used below: 0 palette with single transparent colour 5, 1 HAM, 2 24-bit with 8-bit
// alpha map, 3 palette with alpha table, 4 plain 24-bit.
void WorkflowTest::informationArea_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("flags");
    QTest::newRow("palette, transparent index 5") << 0 << "Transparent Color (5)";
    QTest::newRow("HAM6") << 1 << "HAM6";
    QTest::newRow("24 bit, 8-bit alpha") << 2 << "8 Bit Alpha";
    QTest::newRow("palette, alpha table") << 3 << "8 Bit AlphaMap";
    QTest::newRow("plain") << 4 << "";
}

void WorkflowTest::informationArea() {
    QFETCH(int, kind);
    QFETCH(QString, flags);
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    KX_GfxBuffer* b = nullptr;
    // Kinds 2 and 4 are 24-bit, kind 1 (HAM) is 6-bit, and kinds 0 and 3 are 8-bit palette
    // pictures.
    const uint32_t depth = kind == 2 || kind == 4 ? 24 : kind == 1 ? 6 : 8;
    // Data for 4 x 4 pixels: 48 bytes at three bytes per pixel for 24-bit, 16 bytes at one byte
    // per pixel otherwise.
    QCOMPARE(KXSUP_AllocGfxBuffer(&b, 4, 4 * 4 * (depth == 24 ? 3 : 1), MEMF_CLEAR), 0u);
    b->Type = ONEPLANE;
    b->Width = b->Height = 4;
    b->ColorDepth = depth;
    // HAM and palette pixels both take one byte each, so only 24-bit uses 24 pixel bits.
    b->PixelBits = depth == 24 ? 24 : 8;
    b->ViewMode = kind == 1 ? KXVIEWMODE_HAM : KXVIEWMODE_NONE;
    if (kind == 0) {
        b->AlphaType = KXALPHA_SINGLECOLOR;
        KXSUP_SetAlphaIndex(b, 5);
    } else if (kind == 2) {
        b->AlphaType = KXALPHA_CHANNEL8;
        // Sixteen bytes give one alpha byte to each of the 16 pixels.
        b->AlphaData = AllocVec(16, MEMF_CLEAR);
    } else if (kind == 3) {
        b->AlphaType = KXALPHA_MULTICOLOR;
        // 256 bytes give one alpha entry to each palette index.
        b->AlphaData = AllocVec(256, MEMF_CLEAR);
    }
    KX_SetGfxBuffer(b);
    // The buffer was set directly rather than loaded, so the picture commands are enabled by hand.
    w.enablePictureCommands(true);  // planted behind the window's back
    // Marked as virtual, so the name label must show TXT_NO_FILE_ATTACHED.
    w.app.IsVirtual = true;
    w.UpdateImageInfo(b);
    // An empty flags column stands for the catalogue's "no special flags" text.
    QCOMPARE(w.labelFileFlags->text(), flags.isEmpty() ? w.Msg("TXT_NO_SPECIAL_FLAGS") : flags);
    // section(' ', 1) drops the first word of the line, so "X 4 x 4 x 24" is compared as "4 x 4 x
    // 24".
    QCOMPARE(w.labelFileInfo->text().section(' ', 1), QStringLiteral("4 x 4 x %1").arg(depth));
    QCOMPARE(w.labelFileName->text(), w.Msg("TXT_NO_FILE_ATTACHED"));
    // Later tests must not find this buffer still set as the current picture.
    KX_SetGfxBuffer(nullptr);
}

void WorkflowTest::increasePaletteDepthRefusesPlanes() {
    Sandbox box;
    ScriptedUi ui;
    Main w(box.options(&ui));
    const struct {
        uint32_t type, depth, expectDepth;
        int messages;
    } rows[] = {{ONEPLANE, 1, 2, 0}, {BITPLANE, 1, 1, 0}, {ONEPLANE, 8, 8, 1}, {ONEPLANE, 24, 24, 1}};
    for (const auto& r : rows) {
        KX_GfxBuffer* b = nullptr;
        QCOMPARE(KXSUP_AllocGfxBuffer(&b, 4, 64, MEMF_CLEAR), 0u);
        b->Type = r.type;
        b->Width = b->Height = 4;
        b->ColorDepth = r.depth;
        b->ViewMode = KXVIEWMODE_NONE;
        // Planar rows of 4 one-bit pixels fit in one byte; the chunky rows leave BytesPerLine at
        // 0.
        b->BytesPerLine = r.type == BITPLANE ? 1 : 0;
        // Chunky pixels take at least 8 bits, or the depth above 8; planar pixels take 0 here.
        b->PixelBits = r.type == ONEPLANE ? (r.depth > 8 ? r.depth : 8) : 0;
        KX_SetGfxBuffer(b);
        w.enablePictureCommands(true);  // planted behind the window's back
        // Cleared for each row, so the count covers only this row's increase.
        ui.messages.clear();
        QVERIFY(w.Trigger("palette.increase"));
        QCOMPARE(KX_GetGfxBuffer()->ColorDepth, r.expectDepth);
        QCOMPARE(int(ui.messages.size()), r.messages);
        // A raised depth shows in the information line at once.
        if (r.expectDepth != r.depth) QVERIFY(w.labelFileInfo->text().endsWith(QStringLiteral(" x %1").arg(r.expectDepth)));
    }
    KX_SetGfxBuffer(nullptr);
}

void WorkflowTest::diaShowOrder() {
    Sandbox box;
    for (const char* n : {"b.ppm", "A.ppm", ".hidden.ppm", "c.PPM", "a2.ppm"}) QFile(box.pictures() + "/" + n).open(QIODevice::WriteOnly);
    QDir().mkpath(box.pictures() + "/Folder");
    QStringList names;
    // Only the file name after the last slash is compared.
    for (const QString& p : kxwalk::ListFolder(box.pictures(), false)) names << p.mid(p.lastIndexOf('/') + 1);
    // The hidden file and the subfolder are left out, and the order ignores case: "A.ppm" before
    // "a2.ppm", and "c.PPM" is kept despite its upper-case extension.
    QCOMPARE(names, (QStringList{"A.ppm", "a2.ppm", "b.ppm", "c.PPM"}));
    kxwalk::Neighbours n;
    // Neighbours of a2.ppm in that order: A.ppm before it, b.ppm after it, A.ppm first and c.PPM
    // last.
    n.Compute(box.pictures(), "a2.ppm");
    QVERIFY(n.previous.endsWith("/A.ppm"));
    QVERIFY(n.next.endsWith("/b.ppm"));
    QVERIFY(n.first.endsWith("/A.ppm"));
    QVERIFY(n.last.endsWith("/c.PPM"));
    QVERIFY(kxwalk::IsVideo("/x/clip.mp4"));
    // A bare ".mp4" with nothing before the dot is not taken for a video.
    QVERIFY(!kxwalk::IsVideo(".mp4"));
}

// Stepping over a folder of which "bad" cannot be opened; the script gives
// the viewer's answers in turn.
void WorkflowTest::diaShowStepping() {
    const QStringList files{"/f/one", "/f/bad", "/f/three", "/f/four"};
    // An answer is the viewer's reply: 0 forward, 1 back, 2 first, -1 stop. counts holds the third
    // argument given to the viewer, which in these cases numbers the openable files, skipping
    // "bad".
    struct Case {
        const char* name;
        QList<int> answers;
        bool loop;
        QStringList shown;
        QList<int> counts;
    } cases[] = {
        {"straight through", {0, 0, 0}, false, {"one", "three", "four"}, {1, 2, 3}},
        {"back to the previous", {0, 1, 0, 0, 0}, false, {"one", "three", "one", "three", "four"}, {1, 2, 1, 2, 3}},
        {"back on the first restarts", {1, 0, 0, 0}, false, {"one", "one", "three", "four"}, {1, 1, 2, 3}},
        {"first", {0, 2, -1}, false, {"one", "three", "one"}, {1, 2, 1}},
        {"stop", {0, -1}, false, {"one", "three"}, {1, 2}},
        {"loop", {0, 0, 0, 0, -1}, true, {"one", "three", "four", "one", "three"}, {1, 2, 3, 1, 2}},
    };
    for (const Case& c : cases) {
        QStringList shown;
        QList<int> counts;
        QList<int> answers = c.answers;
        kxwalk::RunDiaShow(
            files, [&] { return c.loop; }, [](const QString& p) { return !p.endsWith("bad"); },
            [&](const QString& p, int, int count) {
                shown << p.mid(3);
                counts << count;
                // When the script runs out of answers the viewer replies -1 and the show stops.
                return answers.isEmpty() ? -1 : answers.takeFirst();
            });
        QVERIFY2(shown == c.shown, c.name);
        QVERIFY2(counts == c.counts, c.name);
    }
    // A looping show over files that never open ends.
    int calls = 0;
    // Every load fails and loop stays on; the show still stops after one pass, with 4 loads and no
    // viewer call.
    kxwalk::RunDiaShow(files, [] { return true; }, [&](const QString&) { ++calls; return false; }, [](const QString&, int, int) { return 0; });
    QCOMPARE(calls, 4);
    // Loop is asked anew at each end of the list; a stop that came between
    // two slides ends the show before another file is loaded.
    QStringList loaded;
    bool looping = true;
    auto load = [&](const QString& p) {
        loaded << p.mid(3);
        return !p.endsWith("bad");
    };
    // Loop goes off once "four" is shown, so the show ends after one pass: "bad" is tried once and
    // nothing is loaded twice.
    kxwalk::RunDiaShow(files, [&] { return looping; }, load, [&](const QString& p, int, int) {
        if (p.endsWith("four")) looping = false;
        return 0;
    });
    QCOMPARE(loaded, (QStringList{"one", "bad", "three", "four"}));
    loaded.clear();
    bool stop = false;
    // The fifth argument is polled for a stop; the viewer sets it on the first slide, so only
    // "one" is loaded and the result reports stopped.
    const kxwalk::DiaShowResult r = kxwalk::RunDiaShow(
        files, [] { return true; }, load, [&](const QString&, int, int) { stop = true; return 0; }, [&] { return stop; });
    QCOMPARE(loaded, QStringList{"one"});
    QVERIFY(r.stopped);
}

// 2.txt sits between the two pictures; the status " (3#2)" shows the third file in the folder as
// the second picture shown.
void WorkflowTest::diaShowThroughWindow() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    Sandbox box;
    WritePPM(box.pictures() + "/1.ppm", TestPicture(8, 4));
    QFile(box.pictures() + "/2.txt").open(QIODevice::WriteOnly);
    WritePPM(box.pictures() + "/3.ppm", TestPicture(6, 6));
    ScriptedUi ui;
    ui.folders.push_back(box.pictures());
    Main w(box.options(&ui));
    QStringList statuses;
    w.viewerScript = [&](View* v) {
        statuses << w.labelStatus->text();
        // A null image ends the show with -1; otherwise 0 moves on.
        return v->image().isNull() ? -1 : 0;
    };
    QVERIFY(w.Trigger("file.diashow"));
    const QString running = w.Msg("TXT_DIASHOW_RUNNING");
    QCOMPARE(statuses, (QStringList{running + " (1#1)", running + " (3#2)"}));
    QCOMPARE(w.labelStatus->text(), w.Msg("TXT_DIASHOW_FINISHED"));
    // Once the show ends the last slide is not kept: no current buffer remains and the name label
    // reads TXT_NO_FILE_LOADED.
    QVERIFY(KX_GetGfxBuffer() == nullptr);
    QCOMPARE(w.labelFileName->text(), w.Msg("TXT_NO_FILE_LOADED"));
}

// Only a file that did not open is played as a video: pictures in a folder
// whose name holds a video extension are still pictures.
void WorkflowTest::diaShowPicturesInVideoNamedFolder() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    Sandbox box;
    // The folder name ends in ".mov", yet the two PPM files inside must be loaded and shown at
    // their own sizes.
    const QString folder = box.pictures() + "/holiday.mov";
    QVERIFY(QDir().mkpath(folder));
    WritePPM(folder + "/1.ppm", TestPicture(8, 4));
    WritePPM(folder + "/2.ppm", TestPicture(6, 6));
    ScriptedUi ui;
    ui.folders.push_back(folder);
    Main w(box.options(&ui));
    QList<QSize> shown;
    w.viewerScript = [&](View* v) {
        shown << v->image().size();
        return 0;
    };
    QVERIFY(w.Trigger("file.diashow"));
    QCOMPARE(shown, (QList<QSize>{{8, 4}, {6, 6}}));
}

// "UnDo active" off disables the undo command, from the pad as from a
// click, and Ctrl+Z then does nothing; on enables both again.
void WorkflowTest::undoSwitchGovernsTheCommand() {
    if (!ReaderReady("kxoPNM") || !OperatorReady(4) || !ReaderReady("kxoRGFX"))
        QSKIP("needs the PNM reader, Rotate (kxpRotate) and RGFX undo files (kxoRGFX)");
    // UNDO=no in the settings starts the window with the switch off.
    Sandbox box({"UNDO=no"});
    const QString pic = box.pictures() + "/wide.ppm";
    QVERIFY(WritePPM(pic, TestPicture(40, 20)));
    ScriptedUi ui;
    ui.openNames.push_back(pic);
    Main w(box.options(&ui));
    QVERIFY(!w.checkBoxUndo->isChecked());
    QVERIFY(!w.actions.value("edit.undo")->isEnabled());
    QVERIFY(w.Trigger("file.open"));
    // R turns the 40 x 20 picture a quarter, so the width becomes 20; with undo off, Ctrl+Z leaves
    // it there.
    QTest::keyClick(&w, Qt::Key_R);
    QCOMPARE(KX_GetGfxBuffer()->Width, 20u);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(KX_GetGfxBuffer()->Width, 20u);
    w.checkBoxUndo->setChecked(true);
    QVERIFY(w.actions.value("edit.undo")->isEnabled());
    // L turns it back to a width of 40, and with undo on Ctrl+Z restores the width of 20.
    QTest::keyClick(&w, Qt::Key_L);
    QCOMPARE(KX_GetGfxBuffer()->Width, 40u);
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(KX_GetGfxBuffer()->Width, 20u);
    w.checkBoxUndo->setChecked(false);
    QVERIFY(!w.actions.value("edit.undo")->isEnabled());
}

// Undo and the export notes work on the current picture: without one they
// are off like every entry that needs one, and Ctrl+Z does nothing. Undo
// also follows "UnDo active".
void WorkflowTest::undoAndExportNotesNeedAPicture() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoRGFX") || !KX_IsBuilt("kxoRAW"))
        QSKIP("needs the PNM reader, RGFX undo files (kxoRGFX) and the RAW writer");
    Sandbox box;
    const QString pic = box.pictures() + "/p.ppm";
    QVERIFY(WritePPM(pic, TestPicture(8, 6)));
    ScriptedUi ui;
    Main w(box.options(&ui));
    auto on = [&w](const char* id) { return w.actions.value(QLatin1String(id))->isEnabled(); };
    QVERIFY(w.checkBoxUndo->isChecked());
    QVERIFY(!on("edit.undo") && !on("file.export.image"));
    const QString ready = w.labelStatus->text();
    // Without a picture Ctrl+Z must not change the status text at all.
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.labelStatus->text(), ready);
    QCOMPARE(w.LoadFile(pic), 0u);
    QVERIFY(on("edit.undo") && on("file.export.image"));
    w.checkBoxUndo->setChecked(false);
    // Undo off disables only the undo entry; the export entry keeps following the picture.
    QVERIFY(!on("edit.undo") && on("file.export.image"));
    w.checkBoxUndo->setChecked(true);
    QVERIFY(on("edit.undo"));
    // None of these switches may raise a message box.
    QVERIFY(ui.messages.empty());
}

// The colour-profile button shows while the image carries a profile and
// goes when the profile is stripped.
void WorkflowTest::profileButtonFollowsTheProfile() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader (kxoPNM)");
    Sandbox box;
    const QString pic = box.pictures() + "/p.ppm";
    QVERIFY(WritePPM(pic, TestPicture(8, 8)));
    ScriptedUi ui;
    ui.openNames.push_back(pic);
    Main w(box.options(&ui));
    QVERIFY(w.Trigger("file.open"));
    // The bridge's own editable record, which it frees with the image.
    QCOMPARE(KX_CreateMetaData(), 0u);
    KXOSpecialInfo* meta = KX_GetMetaDataCheck(0);
    QVERIFY(meta);
    meta->IccData = static_cast<uint8_t*>(AllocVec(16, MEMF_CLEAR));
    meta->IccSize = 16;
    // Nothing tells the window about the new profile, so the information area is refreshed
    // directly.
    w.UpdateImageInfo(KX_GetGfxBuffer());
    QVERIFY(!w.buttonICCInfo->isHidden());
    QCOMPARE(w.labelFileFlags->text(), QStringLiteral("ICC"));
    // Stripping the metadata must hide the profile button and clear the ICC flag.
    QVERIFY(w.Trigger("meta.strip"));
    QVERIFY(w.buttonICCInfo->isHidden());
    QCOMPARE(w.labelFileFlags->text(), w.Msg("TXT_NO_SPECIAL_FLAGS"));
}

void WorkflowTest::settingsClamps() {
    const struct {
        const char* line;
        int KXProgramSettings::* field;
        int expected;
    } rows[] = {
        {"LOGLEVEL=0", &KXProgramSettings::LogLevel, 1},           {"LOGLEVEL=15", &KXProgramSettings::LogLevel, 9},
        {"LOGLEVEL=abc", &KXProgramSettings::LogLevel, 1},         {"UNDO_LIMIT=0", &KXProgramSettings::UndoMax, 1},
        {"UNDO_LIMIT=5000", &KXProgramSettings::UndoMax, 999},     {"UNDO_COMPRESS_FACTOR=12", &KXProgramSettings::UndoCompressLevel, 9},
        {"UNDO_COMPRESS_FACTOR=-3", &KXProgramSettings::UndoCompressLevel, 0},
        {"DIASHOW_TIMER_SEC=0", &KXProgramSettings::DiaTimerSec, 1},
    };
    for (const auto& r : rows) {
        Sandbox box({r.line});
        KXProgramSettings s;
        // The folders are encoded to local 8-bit names for the C reader.
        QByteArray env = QFile::encodeName(box.envDir()), arc = QFile::encodeName(box.progDir() + "/ENV/Kaxon5-Library/");
        QVERIFY(KXReadProgramSettings(env.constData(), arc.constData(), nullptr, &s));
        // s.*r.field reads the field that the row's member pointer selects.
        QVERIFY2(s.*r.field == r.expected, r.line);
    }
    // The dialog's fields keep their ranges: a stored level 0 shows as 1.
    Sandbox box;
    ScriptedUi ui;
    DialogOptions d(&ui);
    // Stored values are clamped to the fields' ranges: an undo limit of 5000 shows as 999, a log
    // level of 15 as 9, and a compress level of 0 as 1, although the reader keeps 0.
    d.Prepare(box.progDir(), box.envDir(), box.progDir() + "/ENV/Kaxon5-Library/", true, 5000, true, 15, true, 0);
    QCOMPARE(d.numericUnDoLimit->value(), 999);
    QCOMPARE(d.numericLogLevel->value(), 9);
    QCOMPARE(d.numericUnDoComp->value(), 1);
    QVERIFY(d.numericUnDoLimit->isEnabled());
    d.checkBoxUnDo->setChecked(true);
    // Ticking the dialog's UnDo box disables the limit field.
    QVERIFY(!d.numericUnDoLimit->isEnabled());
}

void WorkflowTest::languageSwitch() {
    Sandbox box({"LANGUAGE=english"});
    // The catalog named deutsch gives the menu, the toolbar and the no-file text; its ISO code
    // "deu" becomes the language button's "DEU".
    box.writeCatalog("deutsch", {"_catalog-iso-639-2=deu", "MEN_FILE=&Datei", "BAR_LOAD=&Laden", "TXT_NO_FILE_LOADED=Keine Datei."});
    box.writeCatalog("plain", {"_catalog-iso-639-2=pln", "MEN_FILE=Plain"});
    ScriptedUi ui;
    Main w(box.options(&ui));
    // The folder is queued for the folder picker that the Language button opens, then OK closes
    // the options dialog; the dialog's result is returned to the window.
    auto chooseLanguage = [&](const QString& folder) {
        ui.folders.push_back(folder);
        w.optionsScript = [&](DialogOptions* d) {
            d->buttonLanguage->click();
            d->buttonOK->click();
            return int(d->result());
        };
        QVERIFY(w.Trigger("options.program"));
    };
    chooseLanguage(box.progDir() + "/Resources/Locale/Catalogs/deutsch");
    QCOMPARE(w.language, QStringLiteral("deutsch"));
    QCOMPARE(w.menuStripMain->actions().first()->text(), QStringLiteral("&Datei"));
    QCOMPARE(w.toolStripLoad->text(), QStringLiteral("&Laden"));
    QCOMPARE(w.toolStripButtonLanguage->text(), QStringLiteral("DEU"));
    QCOMPARE(w.labelFileName->text(), QStringLiteral("Keine Datei."));
    QFile pad(box.envDir() + "Kaxon5.controlpad");
    QVERIFY(pad.open(QIODevice::ReadOnly));
    // The chosen language is written to the control pad so it survives a restart.
    QVERIFY(pad.readAll().contains("LANGUAGE=deutsch"));
    pad.close();
    // A catalog without BAR_LOAD keeps the previous language's text there.
    chooseLanguage(box.progDir() + "/Resources/Locale/Catalogs/plain");
    QCOMPARE(w.menuStripMain->actions().first()->text(), QStringLiteral("Plain"));
    // "plain" has no BAR_LOAD entry, so the load button keeps the German text.
    QCOMPARE(w.toolStripLoad->text(), QStringLiteral("&Laden"));
    // A folder outside the catalogs is refused with the dialog's message.
    ui.messages.clear();
    // The sandbox root is no catalog folder: the language stays "plain" and the dialog's refusal
    // reaches the scripted messages.
    chooseLanguage(box.root());
    QCOMPARE(w.language, QStringLiteral("plain"));
    QCOMPARE(ui.messages.at(0).text, QStringLiteral("Please select only language directories\nfrom within the Catalogs subfolder."));
    // LANGUAGE naming a missing folder starts in English.
    Sandbox other({"LANGUAGE=klingon"});
    ScriptedUi ui2;
    Main w2(other.options(&ui2));
    // A LANGUAGE naming a catalog that does not exist falls back to english, with "ENG" on the
    // button and the English menu text.
    QCOMPARE(w2.language, QStringLiteral("english"));
    QCOMPARE(w2.toolStripButtonLanguage->text(), QStringLiteral("ENG"));
    QCOMPARE(w2.menuStripMain->actions().first()->text(), QStringLiteral("F&ile"));
}

KX_QTEST_MAIN(WorkflowTest)
#include "tst_workflow.moc"
