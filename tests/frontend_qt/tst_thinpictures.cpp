// Pictures many times a preview's box one way only (a panorama, a file of
// one column and billions of rows): the thumbnail, the viewer, every
// dialog preview and printing convert a reduced copy, never the whole
// picture, whose bitmap would cost many times what the library holds.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

#include "DialogAlphaChannel.h"
#include "DialogAreaSelect.h"
#include "DialogDither.h"
#include "DialogKXList.h"
#include "DialogRawImport.h"
#include "DialogSettings.h"
#include "OwnOperator.h"
#include "PictureBox.h"
#include "Printing.h"
#include "View.h"
#include "core/kxopnumbers.h"
#include "support/DialogDesk.h"

using namespace kxtest;

namespace {

// An uncompressed little-endian TIFF of grey pixels of the given bits whose
// one strip holds `held` (the rows past it lie beyond the file's end: the
// reader keeps them zero without touching them).
QByteArray tinyTiff(uint32_t w, uint32_t h, uint16_t bits, const QByteArray& held, uint16_t orientation = 1) {
    QByteArray f("II");
    auto u16 = [&f](uint32_t v) { f.append(char(v & 255)).append(char((v >> 8) & 255)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    const uint32_t ifd = 8 + uint32_t(held.size() + (held.size() & 1));
    u16(42);
    u32(ifd);
    f.append(held);
    if (held.size() & 1) f.append('\0');
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } tags[] = {{256, 4, w},
                {257, 4, h},
                {258, 3, bits},
                {259, 3, 1},  // uncompressed
                {262, 3, 1},  // black is zero
                {273, 4, 8},
                {274, 3, orientation},
                {277, 3, 1},
                {278, 4, h},
                {279, 4, uint32_t(held.size())}};
    u16(uint16_t(std::size(tags)));
    for (const auto& t : tags) {
        u16(t.tag), u16(t.type), u32(1);
        t.type == 3 ? (u16(t.value), u16(0)) : u32(t.value);
    }
    u32(0);
    return f;
}

QByteArray pattern(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char(0x1B + i * 37);
    return b;
}

// The pictures: 1 x 2,000,000,000 in 16 bytes of data (1 x 200,000 under
// the sanitizers, which write a shadow of every block the library
// allocates: the rule is the same), and 100,000 x 300 with its first row.
struct Thin {
    const char* name;
    uint32_t width, height;
    QSize thumb;  // the thumbnail's bitmap
};
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kTall = 200000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint32_t kTall = 200000;
#else
constexpr uint32_t kTall = 2000000000;
#endif
#else
constexpr uint32_t kTall = 2000000000;
#endif
const Thin kPictures[] = {{"tall", 1, kTall, {2, 224}}, {"panorama", 100000, 300, {263, 2}}};

QString writeThin(const Sandbox& box, const Thin& p, uint16_t orientation = 1) {
    const QString path = box.pictures() + "/" + p.name + (orientation == 1 ? "" : "-turned") + ".tif";
    const QByteArray held = pattern(p.width == 1 ? 16 : int(p.width / 4));
    return WriteBytes(path, tinyTiff(p.width, p.height, 2, held, orientation)) ? path : QString();
}

const Thin& thinOf(const KX_GfxBuffer* img) {
    return *std::find_if(std::begin(kPictures), std::end(kPictures), [img](const Thin& t) { return t.width == img->Width; });
}

// The longest side of a bitmap made and of a source an operator other than
// Resize (which reduces) is run on, a conversion or a copy, while it lives.
// Previews may run on a worker thread.
struct Watch {
    std::atomic<uint32_t> bitmap{0}, converted{0};
    Watch() {
        View::BitmapWatch = [this](uint32_t w, uint32_t h) { raise(bitmap, std::max(w, h)); };
        kxown::RunWatch = [this](uint32_t op, const KX_GfxBuffer* s) {
            if (op != KXOP_RESIZE) raise(converted, std::max(s->Width, s->Height));
        };
    }
    ~Watch() {
        View::BitmapWatch = nullptr;
        kxown::RunWatch = nullptr;
    }
    static void raise(std::atomic<uint32_t>& v, uint32_t n) {
        uint32_t old = v.load();
        while (n > old && !v.compare_exchange_weak(old, n)) {
        }
    }
};

// The viewer's bitmap of a thin picture: about a screen along its long
// side, a few pixels across.
bool aboutAScreen(QSize shown) {
    const QSize work = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (shown.width() > shown.height())
        return shown.width() >= work.width() && shown.width() < 2 * work.width() && shown.height() < 100;
    return shown.height() >= work.height() && shown.height() < 2 * work.height() && shown.width() < 100;
}

}  // namespace

class ThinPicturesTest : public QObject {
    Q_OBJECT
private slots:
    void reduction_data();
    void reduction();
    void previews_data();
    void previews();
    void rawImportPreview();
    void printedWholePicture_data();
    void printedWholePicture();
    void printedHam_data();
    void printedHam();
    void wholePicture_data();
    void wholePicture();
    void tallBitPlaneFile();
};

void ThinPicturesTest::reduction_data() {
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<bool>("bothWays");
    QTest::addColumn<QSize>("reduced");  // 0 x 0: none
    // The thumbnail's box, 263 x 224.
    QTest::newRow("both ways, thumbnail") << 800u << 700u << true << QSize(400, 350);
    QTest::newRow("both ways, other previews") << 800u << 700u << false << QSize();
    QTest::newRow("three times the box exactly") << 789u << 672u << true << QSize();
    QTest::newRow("one pixel beyond three times") << 790u << 300u << false << QSize(395, 150);
    QTest::newRow("panorama") << 100000u << 300u << false << QSize(263, 2);
    QTest::newRow("one row") << 2000u << 1u << true << QSize(333, 2);
    QTest::newRow("one column of a million") << 1u << 1000000u << true << QSize(2, 224);
    QTest::newRow("one column of two billion") << 1u << 2000000000u << true << QSize(2, 224);
    QTest::newRow("widest there is") << 4294967295u << 1u << false << QSize(263, 2);
}

// The rule's sizes: a picture beyond three times the box one way only is
// brought to about the box that way, keeping its shape down to two pixels.
void ThinPicturesTest::reduction() {
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(bool, bothWays);
    QFETCH(QSize, reduced);
    const kxown::Reduction r = kxown::PreviewReduction(width, height, 263, 224, bothWays);
    QCOMPARE(QSize(int(r.width), int(r.height)), reduced.isValid() ? reduced : QSize(0, 0));
}

using Road = std::function<void(Desk&, const QString& path)>;
Q_DECLARE_METATYPE(Road)

namespace {

// The command's dialog on a small picture, given the thin one as its
// reference picture (its first button asks for it).
template <class Dialog>
Road referenceRoad(const char* command) {
    return [command](Desk& desk, const QString& path) {
        QVERIFY(desk.open(TestPicture(40, 30)));
        bool shown = false;
        desk.w->dialogScript = [&](QDialog* d) {
            auto* r = as<Dialog>(d);
            if (!r) return 1;
            desk.ui.openNames = {path};
            r->button1->click();
            shown = !r->pictureBoxReference->image().isNull();
            r->WaitPreview();
            r->buttonCancel->click();
            return 0;
        };
        QVERIFY(desk.w->Trigger(command));
        QVERIFY(shown);
    };
}

}  // namespace

void ThinPicturesTest::previews_data() {
    QTest::addColumn<int>("picture");
    QTest::addColumn<Road>("road");
    // Each road opens the preview on the loaded thin picture, or on a small
    // picture with the thin one as its second picture.
    const std::pair<const char*, Road> roads[] = {
        {"thumbnail",
         [](Desk& desk, const QString& path) {
             QCOMPARE(desk.w->LoadFile(path), 0u);
             QCOMPARE(desk.w->pictureBoxPreview->image().size(), thinOf(KX_GetGfxBuffer()).thumb);
         }},
        {"viewer on opening (AutoView)",
         [](Desk& desk, const QString& path) {
             QSize shown;
             desk.w->viewerScript = [&shown](View* v) {
                 shown = v->image().size();
                 return 0;
             };
             desk.w->checkBoxAutoView->setChecked(true);
             QCOMPARE(desk.w->LoadFile(path), 0u);
             QVERIFY(aboutAScreen(shown));
         }},
        {"viewer, turned by its orientation",
         [](Desk& desk, const QString&) {
             const QString turned = writeThin(desk.box, thinOf(KX_GetGfxBuffer()), 6);
             desk.w->checkBoxMetaLoad->setChecked(true);
             desk.w->checkBoxRotate->setChecked(true);
             QCOMPARE(desk.w->LoadFile(turned), 0u);
             QCOMPARE(KX_GetMetaData() ? KX_GetMetaData()->Orientation : 0u, 6u);
             QSize shown;
             desk.w->viewerScript = [&shown](View* v) {
                 shown = v->image().size();
                 return 0;
             };
             QVERIFY(desk.w->Trigger("image.view"));
             const KX_GfxBuffer* img = KX_GetGfxBuffer();
             QVERIFY(aboutAScreen(shown));
             QCOMPARE(shown.width() > shown.height(), img->Width < img->Height);
         }},
        {"slide show",
         [](Desk& desk, const QString&) {
             QSize shown;
             desk.w->viewerScript = [&shown](View* v) {
                 shown = v->image().size();
                 return int(View::Stop);
             };
             desk.ui.folders = {desk.box.pictures()};
             QVERIFY(desk.w->Trigger("file.diashow"));
             QVERIFY(aboutAScreen(shown));
         }},
        {"area dialog",
         [](Desk& desk, const QString&) {
             bool shown = false;
             desk.w->areaScript = [&shown](DialogAreaSelect* d) {
                 shown = !d->pictureBoxPreview->image().isNull() && !d->pictureBoxFull->image().isNull();
                 d->buttonCancel->click();
                 return 0;
             };
             desk.w->checkBoxArea->setChecked(true);
             QVERIFY(shown);
         }},
        {"operator browser, whole picture",
         [](Desk&, const QString&) {
             Sandbox box;
             DialogKXPList dlg(dirsOf(box));
             // The run on the whole picture, without a conversion for the
             // operator: only the shown result is reduced.
             dlg.checkBoxFast->setChecked(false);
             dlg.checkBoxAuto24->setChecked(false);
             dlg.PrepareP(KX_GetGfxBuffer(), false, 0, 0, 0, 0, false);
             QVERIFY(dlg.Select(QStringLiteral("Negate")));
             QVERIFY(!dlg.pictureBoxPreview->image().isNull());
             const KX_GfxBuffer* img = KX_GetGfxBuffer();
             QVERIFY(dlg.labelImage->text().startsWith(QStringLiteral("%1 x %2 x").arg(img->Width).arg(img->Height)));
         }},
        {"settings area",
         [](Desk&, const QString&) {
             Sandbox box;
             const KXBrowserDirs dirs = dirsOf(box);
             QVERIFY(WriteBytes(dirs.archive + "A.cpinfo", "SECTION=KX_AREA\nTYPE=AREA\nMASK=*\n"));
             ScriptedUi ui;
             DialogKXPreferences dlg(dirs, &ui);
             QStringList seen;
             dlg.modal = [&seen](QDialog* d) {
                 seen << d->metaObject()->className();
                 d->reject();
                 return 0;
             };
             dlg.Prepare("A", KX_GetGfxBuffer(), false, 0, 0, 0, 0);
             dlg.Modify();
             QCOMPARE(seen.value(0), QStringLiteral("DialogAreaSelect"));
         }},
        {"printing",
         [](Desk& desk, const QString&) {
             desk.ui.printFile = desk.box.root() + "/page.pdf";
             QVERIFY(desk.w->Trigger("file.print"));
             QVERIFY(QFileInfo(desk.ui.printFile).size() > 0);
         }},
        {"dither reference", referenceRoad<DialogKXOPaletteDither>("depth.8bit.reference")},
        {"blend picture", referenceRoad<DialogKXOAlphaBlend>("alpha.tablet")},
    };
    for (int p = 0; p < int(std::size(kPictures)); ++p)
        for (const auto& [name, road] : roads)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, kPictures[p].name))) << p << road;
}

// With the thin picture open, each preview (the thumbnail made from the
// reduced copy the rule gives): no bitmap and no conversion comes near the
// picture's size.
void ThinPicturesTest::previews() {
    QFETCH(int, picture);
    QFETCH(Road, road);
    if (!ReaderReady("kxoTIFF") || !ReaderReady("kxoPNM") || !OperatorReady(KXOP_RESIZE) || !OperatorReady(KXOP_CROP))
        QSKIP("needs the TIFF and PNM readers, Resize and Crop");
    const Thin& p = kPictures[picture];
    Desk desk;
    const QString path = writeThin(desk.box, p);
    QVERIFY(!path.isEmpty());
    QCOMPARE(desk.w->LoadFile(path), 0u);
    QCOMPARE(KX_GetGfxBuffer()->Width, p.width);
    QCOMPARE(KX_GetGfxBuffer()->Height, p.height);
    Watch watch;
    road(desk, path);
    // A few screens at most, where the picture is 100,000 pixels or more.
    const uint32_t length = std::max(p.width, p.height);
    QVERIFY2(watch.bitmap * 20 < length, qPrintable(QStringLiteral("a bitmap %1 pixels long").arg(watch.bitmap)));
    QVERIFY2(watch.converted * 20 < length, qPrintable(QStringLiteral("a run on %1 pixels long").arg(watch.converted)));
}

// The raw import wizard's preview of one column of 65,535 grey pixels.
void ThinPicturesTest::rawImportPreview() {
    if (!KX_IsBuilt("kxoRAW_Import") || !OperatorReady(KXOP_RESIZE)) QSKIP("needs the raw importer and Resize");
    Sandbox box;
    ScriptedUi ui;
    const QString path = box.pictures() + "/column.RAW";
    QVERIFY(WriteBytes(path, pattern(65535)));
    ui.openNames = {path};
    Main w(box.options(&ui));
    DialogKXORAWImport d(&ui, w.app.Library);
    d.Prepare(box.progDir(), box.pictures());
    d.comboBoxFormat->setCurrentText(QStringLiteral("GRAY8"));
    d.numericWidth->setValue(1);
    d.numericHeight->setValue(65535);
    Watch watch;
    d.buttonSelectFile->click();
    QCOMPARE(d.pictureBoxPreview->image().size(), QSize(2, 192));
    QCOMPARE(watch.bitmap.load(), 192u);
}

namespace {

// A page whose margins leave one inch each way: 96 x 96 picture pixels.
bool inchSquare(QPrinter* printer) {
    printer->setPageSize(QPageSize(QSizeF(108, 108), QPageSize::Point, QString(), QPageSize::ExactMatch));
    printer->setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Point);
    return kxprint::MarginsOf(printer) == QSize(96, 96);
}

}  // namespace

void ThinPicturesTest::printedWholePicture_data() {
    QTest::addColumn<bool>("tall");
    QTest::newRow("one column") << true;
    QTest::newRow("one row") << false;
}

// A grey picture of six bands along its 1,200,000 pixels, printed on a page
// whose margins leave one inch each way (96 picture pixels): each band
// shows at its own place along the printed line, in its own grey, and no
// bitmap comes near the picture's size. The reduction is some 12,500-fold,
// past where a Resize of the whole picture shows only its start.
void ThinPicturesTest::printedWholePicture() {
    QFETCH(bool, tall);
    if (!ReaderReady("kxoPNM") || !OperatorReady(KXOP_RESIZE)) QSKIP("needs the PNM reader and Resize");
    const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
    QVERIFY2(!pdftoppm.isEmpty(), "pdftoppm missing (./test.sh installs it: tools/deps.sh)");
    constexpr int kLength = 1200000, kBands = 6;
    const auto level = [](int band) { return 30 + 40 * band; };
    QByteArray file = QStringLiteral("P5\n%1 %2\n255\n").arg(tall ? 1 : kLength).arg(tall ? kLength : 1).toLatin1();
    const qsizetype header = file.size();
    file.resize(header + kLength);
    for (int i = 0; i < kLength; ++i) file[header + i] = char(level(int(int64_t(i) * kBands / kLength)));
    Desk desk;
    const QString path = desk.box.pictures() + "/bands.pgm";
    QVERIFY(WriteBytes(path, file));
    QCOMPARE(desk.w->LoadFile(path), 0u);
    desk.ui.printFile = desk.box.root() + "/page.pdf";
    QVERIFY(inchSquare(desk.w->printer()));
    {
        Watch watch;
        QVERIFY(desk.w->Trigger("file.print"));
        QVERIFY2(watch.bitmap * 20 < kLength, qPrintable(QStringLiteral("a bitmap %1 pixels long").arg(watch.bitmap)));
        QVERIFY2(watch.converted * 20 < kLength, qPrintable(QStringLiteral("a run on %1 pixels long").arg(watch.converted)));
    }
    // Five page pixels a picture pixel, so that the one-pixel line has a
    // middle of its own.
    constexpr int kScale = 5;
    const QImage page = RenderedPdfPage(desk.ui.printFile, desk.box.root(), 96 * kScale);
    QVERIFY(!page.isNull());
    const QRect ink = InkedBox(page, 250);
    // At the margins' corner, in the size Fit gives.
    const QSize drawn = kxprint::Fit(tall ? QSize(1, kLength) : QSize(kLength, 1), QSize(96, 96)) * kScale;
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    QVERIFY2(near(ink.left(), 24 * kScale) && near(ink.top(), 24 * kScale) && near(ink.width(), drawn.width()) &&
                 near(ink.height(), drawn.height()),
             qPrintable(QStringLiteral("printed at %1, %2, %3 x %4").arg(ink.left()).arg(ink.top()).arg(ink.width()).arg(ink.height())));
    const int length = tall ? ink.height() : ink.width();
    for (int band = 0; band < kBands; ++band) {
        const int along = (2 * band + 1) * length / (2 * kBands);
        const QPoint at = tall ? QPoint(ink.center().x(), ink.top() + along) : QPoint(ink.left() + along, ink.center().y());
        const int grey = qGray(page.pixel(at));
        QVERIFY2(std::abs(grey - level(band)) <= 12,
                 qPrintable(QStringLiteral("band %1 of %2 printed %3, not %4").arg(band).arg(kBands).arg(grey).arg(level(band))));
    }
}

void ThinPicturesTest::printedHam_data() {
    QTest::addColumn<uint>("width");
    QTest::addColumn<bool>("printed");
    QTest::newRow("within three times the margins: drawn from its own bitmap") << 250u << true;
    QTest::newRow("beyond: not printed") << 400u << false;
}

// A HAM picture, which no reduction takes: one at most three times the
// page is drawn smaller from its own bitmap; a longer one is refused, and
// its bitmap is never made.
void ThinPicturesTest::printedHam() {
    QFETCH(uint, width);
    QFETCH(bool, printed);
    if (!OperatorReady(KXOP_RESIZE)) QSKIP("needs Resize");
    Sandbox box;
    Gfx ham(MakeGfx(width, 10, 6));
    QVERIFY(ham);
    ham->ViewMode = KXVIEWMODE_HAM;
    for (uint32_t i = 0; i < ham->BufferSize; ++i) ham->Data[i] = uint8_t(i & 63);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(box.root() + "/ham.pdf");
    QVERIFY(inchSquare(&printer));
    KXClass lib;
    Watch watch;
    QCOMPARE(kxprint::PrintPage(&printer, &lib, ham.get()) == KXERR_NONE, printed);
    QCOMPARE(watch.bitmap.load(), printed ? width : 0u);
}

namespace {

// A picture thousands of times a preview one way, made in memory: its
// level (0 to 255) grows along the long side, so each pixel of the reduced
// copy tells from where in the picture it comes. 48-bit samples hold the
// level in their high byte and its complement in the low one, so a byte
// order lost on the way shows; alpha maps hold 255 less the level.
struct Long {
    uint32_t width, height, depth, type, alpha, flags;
    uint32_t boxW, boxH;
    bool bothWays;
};

Gfx makeLong(const Long& p) {
    Gfx b(MakeGfx(p.width, p.height, p.depth, p.type));
    if (!b) return b;
    b->Flags = p.flags;
    const bool wide = p.width > p.height;
    const uint64_t length = wide ? p.width : p.height;
    const uint32_t shift = p.depth < 8 ? 8 - p.depth : 0;  // the level's top bits as an index
    const size_t bpl = (size_t(p.width) + 7) / 8, planeBytes = bpl * p.height;
    const uint32_t bpp = p.depth <= 8 ? 1 : p.depth / 8;
    const uint32_t mapBytes = p.alpha == KXALPHA_CHANNEL16 ? 2 : p.alpha == KXALPHA_CHANNEL8 ? 1 : 0;
    uint8_t* map = nullptr;
    if (mapBytes) {
        map = static_cast<uint8_t*>(AllocVec(size_t(p.width) * p.height * mapBytes, MEMF_CLEAR));
        b->AlphaData = map;
    }
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t level = uint8_t((wide ? x : y) * 256 / length);
            const size_t i = size_t(y) * p.width + x;
            if (p.type == BITPLANE) {
                for (uint32_t k = 0; k < p.depth; ++k)
                    if ((level >> shift) & (1u << k)) b->Data[planeBytes * k + bpl * y + x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (bpp == 1) {
                b->Data[i] = uint8_t(level >> shift);
            } else {
                for (uint32_t c = 0; c < 3; ++c) {
                    uint8_t* s = b->Data + i * bpp + c * (bpp / 3);
                    s[0] = level;
                    if (bpp == 6) s[1] = uint8_t(255 - level);  // big-endian: the high byte first
                }
            }
            if (map) map[i * mapBytes] = uint8_t(255 - level);
        }
    for (int i = 0; i < 256 * 3; ++i) b->Palette[i] = uint8_t(i / 3);
    b->AlphaType = p.alpha;
    if (p.alpha == KXALPHA_SINGLECOLOR) {
        KXSUP_SetAlphaIndex(b.get(), 5);
    } else if (p.alpha == KXALPHA_MULTICOLOR) {
        auto* table = static_cast<uint8_t*>(AllocVec(256, MEMF_ANY));
        for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
        b->AlphaData = table;
    }
    return b;
}

}  // namespace

Q_DECLARE_METATYPE(Long)

void ThinPicturesTest::wholePicture_data() {
    QTest::addColumn<Long>("picture");
    // The thumbnail's box, and the viewer's copy of a tall picture (its
    // height a screen of 1080 rows).
    QTest::newRow("tall 8-bit grey, transparent index, thumbnail")
        << Long{1, 672000, 8, ONEPLANE, KXALPHA_SINGLECOLOR, 0, 263, 224, true};
    QTest::newRow("tall bit planes, alpha table, thumbnail")
        << Long{9, 672000, 4, BITPLANE, KXALPHA_MULTICOLOR, 0, 263, 224, true};
    QTest::newRow("wide 24-bit, alpha map, thumbnail") << Long{672000, 3, 24, ONEPLANE, KXALPHA_CHANNEL8, 0, 263, 224, true};
    QTest::newRow("tall 48-bit big-endian, 16-bit alpha map, viewer")
        << Long{2, 372600, 48, ONEPLANE, KXALPHA_CHANNEL16, KXGFXF_MM, UINT32_MAX, 1080, false};
    QTest::newRow("photo, thumbnail") << Long{800, 700, 24, ONEPLANE, KXALPHA_NONE, 0, 263, 224, true};
}

// The reduced copy of a picture many times its box shows the whole picture:
// each pixel along the long side comes from its own stretch of the
// picture, from the top (or left) to the bottom (or right). Resize gets a
// chunky copy at most eight times the result each way, with the palette
// and alpha the picture has.
void ThinPicturesTest::wholePicture() {
    QFETCH(Long, picture);
    const Long& p = picture;
    if (!OperatorReady(KXOP_RESIZE)) QSKIP("needs Resize");
    Gfx src = makeLong(p);
    QVERIFY(src);
    const kxown::Reduction r = kxown::PreviewReduction(p.width, p.height, p.boxW, p.boxH, p.bothWays);
    QVERIFY(r);
    struct Seen {
        uint32_t width = 0, height = 0, type = 0;
    } seen;
    kxown::RunWatch = [&seen](uint32_t op, const KX_GfxBuffer* s) {
        if (op == KXOP_RESIZE) seen = {s->Width, s->Height, s->Type};
    };
    KXClass lib;
    KX_GfxBuffer* out = nullptr;
    const uint32_t code = kxown::ReduceForPreview(&lib, src.get(), p.boxW, p.boxH, p.bothWays, &out);
    kxown::RunWatch = nullptr;
    Gfx reduced(out);
    QCOMPARE(code, 0u);
    QVERIFY(reduced);
    QCOMPARE(QSize(int(reduced->Width), int(reduced->Height)), QSize(int(r.width), int(r.height)));
    QCOMPARE(seen.type, uint32_t(ONEPLANE));
    QVERIFY2(seen.width <= 8 * r.width && seen.height <= 8 * r.height,
             qPrintable(QStringLiteral("Resize ran on %1 x %2").arg(seen.width).arg(seen.height)));

    // Along the long side, through the middle of the short one.
    const bool wide = p.width > p.height;
    const uint32_t n = wide ? r.width : r.height, across = (wide ? r.height : r.width) / 2;
    const double levels = p.depth < 8 ? double(1u << p.depth) : 256.0;
    const double slack = 1.5 / n + 1.0 / levels;
    const uint8_t* map = reduced->AlphaType == KXALPHA_CHANNEL8 ? KXSUP_AlphaBytes(reduced.get()) : nullptr;
    QCOMPARE(map != nullptr, p.alpha == KXALPHA_CHANNEL8 || p.alpha == KXALPHA_CHANNEL16);
    for (uint32_t t = 0; t < n; ++t) {
        const size_t i = wide ? size_t(across) * r.width + t : size_t(t) * r.width + across;
        double level;
        if (p.depth <= 8) {
            level = reduced->Data[i];
        } else if (p.depth == 24) {
            level = reduced->Data[i * 3];
        } else {
            uint16_t v;
            std::memcpy(&v, reduced->Data + i * 6, 2);  // host order now
            level = v >> 8;
        }
        const double at = (level + 0.5) / levels, expected = (t + 0.5) / n;
        QVERIFY2(std::abs(at - expected) <= slack,
                 qPrintable(QStringLiteral("pixel %1 of %2 shows %3 of the picture").arg(t).arg(n).arg(at)));
        if (map) {
            const double alphaAt = (255 - map[i] + 0.5) / 256;
            QVERIFY2(std::abs(alphaAt - expected) <= slack + 1.0 / 256,
                     qPrintable(QStringLiteral("alpha %1 of %2 shows %3 of the picture").arg(t).arg(n).arg(alphaAt)));
        }
    }
    if (p.depth <= 8) QCOMPARE(std::memcmp(reduced->Palette, src->Palette, sizeof src->Palette), 0);
    if (p.alpha == KXALPHA_SINGLECOLOR) {
        QCOMPARE(reduced->AlphaType, uint32_t(KXALPHA_SINGLECOLOR));
        QCOMPARE(KXSUP_AlphaIndex(reduced.get()), 5u);
    } else if (p.alpha == KXALPHA_MULTICOLOR) {
        QCOMPARE(reduced->AlphaType, uint32_t(KXALPHA_MULTICOLOR));
        QCOMPARE(std::memcmp(reduced->AlphaData, src->AlphaData, 256), 0);
    }
}

// The fuzzers' tall file, 9 x 100,859,904 pixels of one bit plane in 351
// bytes: its thumbnail comes from a small chunky copy, not from a
// byte-per-pixel copy of the whole picture.
void ThinPicturesTest::tallBitPlaneFile() {
    if (!ReaderReady("kxoTIFF") || !OperatorReady(KXOP_RESIZE)) QSKIP("needs the TIFF reader and Resize");
    Desk desk;
    uint32_t longest = 0, planar = 0;
    kxown::RunWatch = [&](uint32_t, const KX_GfxBuffer* s) {
        longest = std::max({longest, s->Width, s->Height});
        planar += s->Type == BITPLANE;
    };
    const uint32_t code = desk.w->LoadFile(QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/tiff/tall-351b.tif"));
    kxown::RunWatch = nullptr;
    QCOMPARE(code, 0u);
    const KX_GfxBuffer* img = KX_GetGfxBuffer();
    QCOMPARE(img->Height, 100859904u);
    QCOMPARE(img->Type, uint32_t(BITPLANE));
    QCOMPARE(desk.w->pictureBoxPreview->image().size(), QSize(2, 224));
    QCOMPARE(planar, 0u);
    QVERIFY2(longest <= 8 * 224, qPrintable(QStringLiteral("a run on %1 pixels long").arg(longest)));
}

KX_QTEST_MAIN(ThinPicturesTest)
#include "tst_thinpictures.moc"
