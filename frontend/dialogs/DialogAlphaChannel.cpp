/*
 * Dialogs for the alpha-channel operators: adding alpha to all pixels or to one colour, setting
 * one colour channel to a value, and blending the picture with a second picture loaded from a
 * file, also used as a watermark. Each dialog resets its fields and controls in Prepare (or open),
 * then calls Ready; the widgets' handlers keep the underscore fields in step and ask for a new
 * preview. Steps turns those fields into the operator plan, and PreviewSteps passes the same plan
 * through kxdlg::InTrueColour. The blend dialog also loads the blend picture into a library of its
 * own and picks an alpha source from what each picture holds.
 */
#include "DialogAlphaChannel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "PictureBox.h"
#include "UiServices.h"
#include "core/kxopnumbers.h"

namespace {

// True only for a buffer that is present and whose alpha is an 8-bit channel; a null buffer counts
// as having none.
bool hasMap8(const KX_GfxBuffer* b) { return b && KXSUP_AlphaHolds(b) == KXALPHA_CHANNEL8; }
}  // namespace

// ---- Add alpha ------------------------------------------------------------------

DialogKXOAddAlpha::DialogKXOAddAlpha(KXClass* l, UiServices* u, QWidget* parent) : DialogKXOFrame(l, parent), ui(u) {
    setWindowTitle(QStringLiteral("Add Alpha"));
    auto* form = new QFormLayout;
    comboAddMode = Combo("comboAddMode", {QStringLiteral("All Pixels"), QStringLiteral("Certain Pixels")});
    form->addRow(Label("label1", QStringLiteral("Add Mode")), comboAddMode);
    buttonPixel = Button("buttonPixel", QStringLiteral("Select Pixel Value..."));
    form->addRow(buttonPixel);
    labelPixelValue = Label("labelPixelValue", QStringLiteral("0, 0, 0 (#00, #00, #00)"));
    form->addRow(labelPixelValue);
    numericTransparency = Spin("numericTransparency", 0, 255, 255);
    form->addRow(Label("label2", QStringLiteral("Opacity Level")), numericTransparency);
    checkBoxTransShow = Check("checkBoxTransShow", QStringLiteral("Render Transparency"));
    checkBoxTransShow->setChecked(true);
    form->addRow(checkBoxTransShow);
    ArrangeWithPreview(form);
    Follow(comboAddMode, _addmode);
    connect(buttonPixel, &QPushButton::clicked, this, [this] {
        QColor c = QColor::fromRgb(QRgb(_color));
        // Without the services, or when the picker is cancelled, the colour, label and preview
        // stay as they were.
        if (!ui || !ui->PickColour(this, c)) return;
        // QRgb carries alpha in its top byte; the mask keeps only the 24 colour bits, the form
        // ColourText and Steps expect.
        _color = uint32_t(c.rgb()) & 0xFFFFFFu;
        labelPixelValue->setText(ColourText(_color));
        UpdatePreview();
    });
    Follow(numericTransparency, _value);
    connect(checkBoxTransShow, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
}

QString DialogKXOAddAlpha::ColourText(uint32_t rgb) {
    // For 0xFF8000 this gives r=255, g=128, b=0, shown as "255, 128, 000 (#ff, #80, #00)".
    const unsigned r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    return QString::asprintf("%03u, %03u, %03u (#%02x, #%02x, #%02x)", r, g, b, r, g, b);
}

void DialogKXOAddAlpha::Prepare(KX_GfxBuffer* source, const QString& pdir) {
    OpenFrame(source, pdir);
    // Each opening starts from "Certain Pixels", black and full opacity; the fields and the
    // widgets are both set so that they agree before Ready.
    _addmode = 1;
    _color = 0;
    _value = 255;
    comboAddMode->setCurrentIndex(1);
    numericTransparency->setValue(255);
    labelPixelValue->setText(ColourText(_color));
    Ready();
}

// Index 0 "All Pixels" is ALL, 1 "Certain Pixels" is VALUE with the colour
// in the hexadecimal form the operator reads; the command hands the same.
kxdlg::Plan DialogKXOAddAlpha::Steps() const {
    kxdlg::Step s{KXOP_ADDALPHA, {{"ALPHA_MODE", _addmode == 0 ? "ALL" : "VALUE"}}};
    // The colour is written as six hexadecimal digits padded with zeros, e.g. 0x0000ff becomes
    // "0x0000ff"; in ALL mode no pixel key is passed.
    if (_addmode != 0) s.keys.emplace_back("ALPHA_PIXEL24", QByteArray("0x") + QByteArray::number(_color, 16).rightJustified(6, '0'));
    // The opacity is passed in both modes.
    s.keys.emplace_back("ALPHA_VALUE8", kxown::Int(_value));
    return {s};
}

kxdlg::Plan DialogKXOAddAlpha::PreviewSteps() const { return kxdlg::InTrueColour(Steps()); }

// The preview shows transparency only while "Render Transparency" is checked; toggling it asks for
// a new preview.
bool DialogKXOAddAlpha::PreviewAlpha() const { return checkBoxTransShow->isChecked(); }

// ---- Reset channel ---------------------------------------------------------------

DialogKXOResetChannel::DialogKXOResetChannel(KXClass* l, QWidget* parent) : DialogKXOFrame(l, parent) {
    setWindowTitle(QStringLiteral("Set/Reset Channel"));
    auto* form = new QFormLayout;
    numericMode = Spin("numericMode", 1, 3, 1);
    numericValue = Spin("numericValue", 0, 255, 0);
    form->addRow(Label("label3", QStringLiteral("Channel 1,2,3 (R,G,B)")), numericMode);
    form->addRow(Label("label2", QStringLiteral("Value")), numericValue);
    ArrangeWithPreview(form);
    // Either spin box copies both values, so the two fields always match the widgets after any
    // change.
    for (QSpinBox* s : {numericMode, numericValue})
        connect(s, &QSpinBox::valueChanged, this, [this] {
            _resetmode = numericMode->value();
            _resetval = numericValue->value();
            UpdatePreview();
        });
}

void DialogKXOResetChannel::Prepare(KX_GfxBuffer* source, const QString& pdir) {
    OpenFrame(source, pdir);
    numericMode->setValue(1);
    numericValue->setValue(0);
    _resetmode = 1;
    _resetval = 0;
    Ready();
}

kxdlg::Plan DialogKXOResetChannel::Steps() const {
    // Any mode other than 2 or 3 gives RED, so 1, and any value outside the spin box's range,
    // select the red channel.
    const char* mode = _resetmode == 2 ? "GREEN" : _resetmode == 3 ? "BLUE" : "RED";
    return {{KXOP_RESETCHANNEL, {{"MODE", mode}, {"CHANNEL_VALUE", kxown::Int(_resetval)}}}};
}

// ---- Alpha blend and watermark ------------------------------------------------------

DialogKXOAlphaBlend::DialogKXOAlphaBlend(KXClass* l, UiServices* u, QWidget* parent) : DialogKXOFrame(l, parent), ui(u) {
    setWindowTitle(QStringLiteral("Alpha Blending (Source + Blend => Result)"));
    auto* pictures = new QGridLayout;
    // All three pictures (source, blend and result) use the same 191x166 box size.
    pictureBoxSource = Picture("pictureBoxSource", 191, 166);
    pictureBoxReference = Picture("pictureBoxReference", 191, 166);
    MakePreviewBox(191, 166);
    pictures->addWidget(Label("label2", QStringLiteral("Source Image")), 0, 0);
    pictures->addWidget(Label("label3", QStringLiteral("Blend Image")), 0, 1);
    pictures->addWidget(Label("label4", QStringLiteral("Result Image")), 0, 2);
    pictures->addWidget(pictureBoxSource, 1, 0);
    pictures->addWidget(pictureBoxReference, 1, 1);
    pictures->addWidget(pictureBoxPreview, 1, 2);

    auto* file = new QHBoxLayout;
    labelRef = Label("labelRef", QStringLiteral("Reference:"));
    labelFileName = Label("labelFileName", QStringLiteral("No filename selected."));
    labelFileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button1 = Button("button1", QStringLiteral("Load Image..."));
    file->addWidget(labelRef);
    file->addWidget(labelFileName, 1);
    file->addWidget(button1);
    labelReference = Label("labelReference", QStringLiteral("You have to select a reference file first."));

    auto* alpha = new QHBoxLayout;
    checkBoxSourceAlpha = Check("checkBoxSourceAlpha", QStringLiteral("Alpha from Source"));
    checkBoxBlendAlpha = Check("checkBoxBlendAlpha", QStringLiteral("Alpha from Blend"));
    checkBoxUserAlpha = Check("checkBoxUserAlpha", QStringLiteral("User Alpha: "));
    numericTransparency = Spin("numericTransparency", 0, 255, 127);
    labelOpacity = Label("labelOpacity", QStringLiteral("[Opacity]"));
    alpha->addWidget(checkBoxSourceAlpha);
    alpha->addWidget(checkBoxBlendAlpha);
    alpha->addWidget(checkBoxUserAlpha);
    alpha->addWidget(numericTransparency);
    alpha->addWidget(labelOpacity);
    alpha->addStretch(1);

    auto* status = new QHBoxLayout;
    labelStatus = Label("labelStatus", QStringLiteral("No error."));
    status->addWidget(Label("label8", QStringLiteral("Status:")));
    status->addWidget(labelStatus, 1);

    auto* form = new QVBoxLayout;
    form->addLayout(pictures);
    form->addLayout(file);
    form->addWidget(labelReference);
    form->addLayout(alpha);
    form->addLayout(status);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(MakeButtons(true));
    all->setSizeConstraint(QLayout::SetFixedSize);

    connect(button1, &QPushButton::clicked, this, [this] {
        const QString path = ui ? ui->OpenFileName(this, loaddir, QString(), QStringLiteral("All Files (*)")) : QString();
        if (!path.isEmpty()) LoadBlend(path);
    });
    connect(checkBoxSourceAlpha, &QCheckBox::toggled, this, [this](bool on) { pairChanged(checkBoxSourceAlpha, on); });
    connect(checkBoxBlendAlpha, &QCheckBox::toggled, this, [this](bool on) { pairChanged(checkBoxBlendAlpha, on); });
    // While one uniform alpha is chosen, the two alpha-source boxes are greyed out, because that
    // alpha replaces both sources.
    connect(checkBoxUserAlpha, &QCheckBox::toggled, this, [this](bool on) {
        _userblend = on ? 1 : 0;
        checkBoxSourceAlpha->setEnabled(!on);
        checkBoxBlendAlpha->setEnabled(!on);
    });
    // The value is always stored, but the preview is redrawn only while user alpha is in use, the
    // only case where this value enters the plan outside watermark mode.
    connect(numericTransparency, &QSpinBox::valueChanged, this, [this](int v) {
        _useralpha = v;
        if (checkBoxUserAlpha->isChecked()) UpdatePreview();
    });
}

DialogKXOAlphaBlend::~DialogKXOAlphaBlend() { Quiesce(); }

// The two alpha sources exclude each other while no uniform alpha is chosen.
void DialogKXOAlphaBlend::pairChanged(QCheckBox* changed, bool on) {
    // pairing guards against re-entry: setting the partner box below fires its own toggled signal,
    // which returns here at once instead of toggling the first box back.
    if (pairing || checkBoxUserAlpha->isChecked()) return;
    pairing = true;
    (changed == checkBoxSourceAlpha ? checkBoxBlendAlpha : checkBoxSourceAlpha)->setChecked(!on);
    pairing = false;
    _sourcealpha = checkBoxSourceAlpha->isChecked() ? 1 : 0;
    UpdatePreview();
}

void DialogKXOAlphaBlend::open(KX_GfxBuffer* source, const QString& pdir, const QString& ld, const QString& ud, bool wm) {
    OpenFrame(source, pdir);
    watermark = wm;
    loaded = false;
    _loadname.clear();
    _sourcealpha = 1;
    // A watermark uses a fixed uniform alpha of 31 and always blends uniformly; a plain blend
    // starts at 127 with source alpha.
    _useralpha = wm ? 31 : 127;
    _userblend = wm ? 1 : 0;
    loaddir = ld;
    userdir = ud;
    // The guard keeps these two initial settings from flipping each other through pairChanged.
    pairing = true;
    checkBoxSourceAlpha->setChecked(true);
    checkBoxBlendAlpha->setChecked(false);
    pairing = false;
    checkBoxUserAlpha->setChecked(wm);
    numericTransparency->setValue(_useralpha);
    // Without a source buffer the current picture of the library is the one checked for an alpha
    // channel.
    const KX_GfxBuffer* shown = source ? source : KX_GetGfxBuffer();
    if (wm) {
        labelRef->setText(QStringLiteral("Watermark:"));
        // In watermark mode the alpha controls are hidden, since Steps then ignores them.
        for (QWidget* w : {static_cast<QWidget*>(checkBoxSourceAlpha), static_cast<QWidget*>(checkBoxBlendAlpha),
                           static_cast<QWidget*>(checkBoxUserAlpha), static_cast<QWidget*>(numericTransparency),
                           static_cast<QWidget*>(labelOpacity)})
            w->hide();
    } else {
        // Before a blend picture is loaded, user alpha is unavailable, and source alpha is offered
        // only when the picture has an 8-bit alpha channel.
        checkBoxUserAlpha->setEnabled(false);
        checkBoxSourceAlpha->setEnabled(hasMap8(shown));
    }
    Ready();
}

void DialogKXOAlphaBlend::Prepare(KX_GfxBuffer* source, const QString& pdir, const QString& ld, const QString& ud) {
    open(source, pdir, ld, ud, false);
}

void DialogKXOAlphaBlend::PrepareA(KX_GfxBuffer* source, const QString& pdir, const QString& ld, const QString& ud) {
    open(source, pdir, ld, ud, true);
}

void DialogKXOAlphaBlend::LoadBlend(const QString& path) {
    _loadname = path;
    // A long path is shortened in its middle; the whole one is the tip.
    labelFileName->setText(labelFileName->fontMetrics().elidedText(path, Qt::ElideMiddle, 480));
    labelFileName->setToolTip(path);
    labelReference->hide();
    Quiesce();  // the readers run on this thread
    loaded = false;
    // The blend picture is read through a second library made on first use from progdir and
    // userdir, kept for later loads.
    if (!_KXClass2) _KXClass2 = kxdlg::OwnLibrary(progdir, userdir);
    KX_GfxBuffer* image = nullptr;
    const uint32_t err = kxdlg::LoadPicture(_KXClass2.get(), path, &image);
    if (!err) {
        loaded = true;
        const KX_GfxBuffer* source = gfxb ? gfxb : KX_GetGfxBuffer();
        const bool sourceMap = hasMap8(source), blendMap = hasMap8(image);
        // initimg is held false while the boxes below are set and then restored to its earlier
        // value, before the single UpdatePreview at the end.
        const bool ready = initimg;
        initimg = false;
        // The alpha source is chosen in this order: the blend picture's own channel, then the
        // source's, and otherwise a uniform user alpha.
        if (blendMap) {
            // Clearing user alpha re-enables both pair boxes; checking the blend box then clears
            // the source box through pairChanged.
            checkBoxUserAlpha->setChecked(false);
            checkBoxBlendAlpha->setChecked(true);
        } else if (sourceMap) {
            checkBoxUserAlpha->setChecked(false);
            checkBoxSourceAlpha->setChecked(true);
        } else {
            // With neither picture holding a channel both pair boxes are cleared under the guard;
            // otherwise clearing one would check the other.
            checkBoxUserAlpha->setChecked(true);
            pairing = true;
            checkBoxSourceAlpha->setChecked(false);
            checkBoxBlendAlpha->setChecked(false);
            pairing = false;
        }
        _sourcealpha = checkBoxSourceAlpha->isChecked() ? 1 : 0;
        // A box whose picture has no 8-bit channel is disabled after the choice, even though
        // clearing user alpha had enabled it.
        if (!sourceMap) checkBoxSourceAlpha->setEnabled(false);
        if (!blendMap) checkBoxBlendAlpha->setEnabled(false);
        initimg = ready;
        pictureBoxReference->setImage(kxdlg::BoxBitmap(_KXClass2.get(), image, pictureBoxReference->size(), true));
        // Only the scaled copy for the reference box is kept; the loaded buffer is freed right
        // away, and the operator later reads the file again by its name.
        KXSUP_FreeGfxBuffer(image);
    } else {
        // On a failed load the reference box is emptied, loaded stays false, and the status line
        // shows the error.
        pictureBoxReference->setImage(QImage());
    }
    labelStatus->setText(kxdlg::StatusText(err));
    UpdatePreview();
}

kxdlg::Plan DialogKXOAlphaBlend::Steps() const {
    kxdlg::Plan plan;
    const bool uniform = watermark || _userblend;
    // For a uniform blend the opacity is first written into the source as alpha, which is why the
    // blend below then takes its alpha from the source.
    if (uniform) plan.push_back({KXOP_ADDALPHA, {{"ALPHA_MODE", "ALL"}, {"ALPHA_VALUE8", kxown::Int(_useralpha)}}});
    // For example, in watermark mode the plan is ADDALPHA ALL with 31, then ALPHABLEND with
    // SRCGFX_ALPHA; blend alpha is used only when neither uniform nor source alpha is chosen.
    const bool fromSource = watermark || _sourcealpha || _userblend;
    plan.push_back({KXOP_ALPHABLEND,
                    {{"ALPHA_MODE", fromSource ? "SRCGFX_ALPHA" : "BLENDGFX_ALPHA"},
                     {"SCALE_BLENDGFX", "0"},
                     {"BLEND_GRAPHICS", QFile::encodeName(_loadname)}}});
    return plan;
}

// Without a blend picture the preview shows the source as it is.
kxdlg::Plan DialogKXOAlphaBlend::PreviewSteps() const { return _loadname.isEmpty() ? kxdlg::Plan() : kxdlg::InTrueColour(Steps()); }

void DialogKXOAlphaBlend::PreviewShown(uint32_t err) {
    // The source box is filled once, from the first thumbnail that is there.
    if (pictureBoxSource->image().isNull() && Thumbnail()) pictureBoxSource->setImage(kxdlg::Bitmap(Thumbnail(), true));
    // With no blend file chosen, the status line and preview box are left alone.
    if (_loadname.isEmpty()) return;
    labelStatus->setText(kxdlg::StatusText(err));
    // A failed preview empties the result box instead of leaving an old result in it.
    if (err) pictureBoxPreview->setImage(QImage());
}
