// Every image command that runs an operator, one row each, end to end
// through the window and the real operators on a small picture: its dialog
// (where it has one) set as a user would, the dispatcher's runs, and the
// picture afterwards. Every entry of the action table that runs an operator
// or opens an operator dialog has its row.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSet>

#include "ActionTable.h"
#include "DialogAlphaChannel.h"
#include "DialogCommands.h"
#include "DialogConvolve.h"
#include "DialogDither.h"
#include "DialogKXList.h"
#include "DialogPalette.h"
#include "DialogResizeRotateTiling.h"
#include "DialogToneColour.h"
#include "PictureBox.h"
#include "support/DialogDesk.h"
#include "support/QtTestEnv.h"

using namespace kxtest;

namespace {

enum class Pic { True, Blocks, Palette, Alpha, Deep };

// What a picture is, to tell whether a command changed it.
QByteArray fingerprint(const KX_GfxBuffer* b) {
    if (!b) return QByteArray();
    QByteArray f = QByteArray::number(b->Width) + "x" + QByteArray::number(b->Height) + "x" +
                   QByteArray::number(b->ColorDepth) + "a" + QByteArray::number(KXSUP_AlphaHolds(b));
    f += QByteArray(reinterpret_cast<const char*>(b->Data), int(b->BufferSize));
    if (b->ColorDepth <= 8) f += QByteArray(reinterpret_cast<const char*>(b->Palette), 768);
    if (KXSUP_AlphaHolds(b) == KXALPHA_CHANNEL8 && b->AlphaData)
        f += QByteArray(static_cast<const char*>(b->AlphaData), int(b->Width * b->Height));
    if (KXSUP_AlphaHolds(b) == KXALPHA_MULTICOLOR && b->AlphaData) f += QByteArray(static_cast<const char*>(b->AlphaData), 256);
    return f;
}

struct Row {
    const char* id;
    Pic pic;
    std::function<void(QDialog*)> set;  // the dialog's controls; then OK
    // The picture afterwards (null: it must differ from before).
    std::function<bool(const KX_GfxBuffer*)> after;
    bool area = false;  // an area is chosen when the command asks for one
    const char* status = "TXT_OPERATION_SUCCESS";  // the status line afterwards
};

auto size(uint32_t w, uint32_t h) {
    return [w, h](const KX_GfxBuffer* b) { return b->Width == w && b->Height == h; };
}
auto depth(uint32_t d) {
    return [d](const KX_GfxBuffer* b) { return b->ColorDepth == d; };
}

}  // namespace

class ImageCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void everyCommandEndToEnd();
    void alphaCommandsWithoutAlpha();
};

// Each row loads its picture afresh, runs its command through Trigger with every dialog answered
// by the row's script and then OK, and records the first way the result went wrong; all failures
// are reported together at the end rather than stopping at the first.
void ImageCommandsTest::everyCommandEndToEnd() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoBMP") || !ReaderReady("kxoPNG"))
        QSKIP("needs the PNM, BMP and PNG readers");
    // Operators that take palette pictures ask to dither a true-colour one.
    Desk desk({"UNDO=NO", "AUTOCONV8=YES"});
    // The matrix files of the edge, emboss and painting commands.
    const QString matrices = desk.box.progDir() + "/ENV/Kaxon5-Library/Convolve";
    QDir().mkpath(matrices);
    // The commands read their matrix files from the program folder, so the source tree's matrices
    // are copied there first; QFile::copy never overwrites, which holds here because each Desk
    // starts with an empty program folder.
    for (const QFileInfo& fi : QDir(QStringLiteral(KX_SOURCE_DIR "/ENV/Kaxon5-Library/Convolve")).entryInfoList(QDir::Files))
        QVERIFY(QFile::copy(fi.filePath(), matrices + "/" + fi.fileName()));
    const QString dir = desk.box.pictures();
    const QString truePic = dir + "/true.ppm", palettePic = dir + "/pal.bmp", alphaPic = dir + "/alpha.png",
                  deepPic = dir + "/deep.ppm", blend = dir + "/blend.ppm", blocksPic = dir + "/blocks.ppm";
    // The 24 x 16 blocks picture is used only by the median row; every other true-colour row uses
    // the plain test picture.
    QVERIFY(WritePPM(blocksPic, BlockPicture(24, 16)));
    QVERIFY(WritePPM(truePic, TestPicture(24, 16)));
    // A 4-bit palette BMP: the palette rows and the reference dither, whose result is checked as
    // depth 4, both start from it.
    QVERIFY(WriteBmp4(palettePic, 24, 16));
    // Sixteen bits per channel, so the 9x9 convolution row can check that depth 48 survives.
    QVERIFY(WritePPM16(deepPic, 24, 16));
    // An 8 x 8 horizontally mirrored picture that the alpha tablet and watermark rows load as
    // their second picture.
    QVERIFY(WritePPM(blend, TestPicture(8, 8).mirrored(true, false)));
    QImage alpha = TestPicture(24, 16).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x) {
            QColor c = alpha.pixelColor(x, y);
            // Alpha varies across the picture, e.g. x 2, y 1 gives 23 and x 25 wraps through &
            // 255, so every alpha command meets many values.
            c.setAlpha((x * 10 + y * 3) & 255);
            alpha.setPixelColor(x, y, c);
        }
    QVERIFY(alpha.save(alphaPic, "PNG"));

    // The scripted open dialog returns openNames, so the name must be set before button1 is
    // clicked.
    auto loadBlend = [&](QDialog* d) {
        desk.ui.openNames = {blend};
        as<DialogKXOAlphaBlend>(d)->button1->click();
    };
    const auto noAlpha = [](const KX_GfxBuffer* b) { return KXSUP_AlphaHolds(b) == KXALPHA_NONE; };
    // A null set only presses OK; a null after means the fingerprint must differ. Sizes follow
    // from 24 x 16: 150 % gives 36 x 24, and the 8, 32 and 64 borders add twice that to each side,
    // e.g. 24 + 64 = 88 by 16 + 64 = 80.
    const std::vector<Row> rows = {
        {"rot.90", Pic::True, nullptr, size(16, 24)},
        {"rot.180", Pic::True, nullptr, size(24, 16)},
        {"rot.270", Pic::True, nullptr, size(16, 24)},
        {"rot.free", Pic::True, [](QDialog* d) { as<DialogKXORotateFree>(d)->newWidth->setValue(90); }, size(18, 26)},
        {"rot.flipx", Pic::True, nullptr, nullptr},
        {"rot.flipy", Pic::True, nullptr, nullptr},
        {"rot.mirror.point", Pic::True, nullptr, nullptr},
        {"rot.mirror.x", Pic::True, nullptr, nullptr},
        {"rot.mirror.y", Pic::True, nullptr, nullptr},
        {"rot.mirrorcopy.vu", Pic::True, nullptr, nullptr},
        {"rot.mirrorcopy.vl", Pic::True, nullptr, nullptr},
        {"rot.mirrorcopy.hl", Pic::True, nullptr, nullptr},
        {"rot.mirrorcopy.hr", Pic::True, nullptr, nullptr},
        {"size.halve", Pic::True, nullptr, size(12, 8)},
        {"size.double", Pic::True, nullptr, size(48, 32)},
        {"size.free", Pic::True, [](QDialog* d) { as<DialogKXOResize>(d)->numericPercent->setValue(150); }, size(36, 24)},
        {"shape.autoborder", Pic::True, nullptr, [](const KX_GfxBuffer* b) { return b->Width <= 24; }},
        {"shape.addborder.8", Pic::True, nullptr, size(40, 32)},
        {"shape.addborder.32", Pic::True, nullptr, size(88, 80)},
        {"shape.addborder.64", Pic::True, nullptr, size(152, 144)},
        {"depth.1bit.black", Pic::True, nullptr, depth(1)},
        {"depth.1bit.white", Pic::True, nullptr, depth(1)},
        {"depth.8bit.bestpen.1", Pic::True, nullptr, depth(1)},
        {"depth.8bit.bestpen.2", Pic::True, nullptr, depth(2)},
        {"depth.8bit.bestpen.3", Pic::True, nullptr, depth(3)},
        {"depth.8bit.bestpen.4", Pic::True, nullptr, depth(4)},
        {"depth.8bit.bestpen.5", Pic::True, nullptr, depth(5)},
        {"depth.8bit.bestpen.6", Pic::True, nullptr, depth(6)},
        {"depth.8bit.bestpen.7", Pic::True, nullptr, depth(7)},
        {"depth.8bit.bestpen.8", Pic::True, nullptr, depth(8)},
        {"depth.8bit.fs.1", Pic::True, nullptr, depth(1)},
        {"depth.8bit.fs.2", Pic::True, nullptr, depth(2)},
        {"depth.8bit.fs.3", Pic::True, nullptr, depth(3)},
        {"depth.8bit.fs.4", Pic::True, nullptr, depth(4)},
        {"depth.8bit.fs.5", Pic::True, nullptr, depth(5)},
        {"depth.8bit.fs.6", Pic::True, nullptr, depth(6)},
        {"depth.8bit.fs.7", Pic::True, nullptr, depth(7)},
        {"depth.8bit.fs.8", Pic::True, nullptr, depth(8)},
        {"depth.8bit.reference", Pic::True,
         [&](QDialog* d) {
             // The 4-bit BMP is the reference palette, which is why the result is checked for
             // depth 4.
             desk.ui.openNames = {palettePic};
             as<DialogKXOPaletteDither>(d)->button1->click();
         },
         depth(4)},
        {"depth.8bit.alloptions", Pic::True, [](QDialog* d) { as<DialogKXODither>(d)->palDepth->setValue(3); }, depth(3)},
        {"depth.24", Pic::Palette, nullptr, depth(24)},
        {"depth.48", Pic::True, nullptr, depth(48)},
        {"palette.editor", Pic::Palette,
         [&](QDialog* d) {
             desk.ui.colours = {QColor(9, 8, 7)};
             // Button 2 edits palette entry 2, whose red, green and blue sit at bytes 6, 7 and 8,
             // where the check looks for 9, 8, 7.
             as<DialogPalette>(d)->colourButtons[2]->click();
         },
         [](const KX_GfxBuffer* b) { return b->Palette[6] == 9 && b->Palette[7] == 8 && b->Palette[8] == 7; }},
        // Every colour of the picture is in use: the palette may stay.
        {"palette.optimize", Pic::Palette, nullptr, [](const KX_GfxBuffer* b) { return b->ColorDepth <= 4; }},
        {"palette.invert", Pic::Palette, nullptr, nullptr},
        {"adjust.brightness", Pic::True, [](QDialog* d) { as<DialogKXOBrightness>(d)->buttonPlusPlus->click(); }, nullptr},
        {"adjust.contrast", Pic::True, [](QDialog* d) { as<DialogKXOContrast>(d)->buttonPlusPlus->click(); }, nullptr},
        {"adjust.gamma", Pic::True, nullptr, nullptr},
        {"manip.grey", Pic::True, [](QDialog* d) { as<DialogKXOExtractGray>(d)->numericDepth->setValue(4); }, depth(4)},
        {"manip.graytablet", Pic::True, [](QDialog* d) { as<DialogKXOGrayTablet>(d)->num[0][0]->setValue(100); }, nullptr},
        {"manip.antique", Pic::True, nullptr, nullptr},
        // The area is dropped last, which the status line tells.
        {"manip.redeye", Pic::True, nullptr, size(24, 16), true, "TXT_AREA_DESELECT"},
        {"manip.negative.complement", Pic::True, nullptr, nullptr},
        {"manip.negative.negate", Pic::True, nullptr, nullptr},
        {"manip.xor", Pic::True, [](QDialog* d) { as<DialogKXOXor>(d)->numericXOR->setValue(77); }, nullptr},
        {"comp.extract.red", Pic::True, nullptr, nullptr},
        {"comp.extract.green", Pic::True, nullptr, nullptr},
        {"comp.extract.blue", Pic::True, nullptr, nullptr},
        {"comp.cycle.gbr", Pic::True, nullptr, nullptr},
        {"comp.cycle.brg", Pic::True, nullptr, nullptr},
        {"comp.cycle.bgr", Pic::True, nullptr, nullptr},
        {"comp.cycle.grb", Pic::True, nullptr, nullptr},
        {"comp.cycle.rbg", Pic::True, nullptr, nullptr},
        {"comp.resetchannel", Pic::True, [](QDialog* d) { as<DialogKXOResetChannel>(d)->numericValue->setValue(50); }, nullptr},
        {"alpha.tablet", Pic::True, loadBlend, noAlpha},
        {"alpha.add", Pic::True, [](QDialog* d) { as<DialogKXOAddAlpha>(d)->comboAddMode->setCurrentIndex(0); },
         [](const KX_GfxBuffer* b) { return KXSUP_AlphaHolds(b) == KXALPHA_CHANNEL8; }},
        {"alpha.extract", Pic::Alpha, nullptr, nullptr},
        {"alpha.invert", Pic::Alpha, nullptr, nullptr},
        {"alpha.strip", Pic::Alpha, nullptr, noAlpha},
        {"alpha.optimize", Pic::Alpha, nullptr, [](const KX_GfxBuffer*) { return true; }},
        {"proc.blur", Pic::True, nullptr, nullptr},
        {"proc.convolution.3", Pic::True, [](QDialog* d) { as<DialogKXOConvolve>(d)->numericUpDown[4]->setValue(-8); }, nullptr},
        {"proc.convolution.3f", Pic::True, [](QDialog* d) { as<DialogKXOConvolve>(d)->numericAdd->setValue(20.5); }, nullptr},
        {"proc.convolution.5", Pic::True, [](QDialog* d) { as<DialogKXOConvolve5x5>(d)->checkBoxAdjustBorder->setChecked(true); },
         size(24, 16)},
        {"proc.convolution.7", Pic::True, nullptr, nullptr},
        {"proc.convolution.9", Pic::Deep, nullptr, depth(48)},
        {"proc.sharpen", Pic::True, nullptr, nullptr},
        {"proc.median.lower", Pic::True, nullptr, nullptr},
        {"proc.median.median", Pic::Blocks, nullptr, nullptr},
        {"proc.median.upper", Pic::True, nullptr, nullptr},
        {"proc.edge.bright", Pic::True, nullptr, nullptr},
        {"proc.edge.normal", Pic::True, nullptr, nullptr},
        {"proc.edge.dark", Pic::True, nullptr, nullptr},
        {"proc.emboss.low", Pic::True, nullptr, nullptr},
        {"proc.emboss.medium", Pic::True, nullptr, nullptr},
        {"proc.emboss.high", Pic::True, nullptr, nullptr},
        {"proc.prewitt.horiz", Pic::True, nullptr, nullptr},
        {"proc.prewitt.vert", Pic::True, nullptr, nullptr},
        {"proc.sobel.horiz", Pic::True, nullptr, nullptr},
        {"proc.sobel.vert", Pic::True, nullptr, nullptr},
        {"effects.watermark", Pic::True, loadBlend, noAlpha, true},
        {"effects.mosaic.2", Pic::True, nullptr, nullptr},
        {"effects.mosaic.4", Pic::True, nullptr, nullptr},
        {"effects.mosaic.8", Pic::True, nullptr, nullptr},
        {"effects.mosaic.16", Pic::True, nullptr, nullptr},
        {"effects.mosaic.32", Pic::True, nullptr, nullptr},
        {"effects.tiling", Pic::True, [](QDialog* d) { as<DialogKXOTiling>(d)->numericXOR->setValue(4); }, size(24, 16)},
        {"effects.oilpaint", Pic::True, nullptr, nullptr},
        {"effects.digipaint", Pic::True, nullptr, nullptr},
        {"effects.waxpaint", Pic::True, nullptr, nullptr},
        {"effects.waterpaint", Pic::True, nullptr, nullptr},
        {"effects.ghost.red", Pic::True, nullptr, nullptr},
        {"effects.ghost.green", Pic::True, nullptr, nullptr},
        {"effects.ghost.blue", Pic::True, nullptr, nullptr},
        {"effects.scatter.x.8", Pic::True, nullptr, size(24, 16)},
        {"effects.scatter.x.16", Pic::True, nullptr, size(24, 16)},
        {"effects.scatter.y.8", Pic::True, nullptr, size(24, 16)},
        {"effects.scatter.y.16", Pic::True, nullptr, size(24, 16)},
        {"effects.slicing", Pic::True, nullptr, size(24, 16)},
        {"repair.nibbles.swap", Pic::True, nullptr, nullptr},
        {"repair.nibbles.minuslow", Pic::True, nullptr, nullptr},
        {"repair.nibbles.minushigh", Pic::True, nullptr, nullptr},
        {"repair.nibbles.shiftlow", Pic::True, nullptr, nullptr},
        {"repair.nibbles.shifthigh", Pic::True, nullptr, nullptr},
        {"repair.nibbles.doublelow", Pic::True, nullptr, nullptr},
        {"repair.nibbles.doublehigh", Pic::True, nullptr, nullptr},
        {"repair.rgbbgr", Pic::True, nullptr, nullptr},
        {"info.histogram.brightness", Pic::True, nullptr, nullptr},
        {"info.histogram.colors", Pic::True, nullptr, nullptr},
    };

    // Every entry that runs an operator or opens an operator dialog has a row.
    QSet<QString> covered;
    // Covered ids come only from the rows, so a new table entry without a row fails here before
    // anything runs.
    for (const Row& r : rows) covered << QString::fromLatin1(r.id);
    for (const auto& d : kxactions::Table()) {
        // Only these four command kinds run an operator or open an operator dialog; other kinds
        // need no row.
        const bool runs = d.cmd == kxactions::Cmd::Operator || d.cmd == kxactions::Cmd::Chain ||
                          d.cmd == kxactions::Cmd::Dither || d.cmd == kxactions::Cmd::Dialog;
        // Only Item entries count; the failing id is the message.
        if (d.kind == kxactions::Kind::Item && runs) QVERIFY2(covered.contains(QString::fromLatin1(d.id)), d.id);
    }
    // Every dialog command must have a row too, even when its table entry is of another kind.
    for (const kxdlg::Command& c : kxdlg::Commands()) QVERIFY2(covered.contains(QString::fromLatin1(c.id)), c.id);
    // Each matrix file an entry names is there and holds a matrix.
    for (const auto& d : kxactions::Table()) {
        const QString settings = QString::fromLatin1(d.settings);
        // Only entries whose settings name a matrix file are checked; the rest are skipped.
        const int at = settings.indexOf(QLatin1String("MATRIX_FILE=@"));
        if (at < 0) continue;
        // 13 is the length of "MATRIX_FILE=@"; the value runs to the next ';', so
        // "MATRIX_FILE=@a/b;X=1" yields "a/b".
        const QString file = settings.mid(at + 13).section(';', 0, 0);
        KX_ControlPad* pad = nullptr;
        // The first path part is dropped and the rest looked up in the copied folder: "a/b"
        // becomes matrices + "/b".
        const QByteArray path = QFile::encodeName(matrices + "/" + file.section('/', 1));
        QVERIFY2(KXSUP_LoadControlPad(path.constData(), &pad) && pad, qPrintable(file));
        char* line = nullptr;
        // The second matrix line must exist and be something other than "1 1 1", so a file that
        // loaded but holds no real matrix still fails.
        QVERIFY2(KXSUP_FindControlPad(pad, "MATRIX_LINE2", &line) && line && QByteArray(line) != "1 1 1", qPrintable(file));
        KXSUP_FreeControlPad(pad);
    }

    // Failures are collected so one run lists every broken row.
    QStringList failures;
    for (const Row& r : rows) {
        const QString id = QString::fromLatin1(r.id);
        // Pic picks the file: Palette the BMP, Alpha the PNG, Deep the 16-bit PPM, Blocks the
        // block picture, and True the plain test picture.
        const QString pic = r.pic == Pic::Palette ? palettePic
                            : r.pic == Pic::Alpha ? alphaPic
                            : r.pic == Pic::Deep  ? deepPic
                            : r.pic == Pic::Blocks ? blocksPic
                                                   : truePic;
        // The palette editor runs no operator; the dithering items run the
        // window's own dithering routine.
        const kxactions::ActionDef* def = kxactions::Find(id);
        const kxdlg::Command* command = kxdlg::FindCommand(id);
        // Commands flagged InPlace and the dithering items do not go through the dispatcher's run,
        // so neither the status line nor the recorded runs are checked for them.
        const bool direct = (command && (command->flags & kxdlg::InPlace)) || (def && def->cmd == kxactions::Cmd::Dither);
        // Loading the picture anew for every row keeps the rows independent of each other's
        // results.
        QCOMPARE(desk.w->LoadFile(pic), 0u);
        const QByteArray before = fingerprint(KX_GetGfxBuffer());
        // Runs are cleared so the "no run" check and the failure text show this row's runs only.
        desk.runs.clear();
        // Two yes answers are queued for any questions the command asks.
        desk.ui.answers = {true, true};
        int dialogs = 0;
        // Counting dialogs lets the check below require a dialog exactly when the command has a
        // make function.
        desk.w->dialogScript = [&](QDialog* d) {
            ++dialogs;
            if (r.set) r.set(d);
            ok(d);
            return 0;
        };
        // The area is selected as the area checkbox toggles, so it must be arranged before the
        // command asks for one.
        if (r.area) desk.selectOnToggle(QRect(4, 4, 12, 8));
        QVERIFY2(desk.w->Trigger(id), r.id);
        // From here on, any area dialog that later rows' commands open is cancelled.
        desk.w->areaScript = [](DialogAreaSelect* d) {
            d->buttonCancel->click();
            return 0;
        };
        const QString status = desk.w->labelStatus->text();
        const KX_GfxBuffer* b = KX_GetGfxBuffer();
        QString wrong;
        // The checks run in order and only the first failure is kept: status, any run, dialog
        // count, picture, changed mark, and finally no area left behind.
        if (!direct && status != desk.w->Msg(QString::fromLatin1(r.status))) wrong = status;
        else if (!direct && desk.runs.isEmpty()) wrong = "no run";
        else if ((dialogs > 0) != (command && command->make)) wrong = "dialog";
        else if (!b || !(r.after ? r.after(b) : fingerprint(b) != before)) wrong = "picture";
        else if (!desk.w->app.Modified) wrong = "not marked changed";
        else if (desk.w->app.AreaBuffer) wrong = "area left";
        // Each failure carries the runs that were made, joined by '|', to show what the dispatcher
        // did.
        if (!wrong.isEmpty()) failures << id + ": " + wrong + " [" + desk.runs.join('|') + "]";
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
}

namespace {

// A 16-colour palette PNG whose entries listed in clear are transparent.
bool writePalettePng(const QString& path, std::initializer_list<int> clear) {
    // An 8-bit indexed image with a 16-entry table, so the PNG holds a palette picture.
    QImage img(24, 16, QImage::Format_Indexed8);
    QVector<QRgb> colours;
    // Each entry differs, e.g. entry 3 is 48, 207, 24, so clearing one entry's alpha only affects
    // that entry.
    for (int i = 0; i < 16; ++i) colours << qRgb(i * 16, 255 - i * 16, i * 8);
    // Only the alpha is zeroed; the colour stays, so the entries remain distinct.
    for (int i : clear) colours[i] = qRgba(qRed(colours[i]), qGreen(colours[i]), qBlue(colours[i]), 0);
    img.setColorTable(colours);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, uint((x + y) & 15));
    return img.save(path, "PNG");
}

}  // namespace

// Strip, Invert and Optimize Alpha on a picture without any alpha find
// nothing to do, from the menu and from the operator list: they say so
// under the red light and leave the picture, its thumbnail, its changed
// mark and the undo steps as they were. On alpha of every kind, and with
// Invert set to give a missing alpha, they still change the picture.
void ImageCommandsTest::alphaCommandsWithoutAlpha() {
    if (!ReaderReady("kxoPNM") || !ReaderReady("kxoPNG") || !ReaderReady("kxoRGFX") || !OperatorReady(KXOP_STRIPALPHA) ||
        !OperatorReady(KXOP_INVERTALPHA) || !OperatorReady(KXOP_OPTIMIZEALPHA))
        QSKIP("needs the PNM and PNG readers, RGFX undo files and the alpha operators");
    // The order must match kinds below: None loads without alpha, Map with an 8-bit channel, Index
    // with a single transparent colour, and Table with several.
    enum Kind { None, Map, Index, Table };
    struct Case {
        const char* name;
        const char* command;  // a menu entry, or "list:" and the operator's name in the operator list
        Kind picture;
        const char* noAlpha;  // Invert Alpha's NO_ALPHA in the user's settings, if any
        // Whether the command is expected to change the picture; every other check follows from
        // it.
        bool works;
        uint32_t alphaAfter;  // the alpha kind of the changed picture
        bool area = false;    // run on an area of the picture (kept when nothing was done)
    } cases[] = {
        {"Strip Alpha", "alpha.strip", None, nullptr, false, 0},
        {"Invert Alpha", "alpha.invert", None, nullptr, false, 0},
        {"OptimizeAlpha", "alpha.optimize", None, nullptr, false, 0},
        {"Invert Alpha set to fail", "alpha.invert", None, "ERROR", false, 0},
        {"Strip Alpha from the operator list", "list:StripAlpha", None, nullptr, false, 0},
        {"Invert Alpha from the operator list", "list:InvertAlpha", None, nullptr, false, 0},
        {"OptimizeAlpha from the operator list", "list:OptimizeAlpha", None, nullptr, false, 0},
        {"Strip Alpha on an area", "alpha.strip", None, nullptr, false, 0, true},
        {"Strip Alpha, 8-bit map", "alpha.strip", Map, nullptr, true, KXALPHA_NONE},
        {"Strip Alpha, 8-bit map, from the operator list", "list:StripAlpha", Map, nullptr, true, KXALPHA_NONE},
        {"Strip Alpha, transparent index", "alpha.strip", Index, nullptr, true, KXALPHA_NONE},
        {"Strip Alpha, alpha table", "alpha.strip", Table, nullptr, true, KXALPHA_NONE},
        {"Invert Alpha, 8-bit map", "alpha.invert", Map, nullptr, true, KXALPHA_CHANNEL8},
        {"Invert Alpha, transparent index", "alpha.invert", Index, nullptr, true, KXALPHA_MULTICOLOR},
        {"Invert Alpha, alpha table", "alpha.invert", Table, nullptr, true, KXALPHA_MULTICOLOR},
        {"Invert Alpha set to give opaque alpha", "alpha.invert", None, "OPAQUE", true, KXALPHA_CHANNEL8},
    };
    QStringList failures;
    for (const Case& c : cases) {
        const QString row = QString::fromLatin1(c.name);
        // A fresh Desk per case starts with no undo steps and no changed mark, and with only that
        // case's settings.
        Desk desk({"UNDO=YES"});
        Main& w = *desk.w;
        const QString dir = desk.box.pictures();
        // Index and Table both write pal.png; only one is written per case.
        const QString pic = dir + (c.picture == None ? "/true.ppm" : c.picture == Map ? "/map.png" : "/pal.png");
        if (c.picture == None) QVERIFY(WritePPM(pic, TestPicture(24, 16)));
        if (c.picture == Index) QVERIFY(writePalettePng(pic, {5}));
        if (c.picture == Table) QVERIFY(writePalettePng(pic, {3, 5}));
        if (c.picture == Map) {
            QImage alpha = TestPicture(24, 16).convertToFormat(QImage::Format_ARGB32);
            // One pixel with alpha 100 is enough for the PNG to load with an 8-bit alpha map.
            alpha.setPixelColor(2, 3, QColor(10, 20, 30, 100));
            QVERIFY(alpha.save(pic, "PNG"));
        }
        // Invert Alpha reads NO_ALPHA from its controlpad in the user's folder; it is written
        // before loading so the command sees it.
        if (c.noAlpha) QVERIFY(WriteBytes(desk.box.envDir() + "InvertAlpha.controlpad", QByteArray("NO_ALPHA=") + c.noAlpha + "\n"));
        QCOMPARE(w.LoadFile(pic), 0u);
        // Indexed by Kind, so this also checks that each test picture loads with the intended
        // alpha kind.
        static const uint32_t kinds[] = {KXALPHA_NONE, KXALPHA_CHANNEL8, KXALPHA_SINGLECOLOR, KXALPHA_MULTICOLOR};
        QVERIFY2(KXSUP_AlphaHolds(KX_GetGfxBuffer()) == kinds[c.picture], qPrintable(row));

        if (c.area) {
            desk.selectOnToggle(QRect(4, 4, 12, 8));
            // Ticking the box selects the area through selectOnToggle; AreaBuffer shows it was
            // made.
            w.checkBoxArea->setChecked(true);
            QVERIFY2(w.app.AreaBuffer, qPrintable(row));
        }
        const QByteArray before = fingerprint(KX_GetGfxBuffer());
        // The thumbnail's cache key changes whenever its image is replaced, so an equal key means
        // the preview was left alone.
        const qint64 thumb = w.pictureBoxPreview->image().cacheKey();
        const QString name = w.labelFileName->text();
        const uint32_t steps = w.app.UndoCount;
        QVERIFY(!w.app.Modified);
        const QString command = QString::fromLatin1(c.command);
        // For "list:" commands the operator list dialog selects the name after the five-character
        // prefix and applies it; a name it cannot find applies nothing.
        if (command.startsWith(QLatin1String("list:"))) {
            w.dialogScript = [&](QDialog* d) {
                auto* list = qobject_cast<DialogKXPList*>(d);
                if (list && list->Select(command.mid(5))) list->buttonApply->click();
                return 0;
            };
            QVERIFY2(w.Trigger("proc.fulllist"), qPrintable(row));
        } else {
            QVERIFY2(w.Trigger(command), qPrintable(row));
        }
        // The status light is read from the button's "light" property as the window set it.
        const KXStatusLight light = KXStatusLight(w.buttonStatus->property("light").toInt());
        const KX_GfxBuffer* b = KX_GetGfxBuffer();
        const QString status = w.labelStatus->text();
        QStringList wrong;  // every way the row went wrong
        // Without a picture none of the remaining checks means anything, so the case fails and the
        // loop moves on.
        if (!b) {
            failures << row + ": no picture";
            continue;
        }
        // A command with nothing to do must say the error and the no-alpha text together,
        // separated by a space.
        if (status != (c.works ? w.Msg("TXT_OPERATION_SUCCESS") : w.Msg("TXT_ERROR") + " " + w.Msg("TXT_NO_ALPHA"))) wrong << status;
        if (light != (c.works ? KXStatusLight::Green : KXStatusLight::Failed)) wrong << "light";
        // The picture changes exactly when the case works.
        if ((fingerprint(b) != before) != c.works) wrong << "picture";
        if (c.works && KXSUP_AlphaHolds(b) != c.alphaAfter) wrong << "alpha kind";
        if (!c.works && w.pictureBoxPreview->image().cacheKey() != thumb) wrong << "thumbnail";
        // The file name gains a '*' exactly when the picture was changed.
        if (w.app.Modified != c.works || w.labelFileName->text() != name + (c.works ? "*" : "")) wrong << "changed mark";
        // A working command adds exactly one undo step; one that does nothing adds none.
        if (w.app.UndoCount != steps + (c.works ? 1 : 0)) wrong << "undo steps";
        if (!c.works && !desk.runs.isEmpty()) wrong << "ran " + desk.runs.join('|');
        // An area is kept when nothing was done.
        if (c.area && !c.works && !w.app.AreaBuffer) wrong << "area dropped";
        if (!wrong.isEmpty()) failures << row + ": " + wrong.join(", ");
    }
    // All cases are reported together, one per line.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
}

KX_QTEST_MAIN(ImageCommandsTest)
#include "tst_imagecommands.moc"
