// The operator dialogs through the window's commands: the controls set as a
// user would, the key=value lists that reach the dispatcher, the preview
// against the operator's own result on the same scaled copy (and, for the
// operators that work pixel by pixel, against the command's full result
// scaled the same way), the frame's cancel and opening rules, and the
// corrections of the grey tablet.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <clocale>

#include "DialogAlphaChannel.h"
#include "DialogAreaSelect.h"
#include "DialogCommands.h"
#include "DialogConvolve.h"
#include "DialogDither.h"
#include "DialogPalette.h"
#include "DialogResizeRotateTiling.h"
#include "DialogToneColour.h"
#include "OwnOperator.h"
#include "PictureBox.h"
#include "support/DialogDesk.h"
#include "support/QtTestEnv.h"

using namespace kxtest;

namespace {

// One row of dialogKeys: a name used in failure messages, the command id to trigger, a setter that
// works the dialog's controls, and the runs expected at the dispatcher. Each run is written as
// "operator:KEY=value;KEY=value", and several runs are joined by "|". An empty expected string
// means that no run is recorded, and then the status line is not checked.
struct KeyCase {
    const char* name;
    const char* id;
    std::function<void(QDialog*)> set;  // then OK, unless it closes the dialog itself
    const char* expected;               // the runs, "|"-separated; "" none
};

}  // namespace

// Each private slot is a separate Qt Test case. Most of them open a Desk, install a dialogScript
// that drives the dialog the window opens, trigger a command by its id, and then inspect
// desk.runs, the status line and the picture buffer.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void dialogKeys();
    void xorOnDeepPictures();
    void previewMatchesTheResult();
    void cancelRunsNothing();
    void referencePalette();
    void paletteePicturesNeedTrueColour();
    void alphaBlend();
    void areaCommands();
    void matrixRows();
    void convolutionBorder();
    void matrixFiles();
    void matrixNumbersIgnoreTheLocale();
    void paletteEditorColours();
    void paletteEditorTransparency();
    void paletteEditorPlanesAndHam();
    void inPlaceCommandsMarkTheChange();
    void greyTabletBorders();
    void screenshots();
};

// Each dialog's controls, set as a user would, give the key=value list
// that reaches the dispatcher.
void DialogsTest::dialogKeys() {
    // Skips rather than fails when the PNM reader is not ready, because every case opens its test
    // picture through the desk.
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    // The cases run in order, but each starts from a freshly reopened 40x30 picture (see the end
    // of the loop), so no expected string depends on an earlier case. For example, "resize by
    // half" on 40x30 gives NEW_WIDTH=20;NEW_HEIGHT=15.
    const std::vector<KeyCase> cases = {
        {"brightness down twice, up once", "adjust.brightness",
         [](QDialog* d) {
             // Two big steps down and one small step up give a net ADJUST_RGB of -10.
             auto* b = as<DialogKXOBrightness>(d);
             b->buttonMinusMinus->click();
             b->buttonPlus->click();
         },
         "31:ADJUST_RGB=-10"},
        {"contrast at once", "adjust.contrast", [](QDialog*) {}, "32:PERCENT=100"},
        {"contrast up three times", "adjust.contrast",
         [](QDialog* d) {
             // The dialog opens at PERCENT=100, and three big steps give 145. These two
             // expectations together show a big step of 15 on this picture.
             for (int i = 0; i < 3; ++i) as<DialogKXOContrast>(d)->buttonPlusPlus->click();
         },
         "32:PERCENT=145"},
        {"gamma of blue", "adjust.gamma", [](QDialog* d) { as<DialogKXOGamma>(d)->numericBlue->setValue(1.2); },
         "37:RED_GAMMA=0.500000;GREEN_GAMMA=0.500000;BLUE_GAMMA=1.200000"},
        {"gamma below its range", "adjust.gamma", [](QDialog* d) { as<DialogKXOGamma>(d)->numericRed->setValue(0.01); },
         "37:RED_GAMMA=0.200000;GREEN_GAMMA=0.500000;BLUE_GAMMA=0.500000"},
        {"antique", "manip.antique",
         [](QDialog* d) {
             // Depth and mode are set separately; the mode value 3 reaches the key as the symbolic
             // MODE_3.
             as<DialogKXOAntique>(d)->numericDepth->setValue(4);
             as<DialogKXOAntique>(d)->numericMode->setValue(3);
         },
         "6:COLORDEPTH=4;MODE=MODE_3"},
        {"grey descending", "manip.grey", [](QDialog* d) { as<DialogKXOExtractGray>(d)->checkBoxDesc->setChecked(true); },
         "5:COLORDEPTH=8;SORTED8BIT=DESCENDING"},
        {"grey quick, descending taken back", "manip.grey",
         [](QDialog* d) {
             // Descending is checked and then unchecked again, so the expected list carries no
             // SORTED8BIT key. Quick mode disables the Sorted box, yet the dialog's _sorted field
             // keeps 1.
             auto* g = as<DialogKXOExtractGray>(d);
             g->checkBoxDesc->setChecked(true);
             g->checkBoxDesc->setChecked(false);
             g->checkBoxQuick->setChecked(true);
             g->numericDepth->setValue(6);
             QVERIFY(!g->checkBoxSorted->isEnabled());
             QCOMPARE(g->_sorted, 1);
         },
         "5:COLORDEPTH=6;QUICK=0"},
        {"grey tablet: lower border above the upper one", "manip.graytablet",
         [](QDialog* d) {
             // The red lower border goes to 150 and the upper one to 200. The expected keys hold
             // 150 for every red level, so the 200 is not what reaches the dispatcher.
             auto* g = as<DialogKXOGrayTablet>(d);
             g->num[0][0]->setValue(150);
             g->num[1][0]->setValue(200);
         },
         "61:RED_LEVEL1=150;GREEN_LEVEL1=255;BLUE_LEVEL1=255;RED_LEVEL2=150;GREEN_LEVEL2=0;BLUE_LEVEL2=0;"
         "RED_LEVEL3=150;GREEN_LEVEL3=0;BLUE_LEVEL3=0;RED_LEVEL4=150;GREEN_LEVEL4=0;BLUE_LEVEL4=0"},
        {"grey tablet: exclude, then a lower upper border", "manip.graytablet",
         [](QDialog* d) {
             // The green upper border is set to 20 before Exclude, and red is changed after it.
             // Both values show in levels 2 and 4 of the expected list.
             auto* g = as<DialogKXOGrayTablet>(d);
             g->num[1][1]->setValue(20);
             g->buttonExclude->click();
             g->num[0][0]->setValue(100);
         },
         "61:RED_LEVEL1=100;GREEN_LEVEL1=255;BLUE_LEVEL1=255;RED_LEVEL2=0;GREEN_LEVEL2=20;BLUE_LEVEL2=0;"
         "RED_LEVEL3=100;GREEN_LEVEL3=255;BLUE_LEVEL3=255;RED_LEVEL4=0;GREEN_LEVEL4=20;BLUE_LEVEL4=0"},
        {"xor", "manip.xor", [](QDialog* d) { as<DialogKXOXor>(d)->numericXOR->setValue(300); }, "51:XORVALUE=255"},
        {"rotate", "rot.free", [](QDialog* d) { as<DialogKXORotateFree>(d)->newWidth->setValue(90); }, "27:ROTATE_ANGLE=90"},
        {"rotate keeping the size", "rot.free",
         [](QDialog* d) {
             // The angle is set first and Keep size second. The key list then gains KEEPSIZE=0
             // after ROTATE_ANGLE.
             as<DialogKXORotateFree>(d)->newWidth->setValue(45);
             as<DialogKXORotateFree>(d)->checkBoxKeepSize->setChecked(true);
         },
         "27:ROTATE_ANGLE=45;KEEPSIZE=0"},
        {"resize to the same size", "size.free", [](QDialog*) {}, ""},
        {"resize by half", "size.free", [](QDialog* d) { as<DialogKXOResize>(d)->numericPercent->setValue(50); },
         "14:NEW_WIDTH=20;NEW_HEIGHT=15"},
        {"resize by fields", "size.free",
         [](QDialog* d) {
             // With the aspect ratio off the two sides are independent. The height of 70000 is
             // clamped by its field, and the key shows 65535.
             auto* r = as<DialogKXOResize>(d);
             r->checkBoxAspect->setChecked(false);
             r->newWidth->setValue(7);
             r->newHeight->setValue(70000);
         },
         "14:NEW_WIDTH=7;NEW_HEIGHT=65535"},
        {"resize by pixel steps", "size.free",
         [](QDialog* d) {
             // Pixel-step mode disables the aspect box and leaves it checked. The 50 percent then
             // goes to operator 54 as ZOOM_FACTOR=0.5 instead of to operator 14 as two sides.
             auto* r = as<DialogKXOResize>(d);
             r->checkBoxDDA->setChecked(true);
             QVERIFY(!r->checkBoxAspect->isEnabled() && r->checkBoxAspect->isChecked());
             r->numericPercent->setValue(50);
         },
         "54:ZOOM_FACTOR=0.500000"},
        {"tiling at once", "effects.tiling", [](QDialog*) {}, "56:TILESIZE=1"},
        {"dither best, Burkes", "depth.8bit.alloptions", [](QDialog* d) { as<DialogKXODither>(d)->comboDithMode->setCurrentIndex(2); },
         "8:COLORDEPTH=8;DITHERMODE=BURKES"},
        {"dither fixed", "depth.8bit.alloptions",
         [](QDialog* d) {
             // The dither mode is set to index 3 while the full list is shown. Switching the
             // palette mode to 1 then shrinks the mode list to two entries and selects F-S, so the
             // run goes to operator 7 instead of operator 8.
             auto* x = as<DialogKXODither>(d);
             x->comboDithMode->setCurrentIndex(3);
             x->comboPalMode->setCurrentIndex(1);
             QCOMPARE(x->comboDithMode->count(), 2);
             QCOMPARE(x->comboDithMode->currentText(), QStringLiteral("F-S"));
         },
         "7:COLORDEPTH=8;DITHERMODE=DITHER_FLOYD-STEINBERG"},
        {"dither fixed, best pen, 4 bits", "depth.8bit.alloptions",
         [](QDialog* d) {
             // This time the palette mode is chosen first, so index 1 of the shortened mode list
             // is BESTPEN. The 4-bit palette depth reaches the key as COLORDEPTH=4.
             auto* x = as<DialogKXODither>(d);
             x->comboPalMode->setCurrentIndex(1);
             x->comboDithMode->setCurrentIndex(1);
             x->palDepth->setValue(4);
         },
         "7:COLORDEPTH=4;DITHERMODE=BESTPEN"},
        {"reset green", "comp.resetchannel",
         [](QDialog* d) {
             // Only the last mode counts: 5 is set and then overwritten by 2, which gives
             // MODE=GREEN.
             as<DialogKXOResetChannel>(d)->numericMode->setValue(5);
             as<DialogKXOResetChannel>(d)->numericMode->setValue(2);
             as<DialogKXOResetChannel>(d)->numericValue->setValue(99);
         },
         "44:MODE=GREEN;CHANNEL_VALUE=99"},
        {"add alpha at once", "alpha.add", [](QDialog*) {}, "49:ALPHA_MODE=VALUE;ALPHA_PIXEL24=0x000000;ALPHA_VALUE8=255"},
        {"add alpha to all", "alpha.add",
         [](QDialog* d) {
             // Index 0 of the add mode selects ALL, whose key list carries no ALPHA_PIXEL24.
             as<DialogKXOAddAlpha>(d)->comboAddMode->setCurrentIndex(0);
             as<DialogKXOAddAlpha>(d)->numericTransparency->setValue(100);
         },
         "49:ALPHA_MODE=ALL;ALPHA_VALUE8=100"},
        {"add alpha to red", "alpha.add",
         [](QDialog* d) {
             // The pixel button takes the colour that the desk's chooser hands out, which is the
             // orange queued before each case. The label shows it as zero-padded decimals followed
             // by hex: 255, 128, 000 (#ff, #80, #00).
             auto* a = as<DialogKXOAddAlpha>(d);
             a->buttonPixel->click();
             QCOMPARE(a->labelPixelValue->text(), QStringLiteral("255, 128, 000 (#ff, #80, #00)"));
             a->numericTransparency->setValue(0);
         },
         "49:ALPHA_MODE=VALUE;ALPHA_PIXEL24=0xff8000;ALPHA_VALUE8=0"},
        {"convolve 3x3 at once", "proc.convolution.3", [](QDialog*) {},
         "15:MATRIX_LINE1=1 1 1;MATRIX_LINE2=1 1 1;MATRIX_LINE3=1 1 1;DIVIDE_EQUAL=9;ADD_EQUAL=0"},
        {"convolve 3x3 with reals", "proc.convolution.3f",
         [](QDialog* d) { as<DialogKXOConvolve>(d)->numericUpDown[4]->setValue(2.5); },
         "16:MATRIX_LINE1=1.000000 1.000000 1.000000;MATRIX_LINE2=1.000000 2.500000 1.000000;"
         "MATRIX_LINE3=1.000000 1.000000 1.000000;DIVIDE_EQUAL=9.000000;ADD_EQUAL=0.000000"},
        {"convolve 5x5", "proc.convolution.5", [](QDialog* d) { as<DialogKXOConvolve5x5>(d)->numericAdd->setValue(-7); },
         "17:MATRIX_SIZE=5x5;MATRIX_LINE1=1 1 1 1 1;MATRIX_LINE2=1 1 1 1 1;MATRIX_LINE3=1 1 1 1 1;"
         "MATRIX_LINE4=1 1 1 1 1;MATRIX_LINE5=1 1 1 1 1;DIVIDE_EQUAL=25;ADD_EQUAL=-7"},
        {"sharpen beyond its range", "proc.sharpen", [](QDialog* d) { as<DialogKXOSharpen>(d)->newWidth->setValue(20); },
         "24:SHARPNESS=15"},
    };
    // One desk serves every case; the picture is reopened after each case, so one case's result is
    // not the next case's input.
    Desk desk;
    QVERIFY(desk.open(TestPicture(40, 30)));
    for (const KeyCase& c : cases) {
        // Runs are cleared per case, so the join compares only this case's runs.
        desk.runs.clear();
        // The colour queue is refilled for every case, because any colour chooser a case opens
        // (the pixel button, for one) takes from it.
        desk.ui.colours = {QColor(255, 128, 0)};
        // The window calls dialogScript with the dialog it has just made. The script captures the
        // current case by reference, applies its setter and then presses OK through ok().
        desk.w->dialogScript = [&](QDialog* d) {
            c.set(d);
            ok(d);
            return 0;
        };
        // The case name is the failure message, so a command that does not trigger points at its
        // row.
        QVERIFY2(desk.w->Trigger(c.id), c.name);
        QCOMPARE(desk.runs.join('|'), QString::fromLatin1(c.expected));
        // When a run is expected, the command must also leave the success text in the status line.
        // A case with an empty expected string skips this check through !*c.expected.
        QVERIFY2(!*c.expected || desk.w->labelStatus->text() == desk.w->Msg("TXT_OPERATION_SUCCESS"),
                 qPrintable(QString::fromLatin1(c.name) + ": " + desk.w->labelStatus->text()));
        // Reopening restores the untouched 40x30 picture, which the OK just changed.
        QVERIFY(desk.open(TestPicture(40, 30)));
    }
}

// XOr on a 48-bit picture takes values up to 65535 and sets XORVALUE16.
void DialogsTest::xorOnDeepPictures() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    Desk desk;
    // A 16-bit-per-channel PPM loads as a 48-bit picture, and that depth lets the XOr field go
    // past 255.
    const QString path = desk.box.pictures() + "/deep.ppm";
    QVERIFY(WritePPM16(path, 20, 10));
    QCOMPARE(desk.w->LoadFile(path), 0u);
    QCOMPARE(KX_GetGfxBuffer()->ColorDepth, 48u);
    // The bytes are kept so that the double XOr can be checked at the end.
    std::vector<uint8_t> before(KX_GetGfxBuffer()->Data, KX_GetGfxBuffer()->Data + KX_GetGfxBuffer()->BufferSize);
    desk.w->dialogScript = [](QDialog* d) {
        // On a 24-bit picture this field clamps at 255 (see the "xor" key case). Here 40000 passes
        // through and is sent as XORVALUE16.
        as<DialogKXOXor>(d)->numericXOR->setValue(40000);
        ok(d);
        return 0;
    };
    QVERIFY(desk.w->Trigger("manip.xor"));
    QCOMPARE(desk.runs.join('|'), QStringLiteral("51:XORVALUE16=40000"));
    // The same value again gives the picture back.
    QVERIFY(desk.w->Trigger("manip.xor"));
    const KX_GfxBuffer* b = KX_GetGfxBuffer();
    QCOMPARE(std::vector<uint8_t>(b->Data, b->Data + b->BufferSize), before);
}

// The preview is the operator's result on the dialog's scaled copy, with
// the very keys the command hands the dispatcher; for the operators that
// work pixel by pixel it also equals the command's result on the whole
// picture, scaled to the box.
void DialogsTest::previewMatchesTheResult() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    // The pointwise flag asks for a second check against the whole picture scaled to the preview
    // size. The picture size defaults to twice the preview box, and the grey tablet case uses a
    // larger one.
    struct Case {
        const char* id;
        std::function<void(QDialog*)> set;
        bool pointwise;
        QSize picture = QSize(382, 332);  // twice the preview box
    };
    const std::vector<Case> cases = {
        {"adjust.brightness", [](QDialog* d) { as<DialogKXOBrightness>(d)->buttonPlusPlus->click(); }, true},
        {"adjust.contrast", [](QDialog* d) { as<DialogKXOContrast>(d)->buttonMinusMinus->click(); }, true},
        {"adjust.gamma", [](QDialog* d) { as<DialogKXOGamma>(d)->numericGreen->setValue(2.0); }, true},
        {"manip.xor", [](QDialog* d) { as<DialogKXOXor>(d)->numericXOR->setValue(90); }, true},
        {"manip.graytablet", [](QDialog* d) { as<DialogKXOGrayTablet>(d)->num[0][0]->setValue(120); }, true, {792, 584}},
        {"manip.antique", [](QDialog* d) { as<DialogKXOAntique>(d)->numericMode->setValue(2); }, false},
        {"manip.grey", [](QDialog* d) { as<DialogKXOExtractGray>(d)->numericDepth->setValue(5); }, false},
        {"comp.resetchannel", [](QDialog* d) { as<DialogKXOResetChannel>(d)->numericValue->setValue(200); }, true},
        {"alpha.add", [](QDialog* d) { as<DialogKXOAddAlpha>(d)->numericTransparency->setValue(90); }, true},
        {"alpha.add",
         [](QDialog* d) {
             // The colour of the top-left block, made transparent.
             as<DialogKXOAddAlpha>(d)->buttonPixel->click();
             as<DialogKXOAddAlpha>(d)->numericTransparency->setValue(0);
         },
         true},
        {"alpha.add", [](QDialog* d) { as<DialogKXOAddAlpha>(d)->comboAddMode->setCurrentIndex(0); }, true},
        {"depth.8bit.alloptions",
         [](QDialog* d) {
             as<DialogKXODither>(d)->comboPalMode->setCurrentIndex(1);
             as<DialogKXODither>(d)->comboDithMode->setCurrentIndex(1);
         },
         true},
        {"rot.free", [](QDialog* d) { as<DialogKXORotateFree>(d)->newWidth->setValue(30); }, false},
        {"proc.convolution.5",
         [](QDialog* d) {
             as<DialogKXOConvolve5x5>(d)->checkBoxAdjustBorder->setChecked(true);
             as<DialogKXOConvolve5x5>(d)->numericUpDown[12]->setValue(-30);
         },
         false},
        {"proc.convolution.3f", [](QDialog* d) { as<DialogKXOConvolve>(d)->numericAdd->setValue(12.5); }, false},
    };
    Desk desk;
    for (const Case& c : cases) {
        // Each case gets a fresh block picture of its own size, so results from earlier cases do
        // not build up.
        QVERIFY(desk.open(BlockPicture(c.picture.width(), c.picture.height())));
        desk.runs.clear();
        // This colour is queued for the chooser; the pixel-pick alpha case takes it as the colour
        // to make transparent.
        desk.ui.colours = {QColor(0, 0, 60)};
        QImage preview;
        // thumb starts null, so the check below fails cleanly if the script never ran.
        KX_GfxBuffer* thumb = nullptr;
        QSize box;
        // Everything is read while the dialog is still open: the preview image once the preview
        // has finished, the preview box size, and a copy of the scaled thumbnail the preview was
        // made from. Only after that does OK close the dialog.
        desk.w->dialogScript = [&](QDialog* d) {
            auto* f = static_cast<DialogKXOFrame*>(d);
            c.set(d);
            f->WaitPreview();
            preview = f->pictureBoxPreview->image();
            box = f->PreviewSize();
            KXSUP_CopyGfxBuffer(f->Thumbnail(), &thumb, 1, MEMF_ANY);
            ok(d);
            return 0;
        };
        QVERIFY(desk.w->Trigger(c.id));
        QVERIFY2(thumb && !preview.isNull(), c.id);
        // The recorded runs on the scaled copy.
        KX_GfxBuffer* own = thumb;
        thumb = nullptr;
        // Each recorded run is replayed on the thumbnail in turn. For example, "32:PERCENT=145"
        // gives operator 32 and the key list {PERCENT, 145}. Each result replaces own, and the
        // previous buffer is freed.
        for (const QString& run : desk.runs) {
            kxown::KeyList keys;
            for (const QString& pair : run.section(':', 1).split(';', Qt::SkipEmptyParts))
                keys.emplace_back(pair.section('=', 0, 0).toLatin1(), pair.section('=', 1).toLatin1());
            KX_GfxBuffer* next = nullptr;
            // The last argument tells Run whether the recorded run carried a ':' and so a key
            // list. Keyless runs are recorded as a bare number.
            QCOMPARE(kxown::Run(nullptr, run.section(':', 0, 0).toUInt(), own, &next, keys, run.contains(':')), 0u);
            KXSUP_FreeGfxBuffer(own);
            own = next;
        }
        // The replayed result, turned into an image, must match the dialog's preview exactly,
        // which shows that the preview used the same keys the command sent.
        QVERIFY2(kxdlg::Bitmap(own, true) == preview, c.id);
        KXSUP_FreeGfxBuffer(own);
        KXSUP_FreeGfxBuffer(thumb);
        // Cases that are not pointwise stop here; they are checked only against their own replay
        // on the thumbnail.
        if (!c.pointwise) continue;
        KX_GfxBuffer* scaled = nullptr;
        // The whole picture, already changed by the command, is scaled with operator 14 to the
        // preview box size. For a pointwise operator, scaling and then applying equals applying
        // and then scaling, so this image must equal the preview as well.
        QCOMPARE(kxown::Run(nullptr, 14, KX_GetGfxBuffer(), &scaled,
                            {{"NEW_WIDTH", kxown::Int(box.width())}, {"NEW_HEIGHT", kxown::Int(box.height())}}),
                 0u);
        QVERIFY2(kxdlg::Bitmap(scaled, true) == preview, c.id);
        KXSUP_FreeGfxBuffer(scaled);
    }
}

// Cancel, and closing the window, leave _exit at 1 and run nothing; the
// opening computes its one preview only once the dialog is ready.
void DialogsTest::cancelRunsNothing() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    Desk desk;
    QVERIFY(desk.open(TestPicture(30, 20)));
    const std::vector<uint8_t> before(KX_GetGfxBuffer()->Data, KX_GetGfxBuffer()->Data + KX_GetGfxBuffer()->BufferSize);
    // Every opening adds 1 if the preview count is right and adds _exit, which is 1 after a
    // cancel. Sharpen adds 100 if its _sh is not 11. Four commands opened two ways give 4 × 2 × (1
    // + 1) = 16.
    int exits = 0;
    for (const QString& id : {QStringLiteral("adjust.gamma"), QStringLiteral("manip.antique"),
                              QStringLiteral("proc.convolution.7"), QStringLiteral("proc.sharpen")}) {
        for (bool viaButton : {true, false}) {
            desk.w->dialogScript = [&](QDialog* d) {
                auto* f = static_cast<DialogKXOFrame*>(d);
                f->WaitPreview();
                // The fields were set while opening; only the ready dialog drew.
                const int wanted = f->pictureBoxPreview ? 1 : 0;
                // A wrong count only warns here, so that the single total at the end reports it
                // together with the other checks.
                if (f->PreviewCount() != wanted) qWarning("previews while opening: %d", f->PreviewCount());
                exits += f->PreviewCount() == wanted;
                // The Cancel button is used when the dialog has one. A dialog without Cancel is
                // closed on both passes.
                if (viaButton && f->buttonCancel) f->buttonCancel->click();
                else f->close();
                // Sharpen's _sh must still read 11 after leaving; any other value adds 100 and
                // breaks the total of 16.
                if (auto* s = qobject_cast<DialogKXOSharpen*>(d)) exits += s->_sh == 11 ? 0 : 100;
                exits += f->_exit;
                return 0;
            };
            QVERIFY(desk.w->Trigger(id));
        }
    }
    // Eight openings with every check passing give exactly 16.
    QCOMPARE(exits, 16);
    QVERIFY(desk.runs.isEmpty());
    QVERIFY(!desk.w->app.Modified);
    const KX_GfxBuffer* b = KX_GetGfxBuffer();
    QCOMPARE(std::vector<uint8_t>(b->Data, b->Data + b->BufferSize), before);
}

// The reference dialog: a picture deeper than 8 bits is refused with its
// text and leaves the preview undithered; a 4-bit one limits both depths to
// 4; the command hands the reference's path.
void DialogsTest::referencePalette() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoBMP")) QSKIP("needs the PNM and BMP readers");
    Desk desk;
    QVERIFY(desk.open(TestPicture(40, 30)));
    // ref4 is a 4-bit palette BMP that should be accepted as a reference; ref24 is a true-colour
    // PPM that should be refused.
    const QString ref4 = desk.box.pictures() + "/ref4.bmp", ref24 = desk.box.pictures() + "/ref24.ppm";
    QVERIFY(WriteBmp4(ref4, 16, 8));
    QVERIFY(WritePPM(ref24, TestPicture(8, 8)));
    desk.w->dialogScript = [&](QDialog* d) {
        // The checks run inside a lambda that is called at once, so a failing QCOMPARE returns
        // from the lambda only, and the line after it can still close the dialog.
        [&] {
            auto* p = as<DialogKXOPaletteDither>(d);
            p->WaitPreview();
            // This is the preview without any reference, kept so the check after the refusal can
            // compare against it.
            const QImage plain = p->pictureBoxPreview->image();
            // The queued name answers the file chooser that button1 opens.
            desk.ui.openNames = {ref24};
            p->button1->click();
            QCOMPARE(p->labelReference->text(), QStringLiteral("Reference file must be 8 bit palette-based."));
            QVERIFY(p->labelReference->isVisibleTo(p));
            // The status line carries the library's own text for KXERR_NO24BIT, prefixed with
            // "Error: ".
            QCOMPARE(p->labelStatus->text(), "Error: " + QString::fromUtf8(KXL_GetErrorString(KXERR_NO24BIT)));
            QVERIFY(p->pictureBoxReference->image().isNull());
            p->WaitPreview();
            // After the refusal the preview is computed again and matches the undithered one.
            QCOMPARE(p->pictureBoxPreview->image(), plain);
            desk.ui.openNames = {ref4};
            p->button1->click();
            QCOMPARE(p->labelStatus->text(), QStringLiteral("No error."));
            // The label may shorten a long path in its middle; the dialog
            // keeps it whole, and shows it whole as the label's tip.
            QCOMPARE(p->_loadname, ref4);
            QCOMPARE(p->labelFileName->toolTip(), ref4);
            QVERIFY(p->labelFileName->text().endsWith(QStringLiteral("ref4.bmp")));
            QVERIFY(!p->pictureBoxReference->image().isNull());
            // A 4-bit reference limits both depth fields to a maximum of 4 and sets both to 4.
            for (QSpinBox* s : {p->refDepth, p->palDepth}) {
                QCOMPARE(s->maximum(), 4);
                QCOMPARE(s->value(), 4);
            }
            p->WaitPreview();
            QCOMPARE(p->PreviewError(), 0u);
            // With a valid reference the preview is dithered, so it now differs from the plain
            // one.
            QVERIFY(p->pictureBoxPreview->image() != plain);
            p->comboDithMode->setCurrentIndex(3);
            ok(d);
        }();
        // A failed check above returns before OK: the dialog is closed all
        // the same, as a user's Cancel would close it.
        if (d->result() != QDialog::Accepted) d->reject();
        return 0;
    };
    QVERIFY(desk.w->Trigger("depth.8bit.reference"));
    // Operator 48 receives the reference path in full and both depths of 4. The mode chosen at
    // index 3 arrives as BESTPEN.
    QCOMPARE(desk.runs.join('|'), "48:PALETTEFILE=" + ref4 + ";PALETTEDEPTH=4;COLORDEPTH=4;DITHERMODE=BESTPEN");
    // After OK the picture has at most 4 bits of depth.
    QVERIFY(KX_GetGfxBuffer()->ColorDepth <= 4);
}

// The commands that need true colour refuse a palette picture with their
// box; with "Auto 24/48" they convert it, but only on OK (the dialog
// previews a true-colour copy): Cancel leaves the picture, its changed mark
// and the undo steps as they were.
void DialogsTest::paletteePicturesNeedTrueColour() {
    if (!ReaderReady("kxoBMP") || !ReaderReady("kxoPNM") || !ReaderReady("kxoRGFX"))
        QSKIP("needs the BMP and PNM readers and RGFX undo files");
    // The desk is opened with UNDO=YES, so UndoCount can be compared before and after each
    // command.
    Desk desk({"UNDO=YES"});
    const QString pic = desk.box.pictures() + "/pal.bmp", ref4 = desk.box.pictures() + "/ref4.bmp",
                  blend = desk.box.pictures() + "/blend.ppm";
    QVERIFY(WriteBmp4(pic, 12, 10));
    QVERIFY(WriteBmp4(ref4, 16, 8));
    QVERIFY(WritePPM(blend, TestPicture(8, 8)));
    // This first script only counts openings. A refusal must come before any dialog, so shown
    // stays 0.
    int shown = 0;
    desk.w->dialogScript = [&](QDialog* d) {
        ++shown;
        static_cast<DialogKXOFrame*>(d)->buttonCancel->click();
        return 0;
    };
    // Each row names the command, the message id of its refusal, the file its dialog loads, the
    // prefix of its run after the conversion, and the depth the picture has at the end.
    const struct {
        const char* id;
        const char* refusal;
        QString picture;   // what the dialog loads before OK
        const char* run;   // the command's first run after the conversion
        uint32_t depth;    // the picture's depth afterwards
    } cases[] = {{"alpha.tablet", "TXT_ERROR_ALPHABLEND_COLORMAP", blend, "49:", 24},
                 {"effects.watermark", "TXT_ERROR_WATERMARK_COLORMAP", blend, "49:", 24},
                 {"depth.8bit.reference", "TXT_ERROR_PALETTE_COLORMAP_DITHER", ref4, "48:", 4}};
    for (const auto& c : cases) {
        QCOMPARE(desk.w->LoadFile(pic), 0u);
        // With automatic conversion off, each command must refuse the 4-bit picture with exactly
        // one message and run nothing.
        desk.w->checkBoxAutoConv->setChecked(false);
        desk.ui.messages.clear();
        QVERIFY(desk.w->Trigger(c.id));
        QCOMPARE(int(desk.ui.messages.size()), 1);
        QCOMPARE(desk.ui.messages.front().text, desk.w->Msg(c.refusal));
        QVERIFY(desk.runs.isEmpty());
        QCOMPARE(shown, 0);
    }
    // The watermark needs an area. selectOnToggle provides one whenever the area box is ticked.
    desk.selectOnToggle(QRect(2, 2, 6, 5));  // the watermark asks for an area
    for (const auto& c : cases) {
        // Cancel comes first and OK second, and each pass reloads the 4-bit picture.
        for (const bool confirm : {false, true}) {
            const QString row = QString::fromLatin1(c.id) + (confirm ? " OK" : " Cancel");
            QCOMPARE(desk.w->LoadFile(pic), 0u);
            desk.w->checkBoxAutoConv->setChecked(true);
            desk.runs.clear();
            const KX_GfxBuffer* b = KX_GetGfxBuffer();
            const std::vector<uint8_t> before(b->Data, b->Data + b->BufferSize);
            // The undo count is taken before the trigger, so the OK pass can check how many steps
            // were added.
            const uint32_t steps = desk.w->app.UndoCount;
            // previewError starts at 1, so an OK pass whose script never reached the preview fails
            // its check.
            uint32_t previewError = 1;
            desk.w->dialogScript = [&](QDialog* d) {
                auto* f = static_cast<DialogKXOFrame*>(d);
                if (!confirm) {
                    f->buttonCancel->click();
                    return 0;
                }
                desk.ui.openNames = {c.picture};
                // The load button is found by its object name, so one script serves all three
                // frame types.
                f->findChild<QPushButton*>(QStringLiteral("button1"))->click();
                f->WaitPreview();
                previewError = f->PreviewError();
                ok(d);
                return 0;
            };
            QVERIFY2(desk.w->Trigger(c.id), qPrintable(row));
            b = KX_GetGfxBuffer();
            // On Cancel, the conversion to true colour must not have touched anything: the depth
            // is still 4, the bytes are the same, the picture is not marked and the undo count is
            // unchanged.
            if (!confirm) {
                QVERIFY2(desk.runs.isEmpty(), qPrintable(row + ": " + desk.runs.join('|')));
                QCOMPARE(b->ColorDepth, 4u);
                QCOMPARE(std::vector<uint8_t>(b->Data, b->Data + b->BufferSize), before);
                QVERIFY2(!desk.w->app.Modified, qPrintable(row));
                QCOMPARE(desk.w->app.UndoCount, steps);
            } else {
                QCOMPARE(previewError, 0u);
                // On OK the first recorded run is "0", and the command's own run follows it with
                // the prefix from the row.
                QVERIFY2(desk.runs.value(0) == QLatin1String("0") && desk.runs.value(1).startsWith(QLatin1String(c.run)),
                         qPrintable(row + ": " + desk.runs.join('|')));
                // The depth ends at the row's value: 24 after blending, 4 after reference
                // dithering. The width of 12 shows that the whole picture was kept.
                QCOMPARE(b->ColorDepth, c.depth);
                QCOMPARE(b->Width, 12u);
                QVERIFY(desk.w->app.Modified);
                QVERIFY(desk.w->app.UndoCount >= steps + 2);  // the conversion's step, then the command's
                QCOMPARE(desk.w->labelStatus->text(), desk.w->Msg("TXT_OPERATION_SUCCESS"));
            }
        }
    }
    QCOMPARE(shown, 0);
}

// Alpha blending: the source's own alpha only when it has a map; a blend
// picture without alpha turns to the uniform alpha, one with a map to its
// own; a file no reader knows is named in the status line.
void DialogsTest::alphaBlend() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoPNG")) QSKIP("needs the PNM and PNG readers");
    Desk desk;
    QVERIFY(desk.open(TestPicture(40, 30)));
    const QString plain = desk.box.pictures() + "/plain.ppm", withAlpha = desk.box.pictures() + "/alpha.png",
                  junk = desk.box.pictures() + "/junk.txt";
    QVERIFY(WritePPM(plain, TestPicture(20, 20)));
    // The PNG is filled with alpha 100, so it has an alpha map of its own.
    QImage a(20, 20, QImage::Format_ARGB32);
    a.fill(qRgba(200, 10, 10, 100));
    QVERIFY(a.save(withAlpha, "PNG"));
    QFile j(junk);
    QVERIFY(j.open(QIODevice::WriteOnly));
    j.write("no picture here\n");
    j.close();
    // This is the status expected for a file that no reader recognises.
    const QString unknown = "Error: " + QString::fromUtf8(KXL_GetErrorString(KXERR_UNKNOWNFORMAT));
    desk.w->dialogScript = [&](QDialog* d) {
        [&] {
            auto* b = as<DialogKXOAlphaBlend>(d);
            // Before any blend picture is chosen, both alpha checkboxes are disabled.
            QVERIFY(!b->checkBoxSourceAlpha->isEnabled());
            QVERIFY(!b->checkBoxUserAlpha->isEnabled());
            desk.ui.openNames = {junk};
            b->button1->click();
            QCOMPARE(b->labelStatus->text(), unknown);
            QVERIFY(b->pictureBoxReference->image().isNull());
            // Without a blend picture the preview fails with the no-memory text and leaves no
            // image.
            b->WaitPreview();
            QCOMPARE(b->labelStatus->text(), "Error: " + QString::fromUtf8(KXL_GetErrorString(KXERR_NOMEMORY)));
            QVERIFY(b->pictureBoxPreview->image().isNull());
            // A blend picture without alpha forces the uniform alpha: the box is ticked and
            // disabled, and the reference warning stays hidden.
            desk.ui.openNames = {plain};
            b->button1->click();
            QVERIFY(b->checkBoxUserAlpha->isChecked());
            QVERIFY(!b->checkBoxUserAlpha->isEnabled());
            QVERIFY(!b->labelReference->isVisibleTo(b));
            b->WaitPreview();
            QCOMPARE(b->labelStatus->text(), QStringLiteral("No error."));
            // A change of transparency adds exactly one preview.
            const int before = b->PreviewCount();
            b->numericTransparency->setValue(200);
            b->WaitPreview();
            QCOMPARE(b->PreviewCount(), before + 1);
            ok(d);
        }();
        return 0;
    };
    QVERIFY(desk.w->Trigger("alpha.tablet"));
    // The source first gets a uniform alpha of 200 from operator 49. Operator 52 then blends with
    // the source's alpha and the plain picture's path.
    QCOMPARE(desk.runs.join('|'),
             "49:ALPHA_MODE=ALL;ALPHA_VALUE8=200|52:ALPHA_MODE=SRCGFX_ALPHA;SCALE_BLENDGFX=0;BLEND_GRAPHICS=" + plain);
    // After the blend no alpha is left on the picture.
    QCOMPARE(KXSUP_AlphaHolds(KX_GetGfxBuffer()), uint32_t(KXALPHA_NONE));

    QVERIFY(desk.open(TestPicture(40, 30)));
    desk.runs.clear();
    // The second round starts from a fresh picture and cleared runs, so its join holds only this
    // blend.
    desk.w->dialogScript = [&](QDialog* d) {
        [&] {
            auto* b = as<DialogKXOAlphaBlend>(d);
            desk.ui.openNames = {withAlpha};
            b->button1->click();
            // A blend picture with its own alpha map ticks the blend alpha and leaves the other
            // two boxes unticked.
            QVERIFY(b->checkBoxBlendAlpha->isChecked());
            QVERIFY(!b->checkBoxSourceAlpha->isChecked());
            QVERIFY(!b->checkBoxUserAlpha->isChecked());
            ok(d);
        }();
        return 0;
    };
    QVERIFY(desk.w->Trigger("alpha.tablet"));
    // In this mode there is a single run, with BLENDGFX_ALPHA and no added uniform alpha.
    QCOMPARE(desk.runs.join('|'), "52:ALPHA_MODE=BLENDGFX_ALPHA;SCALE_BLENDGFX=0;BLEND_GRAPHICS=" + withAlpha);
}

// Red-eye and watermark work on an area: without one chosen they end
// without running anything; with one they run on it and drop it again.
void DialogsTest::areaCommands() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    Desk desk;
    QVERIFY(desk.open(TestPicture(40, 30)));
    const QString blend = desk.box.pictures() + "/mark.ppm";
    QVERIFY(WritePPM(blend, TestPicture(10, 10)));
    int shown = 0;
    // One script serves both commands: it counts openings, loads the blend picture and presses OK.
    // Red-eye has no dialog, so it never calls the script.
    desk.w->dialogScript = [&](QDialog* d) {
        ++shown;
        desk.ui.openNames = {blend};
        as<DialogKXOAlphaBlend>(d)->button1->click();
        ok(d);
        return 0;
    };
    // Without an area chosen, both commands end before any dialog or run, and the picture stays
    // unmarked.
    QVERIFY(desk.w->Trigger("manip.redeye"));
    QVERIFY(desk.w->Trigger("effects.watermark"));
    QVERIFY(desk.runs.isEmpty());
    QCOMPARE(shown, 0);
    QVERIFY(!desk.w->app.Modified);

    // From here on, ticking the area box selects the given rectangle.
    desk.selectOnToggle(QRect(5, 4, 10, 8));
    QVERIFY(desk.w->Trigger("manip.redeye"));
    // Red-eye records the keyless run "28". Afterwards the area is dropped and its box unticked.
    QCOMPARE(desk.runs.join('|'), QStringLiteral("28"));
    QVERIFY(!desk.w->app.AreaBuffer);
    QVERIFY(!desk.w->checkBoxArea->isChecked());
    desk.runs.clear();
    QVERIFY(desk.w->Trigger("effects.watermark"));
    QCOMPARE(shown, 1);
    // The watermark runs a uniform alpha of 31, the blend with the source's alpha, and a final
    // keyless run "20".
    QCOMPARE(desk.runs.join('|'), "49:ALPHA_MODE=ALL;ALPHA_VALUE8=31|52:ALPHA_MODE=SRCGFX_ALPHA;SCALE_BLENDGFX=0;BLEND_GRAPHICS=" +
                                      blend + "|20");
    QVERIFY(!desk.w->app.AreaBuffer);
    // The picture keeps its full 40-pixel width and ends with no alpha.
    QCOMPARE(KX_GetGfxBuffer()->Width, 40u);
    QCOMPARE(KXSUP_AlphaHolds(KX_GetGfxBuffer()), uint32_t(KXALPHA_NONE));
    QCOMPARE(desk.w->labelStatus->text(), desk.w->Msg("TXT_OPERATION_SUCCESS"));
}

// Line k of every matrix size holds the coefficients (k - 1) x n + 1 to
// k x n, in order.
void DialogsTest::matrixRows() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    Desk desk;
    QVERIFY(desk.open(TestPicture(30, 30)));
    for (const char* id : {"proc.convolution.3", "proc.convolution.5", "proc.convolution.7", "proc.convolution.9"}) {
        int n = 0;
        desk.runs.clear();
        desk.w->dialogScript = [&](QDialog* d) {
            auto* m = static_cast<DialogKXOConvolveMatrix*>(d);
            n = m->Size();
            for (int k = 0; k < n * n; ++k) m->numericUpDown[k]->setValue(k - 40);
            m->numericDiv->setValue(3);
            ok(d);
            return 0;
        };
        QVERIFY(desk.w->Trigger(id));
        // Without Adjust Border the command records a single run.
        QCOMPARE(desk.runs.size(), 1);
        for (int r = 0; r < n; ++r) {
            QStringList row;
            // Row r holds r × n + c - 40 for each column c. The trailing ';' in the pattern below
            // keeps a line's last number from matching as the prefix of a longer one.
            for (int c = 0; c < n; ++c) row << QString::number(r * n + c - 40);
            QVERIFY2(desk.runs.first().contains(QStringLiteral("MATRIX_LINE%1=%2;").arg(r + 1).arg(row.join(' '))), id);
        }
        // The picture is reopened, so each matrix size convolves the same original.
        QVERIFY(desk.open(TestPicture(30, 30)));
    }
}

// "Adjust Border" frames the picture, convolves and strips the frame: the
// size stays, and one undo restores the picture as it was; with an area
// the box is off.
void DialogsTest::convolutionBorder() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoRGFX")) QSKIP("needs the PNM reader and RGFX undo files");
    // The desk is made with an empty option list; the undo checks below rely on the one step this
    // command leaves.
    Desk desk(QStringList{});
    QVERIFY(desk.open(TestPicture(100, 80)));
    const KX_GfxBuffer* start = KX_GetGfxBuffer();
    const std::vector<uint8_t> before(start->Data, start->Data + start->BufferSize);
    desk.w->dialogScript = [&](QDialog* d) {
        as<DialogKXOConvolve>(d)->checkBoxAdjustBorder->setChecked(true);
        as<DialogKXOConvolve>(d)->numericUpDown[0]->setValue(4);
        ok(d);
        return 0;
    };
    QVERIFY(desk.w->Trigger("proc.convolution.3"));
    // For a 3x3 matrix the frame is 1 pixel on each side (run 45). The convolution follows, and
    // then the keyless run "2".
    QCOMPARE(desk.runs.join('|'), QStringLiteral("45:LEFT_WIDTH=1;RIGHT_WIDTH=1;TOP_WIDTH=1;BOTTOM_WIDTH=1|"
                                                 "15:MATRIX_LINE1=4 1 1;MATRIX_LINE2=1 1 1;MATRIX_LINE3=1 1 1;DIVIDE_EQUAL=9;ADD_EQUAL=0|2"));
    QCOMPARE(KX_GetGfxBuffer()->Width, 100u);
    QCOMPARE(KX_GetGfxBuffer()->Height, 80u);
    // The frame, the convolution and the final run together leave a single undo step, and undoing
    // it gives back the original bytes.
    QCOMPARE(desk.w->app.UndoCount, 1u);
    QVERIFY(desk.w->Trigger("edit.undo"));
    const KX_GfxBuffer* b = KX_GetGfxBuffer();
    QCOMPARE(std::vector<uint8_t>(b->Data, b->Data + b->BufferSize), before);

    // The area is selected and its box ticked, so the next opening sees an area.
    desk.selectOnToggle(QRect(10, 10, 30, 20));
    desk.w->checkBoxArea->setChecked(true);
    QVERIFY(desk.w->app.AreaBuffer);
    bool boxOff = false;
    desk.w->dialogScript = [&](QDialog* d) {
        boxOff = !as<DialogKXOConvolve>(d)->checkBoxAdjustBorder->isEnabled();
        ok(d);
        return 0;
    };
    desk.runs.clear();
    QVERIFY(desk.w->Trigger("proc.convolution.3"));
    QVERIFY(boxOff);
    // With an area, no frame is put round the picture, and the first run is the convolution
    // itself.
    QVERIFY(desk.runs.first().startsWith("15:"));
}

// Matrix files: saved into the settings directory's sub-folder whatever
// folder the chooser pointed at (the folder made when missing), loaded back
// by full path; the whole-number form takes what it can of a real file; a
// file of another size or with values beyond the fields is refused; a save
// that fails is reported and leaves the name.
void DialogsTest::matrixFiles() {
    Desk desk;
    // env is the settings directory that saves land in; arc is the library folder handed to
    // Prepare.
    const QString env = desk.box.envDir(), arc = desk.box.progDir() + "/ENV/Kaxon5-Library/";
    KX_GfxBuffer* pic = MakeGfx(16, 12, 24);
    // All the dialogs below are prepared on the same 16x12 picture and the same folders, each with
    // its own matrix, divisor and addend.
    auto prepared = [&](DialogKXOConvolveMatrix& d, std::vector<double> m, double div, double add) {
        d.Prepare(pic, desk.box.progDir(), env, arc, false, m, div, add);
    };
    std::vector<double> soft = {1.25, -2.5, 3, 0, 1, 0, 0.5, 0.75, 2};

    // The true flag selects the real-number form, which keeps its coefficients in _pf and its
    // divisor in _divf.
    DialogKXOConvolve real(nullptr, &desk.ui, true);
    prepared(real, soft, 7.5, -1.25);
    QCOMPARE(real.labelMatrixName->text(), QStringLiteral("No matrix loaded."));
    // The chooser answers with a folder outside env. The file still ends up in env's ConvolveFloat
    // folder under the chosen base name.
    desk.ui.saveNames = {desk.box.root() + "/anywhere/Soft"};
    real.buttonSave->click();
    const QString saved = env + "ConvolveFloat/Soft.controlpad";
    QFile f(saved);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(saved));
    // The saved file has a header line, then each matrix line and the divisor and addend written
    // with six decimals.
    QCOMPARE(QString::fromLatin1(f.readAll()),
             QStringLiteral("; created by KXConfig class\nMATRIX_LINE1=1.250000 -2.500000 3.000000\n"
                            "MATRIX_LINE2=0.000000 1.000000 0.000000\nMATRIX_LINE3=0.500000 0.750000 2.000000\n"
                            "DIVIDE_EQUAL=7.500000\nADD_EQUAL=-1.250000\n"));
    QCOMPARE(real.labelMatrixName->text(), QStringLiteral("Soft"));

    DialogKXOConvolve again(nullptr, &desk.ui, true);
    prepared(again, std::vector<double>(9, 1.0), 9, 0);
    desk.ui.openNames = {saved};
    again.buttonLoad->click();
    for (int k = 0; k < 9; ++k) QCOMPARE(again._pf[k], float(soft[size_t(k)]));
    QCOMPARE(again._divf, 7.5f);
    QCOMPARE(again.labelMatrixName->text(), QStringLiteral("Soft"));
    // Changing any field after a load replaces the name with the unnamed-modified text.
    again.numericUpDown[8]->setValue(1);
    QCOMPARE(again.labelMatrixName->text(), QStringLiteral("Unnamed, modified matrix."));

    // The false flag selects the whole-number form, which keeps _p and _div. It loads the real
    // file into the values listed below, with a divisor of 7.
    DialogKXOConvolve whole(nullptr, &desk.ui, false);
    prepared(whole, std::vector<double>(9, 1.0), 9, 0);
    QVERIFY(whole.LoadMatrix(saved));
    const int expected[9] = {1, 1, 1, 0, 1, 1, 0, 1, 1};
    for (int k = 0; k < 9; ++k) QCOMPARE(whole._p[k], expected[k]);
    QCOMPARE(whole._div, 7);

    // The helper writes text under the test root and returns the full path, so LoadMatrix gets a
    // real file.
    auto write = [&](const QString& name, const QString& text) {
        QFile w(desk.box.root() + "/" + name);
        w.open(QIODevice::WriteOnly | QIODevice::Truncate);
        w.write(text.toLatin1());
        return w.fileName();
    };
    DialogKXOConvolve5x5 five(nullptr, &desk.ui);
    prepared(five, std::vector<double>(25, 1.0), 25, 0);
    desk.ui.messages.clear();
    // A file declaring 7x7 is refused by the 5x5 dialog with one error message. The matrix and its
    // name label stay as they were.
    QVERIFY(!five.LoadMatrix(write("seven.controlpad", "MATRIX_SIZE=7x7\nMATRIX_LINE1=2 2 2 2 2 2 2\n")));
    QCOMPARE(int(desk.ui.messages.size()), 1);
    QCOMPARE(desk.ui.messages.front().caption, QStringLiteral("Kaxon5 Error"));
    QCOMPARE(desk.ui.messages.front().text, QStringLiteral("Matrix size must be 5x5"));
    QCOMPARE(five._p[0], 1);
    QCOMPARE(five.labelMatrixName->text(), QStringLiteral("No matrix loaded."));
    // A value of 300 is beyond the fields' range, so the file is refused with a second message and
    // _p[0] keeps 1.
    QVERIFY(!five.LoadMatrix(write("wide.controlpad", "MATRIX_LINE1=300 1 1 1 1\n")));
    QCOMPARE(int(desk.ui.messages.size()), 2);
    QCOMPARE(five._p[0], 1);
    // A missing file is refused without adding a message.
    QVERIFY(!five.LoadMatrix(desk.box.root() + "/missing.controlpad"));
    QCOMPARE(int(desk.ui.messages.size()), 2);
    QVERIFY(five.LoadMatrix(write("plain.controlpad", "MATRIX_LINE3=0 0 -4 0 0\nDIVIDE_EQUAL=0\n")));
    QCOMPARE(five._p[12], -4);
    QCOMPARE(five._p[0], 1);
    QCOMPARE(five._div, 1);
    QCOMPARE(five.labelMatrixName->text(), QStringLiteral("plain"));

    // A file where the sub-folder should be: the save fails and says so.
    write("x", "");
    // A plain file named ConvolveNxN sits where the save folder would be made, so the next save
    // cannot create that folder.
    QVERIFY(QFile::copy(desk.box.root() + "/x", env + "ConvolveNxN"));
    desk.ui.saveNames = {desk.box.root() + "/Blocked.controlpad"};
    five.buttonSave->click();
    // The failed save adds a message naming the file and leaves the label at "plain".
    QCOMPARE(int(desk.ui.messages.size()), 3);
    QVERIFY(desk.ui.messages.back().text.contains("Blocked.controlpad"));
    QCOMPARE(five.labelMatrixName->text(), QStringLiteral("plain"));
    // The dialogs are closed before the picture they were prepared on is freed.
    for (DialogKXOFrame* d : {static_cast<DialogKXOFrame*>(&real), static_cast<DialogKXOFrame*>(&again),
                              static_cast<DialogKXOFrame*>(&whole), static_cast<DialogKXOFrame*>(&five)})
        d->close();
    KXSUP_FreeGfxBuffer(pic);
}

// The reals the dialogs write into keys and read from matrix files keep
// the C form when LC_NUMERIC follows German rules ("1,25"), which the
// program resets after QApplication but a library user may not.
void DialogsTest::matrixNumbersIgnoreTheLocale() {
    // This guard saves the current LC_NUMERIC, switches to German rules and restores the saved
    // value in its destructor, even when a check inside the block returns early.
    struct NumericLocale {
        QByteArray kept = std::setlocale(LC_NUMERIC, nullptr);
        bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        ~NumericLocale() { std::setlocale(LC_NUMERIC, kept.constData()); }
    };
    Desk desk;
    QFile f(desk.box.root() + "/reals.controlpad");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("MATRIX_LINE1=1.25 -2.5 3\nDIVIDE_EQUAL=7.5\n");
    f.close();
    // Gfx owns the buffer for the life of the test.
    Gfx pic(MakeGfx(16, 12, 24));
    DialogKXOConvolve d(nullptr, &desk.ui, true);
    d.Prepare(pic.get(), desk.box.progDir(), desk.box.envDir(), desk.box.progDir() + "/ENV/Kaxon5-Library/", false,
              std::vector<double>(9, 1.0), 9, 0);
    {
        NumericLocale german;
        // The test fails, rather than skips, when the German locale is missing, because otherwise
        // the block would prove nothing.
        QVERIFY2(german.ok, "de_DE.UTF-8 is not installed (./test.sh installs locales-all)");
        // Under a locale that writes "1,25", both formatters still give a '.' and six decimals.
        QCOMPARE(kxdlg::Real(1.25f), QByteArray("1.250000"));
        QCOMPARE(kxown::Num(-2.5), QByteArray("-2.500000"));
        QVERIFY(d.LoadMatrix(f.fileName()));
    }
    // The values are read back after the locale is restored, but LoadMatrix parsed them while
    // German rules were in force.
    d.close();
    QCOMPARE(d._pf[0], 1.25f);
    QCOMPARE(d._pf[1], -2.5f);
    QCOMPARE(d._pf[2], 3.0f);
    QCOMPARE(d._divf, 7.5f);
}

// The palette editor through its command on a 4-bit picture: its sixteen
// entries, a new colour in the picture at once, Done keeping it with an
// undo step and the changed mark; a true-colour picture is refused.
void DialogsTest::paletteEditorColours() {
    if (!ReaderReady("kxoBMP") || !ReaderReady("kxoRGFX") || !ReaderReady("kxoPNM"))
        QSKIP("needs the BMP and PNM readers and RGFX undo files");
    Desk desk(QStringList{});
    const QString pic = desk.box.pictures() + "/pal.bmp";
    QVERIFY(WriteBmp4(pic, 12, 10));
    QCOMPARE(desk.w->LoadFile(pic), 0u);
    QCOMPARE(KX_GetGfxBuffer()->ColorDepth, 4u);
    // A 4-bit picture has 16 entries of 3 bytes, so the first 48 palette bytes are kept for the
    // undo check.
    const std::vector<uint8_t> palette(KX_GetGfxBuffer()->Palette, KX_GetGfxBuffer()->Palette + 48);
    desk.ui.colours = {QColor(1, 2, 3)};
    desk.w->dialogScript = [&](QDialog* d) {
        [&] {
            auto* p = as<DialogPalette>(d);
            // Exactly 16 buttons are enabled, and the transparent index field stops at 15.
            QCOMPARE(p->Entries(), 16);
            QVERIFY(p->colourButtons[15]->isEnabled());
            QVERIFY(!p->colourButtons[16]->isEnabled());
            QCOMPARE(p->numericTransColor->maximum(), 15);
            // Entry 5 starts at byte 5 × 3 = 15. The chosen colour (1, 2, 3) is written into the
            // picture's palette at once, not only on Done.
            p->colourButtons[5]->click();
            const uint8_t* e = KX_GetGfxBuffer()->Palette + 15;
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(e), 3), QByteArray("\x01\x02\x03", 3));
            QCOMPARE(p->labelColorIndex->text(), QStringLiteral("5"));
            QCOMPARE(p->labelColorRGB->text(), QStringLiteral("001, 002, 003 (#01, #02, #03)"));
            p->WaitPreview();
            QCOMPARE(p->PreviewError(), 0u);
            p->buttonOK->click();
        }();
        return 0;
    };
    QVERIFY(desk.w->Trigger("palette.editor"));
    // Done leaves the picture marked and exactly one undo step, and undo gives back the original
    // 48 bytes.
    QVERIFY(desk.w->app.Modified);
    QCOMPARE(desk.w->app.UndoCount, 1u);
    QVERIFY(desk.w->Trigger("edit.undo"));
    QCOMPARE(std::vector<uint8_t>(KX_GetGfxBuffer()->Palette, KX_GetGfxBuffer()->Palette + 48), palette);

    // Opened and closed without a change: no undo step stays.
    desk.w->dialogScript = [](QDialog* d) {
        d->close();
        return 0;
    };
    QVERIFY(desk.w->Trigger("palette.editor"));
    QCOMPARE(desk.w->app.UndoCount, 0u);

    QVERIFY(desk.open(TestPicture(8, 8)));
    desk.ui.messages.clear();
    int shown = 0;
    // The script returns the incremented count, so any opening would show. A true-colour picture
    // must be refused before the editor opens, with exactly one message.
    desk.w->dialogScript = [&](QDialog*) { return ++shown; };
    QVERIFY(desk.w->Trigger("palette.editor"));
    QCOMPARE(shown, 0);
    QCOMPARE(int(desk.ui.messages.size()), 1);
    QCOMPARE(desk.ui.messages.front().text, desk.w->Msg("TXT_ERROR_PALETTE_TRUECOLOR_EDIT"));
}

// Transparency in the record: a table is listed and kept as it is; "+"
// and the opacity field write it; single transparency frees it and holds
// the index; a table made from an index never writes through the index;
// "-" on the last entry removes the table.
void DialogsTest::paletteEditorTransparency() {
    Desk desk;
    // The picture is 8-bit with a 768-byte palette of varied values; i × 7 wraps within a byte.
    KX_GfxBuffer* b = MakeGfx(8, 6, 8);
    for (int i = 0; i < 768; ++i) b->Palette[i] = uint8_t(i * 7);
    // The alpha table is opaque everywhere except entry 3, at 10, and entry 7, at 0.
    auto* t = static_cast<uint8_t*>(AllocVec(256, MEMF_ANY));
    std::memset(t, 255, 256);
    t[3] = 10;
    t[7] = 0;
    b->AlphaType = KXALPHA_MULTICOLOR;
    b->AlphaData = t;
    // A copy of the table is kept to show that merely opening the editor leaves it as it is.
    const QByteArray table(reinterpret_cast<const char*>(t), 256);
    {
        DialogPalette d(nullptr, &desk.ui);
        d.Prepare(b);
        QVERIFY(d.checkBoxTransMap->isChecked());
        // The list shows only the entries that are not fully opaque, selects the first of them and
        // shows its value, 10, in the opacity field.
        QCOMPARE(d.listBoxMT->count(), 2);
        QCOMPARE(d.listBoxMT->item(0)->text(), QStringLiteral("3"));
        QCOMPARE(d.listBoxMT->item(1)->text(), QStringLiteral("7"));
        QCOMPARE(d.listBoxMT->currentItem()->text(), QStringLiteral("3"));
        QCOMPARE(d.numericTransparency->value(), 10);
        QCOMPARE(QByteArray(static_cast<const char*>(b->AlphaData), 256), table);
        QVERIFY(!d.Changed());
        // Index 9 at opacity 50 added with "+" becomes the third entry and is written into the
        // table at once.
        d.numericTransColor->setValue(9);
        d.numericTransparency->setValue(50);
        d.buttonMTPlus->click();
        QCOMPARE(d.listBoxMT->count(), 3);
        QCOMPARE(static_cast<const uint8_t*>(b->AlphaData)[9], uint8_t(50));
        QVERIFY(d.Changed());
        // Single transparency unticks the table mode, frees the table (the list empties) and holds
        // index 9.
        d.checkBoxTrans->setChecked(true);
        QVERIFY(!d.checkBoxTransMap->isChecked());
        QCOMPARE(KXSUP_AlphaHolds(b), uint32_t(KXALPHA_SINGLECOLOR));
        QCOMPARE(KXSUP_AlphaIndex(b), 9u);
        QCOMPARE(d.listBoxMT->count(), 0);
        // The index field writes straight into the record's index.
        d.numericTransColor->setValue(4);
        QCOMPARE(KXSUP_AlphaIndex(b), 4u);
        // From the index to a table of its own.
        d.checkBoxTransMap->setChecked(true);
        QCOMPARE(KXSUP_AlphaHolds(b), uint32_t(KXALPHA_MULTICOLOR));
        QCOMPARE(static_cast<const uint8_t*>(b->AlphaData)[4], uint8_t(0));
        QCOMPARE(static_cast<const uint8_t*>(b->AlphaData)[5], uint8_t(255));
        QCOMPARE(d.listBoxMT->count(), 1);
        // Removing the last entry removes the table: the alpha type becomes 0 and the data null.
        d.buttonMTMinus->click();
        QVERIFY(!d.checkBoxTransMap->isChecked());
        QCOMPARE(b->AlphaType, 0u);
        QVERIFY(!b->AlphaData);
        d.WaitPreview();
        QCOMPARE(d.PreviewError(), 0u);
        d.close();
    }
    // A record whose index bit and table bit are both set holds an index:
    // the editor treats it as one and makes a new table for the multi mode.
    b->AlphaType = KXALPHA_SINGLECOLOR | KXALPHA_MULTICOLOR;
    // The record is set to hold index 2 with both type bits set.
    KXSUP_SetAlphaIndex(b, 2);
    {
        DialogPalette d(nullptr, &desk.ui);
        d.Prepare(b);
        QVERIFY(d.checkBoxTrans->isChecked());
        QCOMPARE(d.numericTransColor->value(), 2);
        d.checkBoxTransMap->setChecked(true);
        QCOMPARE(b->AlphaType, uint32_t(KXALPHA_MULTICOLOR));
        QCOMPARE(static_cast<const uint8_t*>(b->AlphaData)[2], uint8_t(0));
        d.close();
    }
    // A record below version 3 is raised for transparency.
    KX_GfxBuffer* old = MakeGfx(4, 4, 2);
    KXSUP_SetGfxBufferVersion(old, 1);
    {
        DialogPalette d(nullptr, &desk.ui);
        d.Prepare(old);
        d.checkBoxTrans->setChecked(true);
        QCOMPARE(old->Version, 3u);
        QCOMPARE(old->NativeDIPF, 0u);
        QCOMPARE(KXSUP_AlphaHolds(old), uint32_t(KXALPHA_SINGLECOLOR));
        d.close();
    }
    KXSUP_FreeGfxBuffer(old);
    KXSUP_FreeGfxBuffer(b);
}

// Bit-plane and HAM pictures: the entries they use, a colour changed in
// place, and a preview of each (HAM through true colour).
void DialogsTest::paletteEditorPlanesAndHam() {
    Desk desk;
    // A 3-plane bit-plane picture uses 2³ = 8 entries; its data is filled with a varied byte
    // pattern.
    KX_GfxBuffer* planes = MakeGfx(16, 4, 3, BITPLANE);
    for (uint32_t i = 0; i < planes->BufferSize; ++i) planes->Data[i] = uint8_t(i * 37);
    // A 6-bit HAM picture uses 16 entries. Its bytes cycle through 0 to 63.
    KX_GfxBuffer* ham = MakeGfx(16, 4, 6);
    ham->ViewMode = KXVIEWMODE_HAM;
    for (uint32_t i = 0; i < ham->BufferSize; ++i) ham->Data[i] = uint8_t(i & 63);
    const struct {
        KX_GfxBuffer* record;
        int entries;
    } cases[] = {{planes, 8}, {ham, 16}};
    for (const auto& c : cases) {
        DialogPalette d(nullptr, &desk.ui);
        d.Prepare(c.record);
        QCOMPARE(d.Entries(), c.entries);
        QVERIFY(d.colourButtons[c.entries - 1]->isEnabled());
        QVERIFY(!d.colourButtons[c.entries]->isEnabled());
        d.WaitPreview();
        QCOMPARE(d.PreviewError(), 0u);
        const QImage first = d.pictureBoxPreview->image();
        desk.ui.colours = {QColor(250, 0, 0)};
        d.colourButtons[1]->click();
        // Entry 1's red byte is at palette offset 3, and the click writes 250 there in place.
        QCOMPARE(c.record->Palette[3], uint8_t(250));
        d.WaitPreview();
        QCOMPARE(d.PreviewError(), 0u);
        // The preview is computed again from the changed palette, so it differs from the first
        // one.
        QVERIFY(d.pictureBoxPreview->image() != first);
        QVERIFY(d.Changed());
        d.close();
    }
    KXSUP_FreeGfxBuffer(planes);
    KXSUP_FreeGfxBuffer(ham);
}

// The Image commands that change the picture in its own record mark it
// changed, so that closing asks first.
void DialogsTest::inPlaceCommandsMarkTheChange() {
    if (!ReaderReady("kxoBMP") || !ReaderReady("kxoPNM")) QSKIP("needs the BMP and PNM readers");
    Desk desk;
    const QString pal = desk.box.pictures() + "/pal.bmp", deep = desk.box.pictures() + "/deep.ppm";
    QVERIFY(WriteBmp4(pal, 6, 4));
    QVERIFY(WritePPM16(deep, 6, 4));
    QCOMPARE(desk.w->LoadFile(pal), 0u);
    // Increasing the palette takes the 4-bit picture to 5 bits, marks it changed, and adds '*' to
    // the file name.
    QVERIFY(desk.w->Trigger("palette.increase"));
    QCOMPARE(KX_GetGfxBuffer()->ColorDepth, 5u);
    QVERIFY(desk.w->app.Modified);
    QVERIFY(desk.w->labelFileName->text().endsWith('*'));
    int entries = 0;
    desk.w->dialogScript = [&](QDialog* d) {
        entries = as<DialogPalette>(d)->Entries();
        d->close();
        return 0;
    };
    QVERIFY(desk.w->Trigger("palette.editor"));
    // At 5 bits the editor offers 2⁵ = 32 entries.
    QCOMPARE(entries, 32);
    // Loading another file clears the changed mark, and the endian swap on the 48-bit picture sets
    // it again.
    QCOMPARE(desk.w->LoadFile(deep), 0u);
    QVERIFY(!desk.w->app.Modified);
    QVERIFY(desk.w->Trigger("repair.endianswap"));
    QVERIFY(desk.w->app.Modified);
}

// Raising the kept range's lower border while nothing is excluded settles
// at once (field by field the borders would chase each other for ever).
void DialogsTest::greyTabletBorders() {
    // The desk is constructed only so the library is ready for the preview; no window command is
    // used here.
    Desk desk;  // the library the preview runs on
    DialogKXOGrayTablet d;
    KX_GfxBuffer* pic = MakeGfx(8, 8, 24);
    d.Prepare(pic, QString());
    // Raising this lower border to 10 also raises the two fields that depend on it, and all three
    // settle at 10 after one set.
    d.num[1][2]->setValue(10);
    QCOMPARE(d.num[1][2]->value(), 10);
    QCOMPARE(d.num[2][2]->value(), 10);
    QCOMPARE(d.num[3][2]->value(), 10);
    // Include leaves the settled values as they are. After the border goes back to 0, Include
    // brings both dependent fields down to 0.
    d.buttonInclude->click();
    QCOMPARE(d.num[2][2]->value(), 10);
    d.num[1][2]->setValue(0);
    d.buttonInclude->click();
    QCOMPARE(d.num[2][2]->value(), 0);
    QCOMPARE(d.num[3][2]->value(), 0);
    // The settled borders must still give a preview without error.
    d.WaitPreview();
    QCOMPARE(d.PreviewError(), 0u);
    d.close();
    KXSUP_FreeGfxBuffer(pic);
}

// Every dialog of the command table, as it opens on a picture, written as
// an artefact (the xvfb run writes them with the X server's fonts); none is
// narrower than its texts.
void DialogsTest::screenshots() {
    if (!ReaderReady("kxoPNM")) QSKIP("needs the PNM reader");
    Desk desk;
    QVERIFY(desk.open(TestPicture(64, 48)));
    // The watermark needs an area; selectOnToggle gives one when its box is ticked.
    desk.selectOnToggle(QRect(8, 8, 32, 24));  // the watermark asks for an area
    // The images go to a folder named after the Qt platform, so runs on different platforms do not
    // overwrite each other.
    const QString dir = ArtefactDir() + "/dialogs-" + QGuiApplication::platformName();
    QDir().mkpath(dir);
    const QString palette = desk.box.pictures() + "/pal.bmp";
    QVERIFY(WriteBmp4(palette, 40, 30));
    // Every command that makes a dialog is opened once. Commands without a make function are
    // skipped.
    for (const kxdlg::Command& c : kxdlg::Commands()) {
        if (!c.make) continue;
        // The palette editor edits palette pictures.
        if (c.flags & kxdlg::InPlace) QCOMPARE(desk.w->LoadFile(palette), 0u);
        else if (KX_GetGfxBuffer()->ColorDepth != 24) QVERIFY(desk.open(TestPicture(64, 48)));
        bool fits = false;
        desk.w->dialogScript = [&](QDialog* d) {
            auto* f = static_cast<DialogKXOFrame*>(d);
            f->show();
            f->WaitPreview();
            QTest::qWait(50);
            f->grab().save(dir + "/" + QString::fromLatin1(c.id) + ".png");
            // A dialog fits when its shown size is at least its minimum size hint in both
            // directions.
            fits = f->width() >= f->minimumSizeHint().width() && f->height() >= f->minimumSizeHint().height();
            f->close();
            return 0;
        };
        QVERIFY2(desk.w->Trigger(QString::fromLatin1(c.id)), c.id);
        QVERIFY2(fits, c.id);
        // The area box is unticked after each command, so an area chosen for one command does not
        // carry over to the next.
        desk.w->checkBoxArea->setChecked(false);
    }
}

KX_QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
