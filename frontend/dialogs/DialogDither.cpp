/*
 * Two dithering dialogs built on DialogKXOFrame: one reduces the picture to a computed or fixed
 * palette, the other dithers it to the palette of a reference picture the user loads. Each keeps
 * its choices in integer fields that Follow updates from the controls. Steps turns those fields
 * into a single operator run carrying COLORDEPTH and DITHERMODE keys. Prepare resets the fields
 * and controls while previews are still off, and Ready then draws the first preview. The reference
 * dialog loads its picture on the interface thread with a library object of its own, and previews
 * the dither only once a usable reference has loaded.
 */
#include "DialogDither.h"

#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "PictureBox.h"
#include "UiServices.h"
#include "core/kxopnumbers.h"

namespace {

// The mode list of a computed palette and of the reference dialog:
// "F-S" is no word the operators know, so they keep Floyd-Steinberg.
QByteArray computedMode(int index) {
    // Indices follow the order of kComputedModes. Index 0 and any index outside 1 to 3 fall to the
    // Floyd-Steinberg key.
    switch (index) {
    case 1: return "ORDERED";
    case 2: return "BURKES";
    case 3: return "BESTPEN";
    default: return "DITHER_FLOYD-STEINBERG";
    }
}

// Display names in the order computedMode decodes them. The fixed palette offers only the first
// and the last of these.
const QStringList kComputedModes = {QStringLiteral("F-S"), QStringLiteral("Ordered"), QStringLiteral("Burkes"),
                                    QStringLiteral("BestPen")};
}  // namespace

// ---- Computed or fixed palette ------------------------------------------------------

DialogKXODither::DialogKXODither(KXClass* l, QWidget* parent) : DialogKXOFrame(l, parent) {
    setWindowTitle(QStringLiteral("Dithering Settings"));
    auto* form = new QFormLayout;
    // Index 0 (Best) selects the computed-palette operator in Steps; any other index selects the
    // fixed one.
    comboPalMode = Combo("comboPalMode", {QStringLiteral("Best"), QStringLiteral("Fixed")});
    // Left empty here; Prepare fills it through fillModes.
    comboDithMode = Combo("comboDithMode");
    palDepth = Spin("palDepth", 1, 8, 8);
    form->addRow(Label("label1", QStringLiteral("Palette")), comboPalMode);
    form->addRow(Label("label2", QStringLiteral("Dither Mode")), comboDithMode);
    form->addRow(Label("label3", QStringLiteral("Color Depth")), palDepth);
    ArrangeWithPreview(form);
    // The palette combo is not tied by Follow because a change must refill the mode list first.
    // Index 1 means Ordered for a computed palette but BestPen for a fixed one, so the mode
    // restarts at 0 before the preview.
    connect(comboPalMode, &QComboBox::currentIndexChanged, this, [this](int i) {
        _palmode = i;
        fillModes();
        comboDithMode->setCurrentIndex(0);
        // After the blocked refill the index is already 0, so setCurrentIndex emits nothing and
        // the field is reset by hand.
        _dithmode = 0;
        UpdatePreview();
    });
    Follow(comboDithMode, _dithmode);
    Follow(palDepth, _depth);
}

void DialogKXODither::fillModes() {
    // Blocked so that clearing and refilling do not reach Follow's handler and redraw in the
    // middle of the refill.
    QSignalBlocker block(comboDithMode);
    comboDithMode->clear();
    if (_palmode == 0) comboDithMode->addItems(kComputedModes);
    else comboDithMode->addItems({QStringLiteral("F-S"), QStringLiteral("BestPen")});
}

// initimg is 0 after OpenFrame, so the control changes below only store values and draw nothing
// until Ready.
void DialogKXODither::Prepare(KX_GfxBuffer* source, const QString& pdir) {
    OpenFrame(source, pdir);
    _palmode = 0;
    _dithmode = 0;
    _depth = 8;
    palDepth->setValue(8);
    {
        // Blocked so the palette handler does not refill the list a second time; fillModes below
        // does it once.
        QSignalBlocker block(comboPalMode);
        comboPalMode->setCurrentIndex(0);
    }
    fillModes();
    comboDithMode->setCurrentIndex(0);
    Ready();
}

kxdlg::Plan DialogKXODither::Steps() const {
    // Best palette: the mode index goes through computedMode, e.g. index 2 gives BURKES.
    if (_palmode == 0) return {{KXOP_DITHER24BIT, {{"COLORDEPTH", kxown::Int(_depth)}, {"DITHERMODE", computedMode(_dithmode)}}}};
    // The fixed palette's list holds only F-S and BestPen, so index 1 is BestPen and index 0 is
    // Floyd-Steinberg.
    return {{KXOP_DITHERFIX24,
             {{"COLORDEPTH", kxown::Int(_depth)}, {"DITHERMODE", _dithmode == 1 ? "BESTPEN" : "DITHER_FLOYD-STEINBERG"}}}};
}

// ---- Reference palette ---------------------------------------------------------------

DialogKXOPaletteDither::DialogKXOPaletteDither(KXClass* l, UiServices* u, QWidget* parent)
    : DialogKXOFrame(l, parent), ui(u) {
    setWindowTitle(QStringLiteral("Dither to Reference Image (Palette)"));
    // Laid out by hand rather than with ArrangeWithPreview: two boxes of equal size side by side,
    // the preview on the left and the reference on the right.
    MakePreviewBox(191, 166);
    pictureBoxReference = Picture("pictureBoxReference", 191, 166);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(pictureBoxPreview);
    pictures->addWidget(pictureBoxReference);

    auto* fields = new QFormLayout;
    palDepth = Spin("palDepth", 1, 8, 8);
    refDepth = Spin("refDepth", 1, 8, 8);
    comboDithMode = Combo("comboDithMode", kComputedModes);
    fields->addRow(Label("label3", QStringLiteral("Dither Depth")), palDepth);
    fields->addRow(Label("label4", QStringLiteral("Palette Depth")), refDepth);
    fields->addRow(Label("label2", QStringLiteral("Dither Mode")), comboDithMode);

    button1 = Button("button1", QStringLiteral("Load Reference..."));
    labelFileName = Label("labelFileName", QStringLiteral("No filename selected."));
    labelStatus = Label("labelStatus", QStringLiteral("No error."));
    labelReference = Label("labelReference", QStringLiteral("You have to select a reference file first."));
    auto* info = new QGridLayout;
    info->addWidget(Label("label1", QStringLiteral("Reference:")), 0, 0);
    info->addWidget(labelFileName, 0, 1);
    info->addWidget(Label("label8", QStringLiteral("Status:")), 1, 0);
    info->addWidget(labelStatus, 1, 1);
    info->setColumnStretch(1, 1);

    auto* row = new QHBoxLayout;
    row->addLayout(fields);
    row->addStretch(1);
    row->addWidget(button1, 0, Qt::AlignBottom);
    auto* all = new QVBoxLayout(this);
    all->addLayout(pictures);
    all->addLayout(row);
    all->addLayout(info);
    all->addWidget(labelReference);
    all->addLayout(MakeButtons(true));
    all->setSizeConstraint(QLayout::SetFixedSize);

    connect(button1, &QPushButton::clicked, this, [this] {
        // Without UiServices no file dialog opens. An empty path, as from a cancelled dialog,
        // loads nothing.
        const QString path = ui ? ui->OpenFileName(this, loaddir, QString(), QStringLiteral("All Files (*)")) : QString();
        if (!path.isEmpty()) LoadReference(path);
    });
    Follow(palDepth, _depth);
    Follow(refDepth, _refdepth);
    Follow(comboDithMode, _dithmode);
}

// Collected here, while this class's labels still exist, so the last outcome reaches this class's
// PreviewShown rather than the base one.
DialogKXOPaletteDither::~DialogKXOPaletteDither() { Quiesce(); }

void DialogKXOPaletteDither::Prepare(KX_GfxBuffer* source, const QString& pdir, const QString& ld, const QString& ad) {
    OpenFrame(source, pdir);
    // With no reference loaded, PreviewSteps is empty and the preview shows the picture unchanged.
    _loadsel = 0;
    _loadname.clear();
    _dithmode = 0;
    _depth = _refdepth = 8;
    palDepth->setValue(8);
    refDepth->setValue(8);
    comboDithMode->setCurrentIndex(0);
    loaddir = ld;
    appdir = ad;
    Ready();
}

void DialogKXOPaletteDither::LoadReference(const QString& path) {
    _loadname = path;
    // A long path is shortened in its middle; the whole one is the tip.
    labelFileName->setText(labelFileName->fontMetrics().elidedText(path, Qt::ElideMiddle, 480));
    labelFileName->setToolTip(path);
    labelReference->hide();
    Quiesce();  // the readers run on this thread
    // The old reference counts as gone until this load succeeds, so a failed load turns the
    // preview back to the plain picture.
    _loadsel = 0;
    // The dialog's own library object is made at the first load and kept for later ones.
    if (!_KXClass2) _KXClass2 = kxdlg::OwnLibrary(progdir, appdir);
    KX_GfxBuffer* image = nullptr;
    uint32_t err = kxdlg::LoadPicture(_KXClass2.get(), path, &image);
    // A palette picture is required: a 24-bit file loads without error, but its code becomes
    // KXERR_NO24BIT.
    if (!err && image->ColorDepth > 8) {
        err = KXERR_NO24BIT;
        labelReference->setText(QStringLiteral("Reference file must be 8 bit palette-based."));
        labelReference->show();
    }
    if (!err) {
        // The dither depth cannot exceed the reference's; both start at it.
        const int depth = int(image->ColorDepth);
        // Both boxes are capped at the reference's depth, e.g. 5 for a 5-bit file. Signals are
        // blocked so that Follow does not redraw once per box; the fields are set just after.
        for (QSpinBox* s : {refDepth, palDepth}) {
            QSignalBlocker block(s);
            s->setMaximum(depth);
            s->setValue(depth);
        }
        _depth = _refdepth = depth;
        _loadsel = 1;
        pictureBoxReference->setImage(kxdlg::BoxBitmap(_KXClass2.get(), image, pictureBoxReference->size(), true));
    } else {
        pictureBoxReference->setImage(QImage());
    }
    // The loaded picture is freed on every path; only the box's bitmap and _loadname outlive the
    // call.
    KXSUP_FreeGfxBuffer(image);
    labelStatus->setText(kxdlg::StatusText(err));
    UpdatePreview();
}

kxdlg::Plan DialogKXOPaletteDither::Steps() const {
    // The path goes to the operator in the file system's encoding.
    return {{KXOP_PALETTEDITHER,
             {{"PALETTEFILE", QFile::encodeName(_loadname)},
              {"PALETTEDEPTH", kxown::Int(_refdepth)},
              {"COLORDEPTH", kxown::Int(_depth)},
              {"DITHERMODE", computedMode(_dithmode)}}}};
}

// Without a usable reference the preview is the picture as it is.
kxdlg::Plan DialogKXOPaletteDither::PreviewSteps() const { return _loadsel ? kxdlg::InTrueColour(Steps()) : kxdlg::Plan(); }

void DialogKXOPaletteDither::PreviewShown(uint32_t err) {
    // Before a reference loads, labelStatus keeps the load's own message.
    if (!_loadsel) return;
    labelStatus->setText(kxdlg::StatusText(err));
    // A failed dither clears the box instead of leaving an earlier result that no longer matches
    // the fields.
    if (err) pictureBoxPreview->setImage(QImage());
}
