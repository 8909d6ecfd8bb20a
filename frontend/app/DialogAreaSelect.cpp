/*
 * Lets the user pick a crop area of a picture, either with four margin spin boxes or by dragging a
 * rectangle in a stretched preview, and on OK produces the cropped picture. The caller passes a
 * buffer to ShowDialogP, which runs Prepare and then exec. Prepare resets the state, sets the
 * fields' ranges and renders the preview and a small overview. Each margin change crops the
 * preview again through the library's crop operator and redraws a red frame on the overview. A
 * drag maps preview pixels into the current area and rewrites the margins. OK stores the area in
 * numL to numH and crops once more into resgfxb, which TakeResult hands over and the destructor
 * otherwise frees.
 */
#include "DialogAreaSelect.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRubberBand>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "OwnOperator.h"
#include "PictureBox.h"
#include "View.h"
#include "core/kxopnumbers.h"

namespace {
// Fixed pixel sizes of the drag preview and the overview box. Mouse positions are scaled by the
// preview's size, and the overview picture is resized to the preview's size before the smaller box
// stretches it.
constexpr int kPreviewW = 348, kPreviewH = 343, kFullW = 154, kFullH = 137;

// The crop preview reports the mouse in its own pixels.
class CropBox : public PictureBox {
public:
    using PictureBox::PictureBox;
    // Callbacks set by the dialog; an unset one is skipped. Only left-button presses and releases
    // are passed on, but every move is, so with mouse tracking on the position label follows the
    // pointer even without a drag.
    std::function<void(const QPoint&)> down, move, up;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && down) down(e->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (move) move(e->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && up) up(e->position().toPoint());
    }
};

// Formats four numbers as a comma list, e.g. 10, 20, 610, 440 for an area's left, top, right edge
// and bottom edge.
QString joined(long a, long b, long c, long d) { return QStringLiteral("%1, %2, %3, %4").arg(a).arg(b).arg(c).arg(d); }
QString sizeText(long w, long h) { return QStringLiteral("%1 x %2").arg(w).arg(h); }
}  // namespace

DialogAreaSelect::DialogAreaSelect(KXClass* l, QWidget* parent) : QDialog(parent), lib(l) {
    setWindowTitle(QStringLiteral("Area Selection - Use Mouse / Use Buttons"));
    auto* crop = new CropBox(this);
    // The three callbacks route the preview's mouse positions into mouseDown, mouseMove and
    // mouseUp, all in the preview's own pixels.
    crop->down = [this](const QPoint& p) { mouseDown(p); };
    crop->move = [this](const QPoint& p) { mouseMove(p); };
    crop->up = [this](const QPoint& p) { mouseUp(p); };
    // Tracking makes mouseMove run without a pressed button, which keeps the rel: label current.
    crop->setMouseTracking(true);
    pictureBoxPreview = crop;
    pictureBoxPreview->setFixedSize(kPreviewW, kPreviewH);
    pictureBoxPreview->setMode(PictureBox::Stretch);
    // The rubber band is a child of the preview, so its geometry uses the same pixels the
    // callbacks report.
    band = new QRubberBand(QRubberBand::Rectangle, pictureBoxPreview);
    pictureBoxFull = new PictureBox(this);
    pictureBoxFull->setFixedSize(kFullW, kFullH);
    pictureBoxFull->setMode(PictureBox::Stretch);
    pictureBoxFull->setSunken(true);

    auto* margins = new QGridLayout;
    // Each row adds a label, a spin box limited to 0..0 until Prepare, and a Reset button that
    // sets its field to 0. Edits reach marginChanged only while chkval is true, so code that sets
    // several fields at once clears it first and then calls marginChanged once.
    auto row = [&](int r, const char* text, QSpinBox*& field, QPushButton*& reset) {
        field = new QSpinBox(this);
        field->setRange(0, 0);
        reset = new QPushButton(QStringLiteral("Reset"), this);
        margins->addWidget(new QLabel(QString::fromLatin1(text), this), r, 0);
        margins->addWidget(field, r, 1);
        margins->addWidget(reset, r, 2);
        connect(field, &QSpinBox::valueChanged, this, [this] {
            if (chkval) marginChanged();
        });
        connect(reset, &QPushButton::clicked, field, [field] { field->setValue(0); });
    };
    // Right and Bottom live in the fields named W and H: each holds the pixels cut from that side,
    // not a width or height.
    row(0, "Left", numericUpDownL, buttonL);
    row(1, "Top", numericUpDownT, buttonT);
    row(2, "Right", numericUpDownW, buttonW);
    row(3, "Bottom", numericUpDownH, buttonH);
    buttonAll = new QPushButton(QStringLiteral("R"), this);
    buttonToggle = new QPushButton(QStringLiteral("T"), this);
    for (QPushButton* b : {buttonAll, buttonToggle}) b->setFixedWidth(32);
    // Zeroes each field. With chkval true, each setValue that changes a value runs marginChanged,
    // so up to four crops can follow one click.
    connect(buttonAll, &QPushButton::clicked, this, [this] {
        for (QSpinBox* f : {numericUpDownL, numericUpDownT, numericUpDownW, numericUpDownH}) f->setValue(0);
    });
    // T turns the frame on the overview on or off.
    connect(buttonToggle, &QPushButton::clicked, this, [this] { overviewFrame(); });

    labelArea = new QLabel(QStringLiteral("0, 0, 0, 0"), this);
    labelSize = new QLabel(QStringLiteral("000 x 000"), this);
    labelCropSize = new QLabel(QStringLiteral("000 x 000"), this);
    labelMousePos = new QLabel(QStringLiteral("rel: 0, 0"), this);
    labelAreaPos = new QLabel(QStringLiteral("abs: 0, 0, max, max"), this);
    // Room for the longest texts a picture of five-digit sides gives: the
    // form keeps its size while they change under the mouse.
    const QFontMetrics fm(labelAreaPos->font());
    labelArea->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("99999, 99999, 99999, 99999")));
    labelSize->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("99999 x 99999")));
    labelCropSize->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("99999 x 99999")));
    labelMousePos->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("rel: 9999, 9999")));
    labelAreaPos->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("abs: 99999, 99999, 99999, 99999")));
    auto* facts = new QGridLayout;
    facts->addWidget(new QLabel(QStringLiteral("Current Area: "), this), 0, 0);
    facts->addWidget(labelArea, 0, 1);
    facts->addWidget(new QLabel(QStringLiteral("Image Size:"), this), 1, 0);
    facts->addWidget(labelSize, 1, 1);
    facts->addWidget(new QLabel(QStringLiteral("Crop Size:"), this), 2, 0);
    facts->addWidget(labelCropSize, 2, 1);
    facts->addWidget(labelMousePos, 3, 0, 1, 2);
    facts->addWidget(labelAreaPos, 4, 0, 1, 2);

    buttonOK = new QPushButton(QStringLiteral("OK"), this);
    buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttonOK->setDefault(true);
    connect(buttonOK, &QPushButton::clicked, this, [this] { accepted(); });
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* right = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    top->addWidget(pictureBoxFull);
    auto* toggles = new QVBoxLayout;
    toggles->addWidget(buttonAll);
    toggles->addWidget(buttonToggle);
    toggles->addStretch(1);
    top->addLayout(toggles);
    right->addLayout(top);
    right->addLayout(margins);
    right->addLayout(facts);
    right->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(buttonOK);
    buttons->addWidget(buttonCancel);
    right->addLayout(buttons);
    auto* outer = new QHBoxLayout(this);
    outer->addWidget(pictureBoxPreview, 0, Qt::AlignTop);
    outer->addLayout(right);
    // The form is fixed at no less than 572 x 435, so it keeps its size while the labels change.
    setFixedSize(sizeHint().expandedTo(QSize(572, 435)));
}

// Frees a crop result that TakeResult did not hand over.
DialogAreaSelect::~DialogAreaSelect() { KXSUP_FreeGfxBuffer(resgfxb); }

// The picture's sides, or 0 while no picture is set, in which case every field range below becomes
// 0..0.
long DialogAreaSelect::W() const { return gfxb ? long(gfxb->Width) : 0; }
long DialogAreaSelect::H() const { return gfxb ? long(gfxb->Height) : 0; }

// Modal; returns exec's code. Only accepted() accepts, and it also leaves the crop in resgfxb.
int DialogAreaSelect::ShowDialogP(KX_GfxBuffer* image) {
    Prepare(image);
    return exec();
}

// Must run before exec for each picture. It drops an earlier result, clears the drag and crop
// flags and sets each field's range to 0..side-1: a 640 x 480 picture gives 0..639 for Left and
// Right and 0..479 for Top and Bottom. chkval stays false while the fields are zeroed, so no crop
// runs before initimg is set.
void DialogAreaSelect::Prepare(KX_GfxBuffer* image) {
    gfxb = image;
    KXSUP_FreeGfxBuffer(resgfxb);
    resgfxb = nullptr;
    _exit = true;
    initimg = finalcrop = start = drag = false;
    chkval = false;
    numericUpDownL->setRange(0, std::max(0L, W() - 1));
    numericUpDownW->setRange(0, std::max(0L, W() - 1));
    numericUpDownT->setRange(0, std::max(0L, H() - 1));
    numericUpDownH->setRange(0, std::max(0L, H() - 1));
    for (QSpinBox* f : {numericUpDownL, numericUpDownT, numericUpDownW, numericUpDownH}) f->setValue(0);
    chkval = true;
    labelSize->setText(sizeText(W(), H()));
    labelCropSize->setText(sizeText(W(), H()));
    labelAreaPos->setText(QStringLiteral("abs: ") + joined(0, 0, W(), H()));
    // The next overviewFrame flips show_ to true, so the first toggle or margin change draws the
    // frame.
    show_ = false;
    // Set last, because cropPreview and overview return at once until it is true.
    initimg = true;
    cropPreview();
    overview();
}

// Hands over the cropped buffer and ownership of it. The result is null when OK was not pressed or
// the final crop failed, and afterwards the dialog no longer frees it.
KX_GfxBuffer* DialogAreaSelect::TakeResult() {
    KX_GfxBuffer* r = resgfxb;
    resgfxb = nullptr;
    return r;
}

// The boxes show their pictures stretched: a picture many times the box
// one way only is converted from a reduced copy.
QImage DialogAreaSelect::bitmapOf(KX_GfxBuffer* buffer) const {
    return View::PreviewImage(lib, buffer, QSize(kPreviewW, kPreviewH));
}

// Runs after any field change. It narrows each field's maximum, updates the three labels, crops
// the preview again and redraws the overview frame, showing a wait cursor meanwhile.
void DialogAreaSelect::marginChanged() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const long l = numericUpDownL->value(), t = numericUpDownT->value(), r = numericUpDownW->value(),
               b = numericUpDownH->value();
    // The area keeps at least one pixel each way.
    chkval = false;
    // Each maximum depends on the opposite margin. On a 640-wide picture with Right at 100, Left
    // may reach 640-100-1 = 539, which leaves an area 1 pixel wide. chkval is off because
    // setMaximum can clamp a value and so emit valueChanged.
    numericUpDownL->setMaximum(int(std::max(0L, W() - r - 1)));
    numericUpDownT->setMaximum(int(std::max(0L, H() - b - 1)));
    numericUpDownW->setMaximum(int(std::max(0L, W() - l - 1)));
    numericUpDownH->setMaximum(int(std::max(0L, H() - t - 1)));
    chkval = true;
    // Margins 10, 20, 30, 40 on 640 x 480 give the area 10, 20, 610, 440 and a crop size of 600 x
    // 420.
    labelArea->setText(joined(l, t, W() - r, H() - b));
    labelCropSize->setText(sizeText(W() - r - l, H() - b - t));
    labelAreaPos->setText(QStringLiteral("abs: ") + joined(l, t, W() - r, H() - b));
    cropPreview();
    // Cleared so that overviewFrame flips it back on and draws the frame after every change.
    show_ = false;
    overviewFrame();
    QApplication::restoreOverrideCursor();
}

// Crops the picture to the current area with the library's crop operator, giving the area as
// left,top,width,height. While previewing, the cut is shown stretched and then freed. With
// finalcrop set, which only accepted() does, the cut is kept in resgfxb instead and nothing is
// shown.
void DialogAreaSelect::cropPreview() {
    if (!initimg || !gfxb) return;
    const long l = numericUpDownL->value(), t = numericUpDownT->value();
    const long w = W() - numericUpDownW->value() - l, h = H() - numericUpDownH->value() - t;
    // The whole picture is shown as it is: a copy of it would cost as much
    // again (the hand-over on OK still crops).
    if (!finalcrop && l == 0 && t == 0 && w == W() && h == H()) {
        pictureBoxPreview->setImage(bitmapOf(gfxb));
        return;
    }
    char area[96];
    // Four longs with commas fit well within the 96 bytes, e.g. "10,20,600,420".
    std::snprintf(area, sizeof area, "%ld,%ld,%ld,%ld", l, t, w, h);
    KX_GfxBuffer* cut = nullptr;
    // A crop that fails leaves the box as it was (and, on OK, no area).
    if (kxown::Run(lib, KXOP_CROP, gfxb, &cut, {{"KX_AREA", QByteArray(area)}}) != KXERR_NONE) return;
    if (finalcrop) {
        // An earlier result is freed before the new cut replaces it.
        KXSUP_FreeGfxBuffer(resgfxb);
        resgfxb = cut;
        return;
    }
    pictureBoxPreview->setImage(bitmapOf(cut));
    KXSUP_FreeGfxBuffer(cut);
}

// Renders the whole-picture view once per picture, from resgfxb when it is set and otherwise from
// the picture. The source is reduced when ReduceForPreview gives a copy, converted to 24 bit when
// shallower, and resized to the preview's size. The result is kept in overviewImage so that
// overviewFrame can redraw frames without repeating this work.
void DialogAreaSelect::overview() {
    if (!initimg) return;
    KX_GfxBuffer* source = resgfxb ? resgfxb : gfxb;
    if (!source) return;
    // A picture many times the box one way only is reduced before its
    // conversion, which would otherwise copy all of it.
    KX_GfxBuffer* thin = nullptr;
    // When thin stays null, the source is used as it is.
    kxown::ReduceForPreview(lib, source, kPreviewW, kPreviewH, false, &thin);
    if (thin) source = thin;
    KX_GfxBuffer* deep = nullptr;
    // A failed conversion frees the reduced copy and leaves the overview box as it was.
    if (source->ColorDepth < 24) {
        if (kxown::Run(lib, KXOP_ANYTO24BIT, source, &deep, {}, false) != KXERR_NONE) {
            KXSUP_FreeGfxBuffer(thin);
            return;
        }
        source = deep;
    }
    KX_GfxBuffer* small = nullptr;
    const uint32_t err =
        kxown::Run(lib, KXOP_RESIZE, source, &small, {{"NEW_WIDTH", kxown::Int(kPreviewW)}, {"NEW_HEIGHT", kxown::Int(kPreviewH)}});
    // Both intermediate copies are released before the resize result is checked, so no exit path
    // keeps them.
    KXSUP_FreeGfxBuffer(deep);
    KXSUP_FreeGfxBuffer(thin);
    if (err != KXERR_NONE) return;
    overviewImage = bitmapOf(small);
    KXSUP_FreeGfxBuffer(small);
    pictureBoxFull->setImage(overviewImage);
}

// Toggles show_ and redraws the overview from the kept copy. With show_ on and any margin set, a
// red frame marks the area scaled from picture pixels to overview pixels. On a 640-wide picture
// with a 348-wide overview, Left 64 gives sx = 640/348 ≈ 1.84 and a frame x of int(64/1.84) = 34.
void DialogAreaSelect::overviewFrame() {
    show_ = !show_;
    // A copy, so the frame never lands in overviewImage and each redraw starts from a clean
    // picture.
    QImage img = overviewImage;
    const long l = numericUpDownL->value(), t = numericUpDownT->value(), r = numericUpDownW->value(),
               b = numericUpDownH->value();
    if (show_ && (l || t || r || b) && !img.isNull()) {
        const float sx = float(W()) / img.width(), sy = float(H()) / img.height();
        DrawFrame(img, QRect(int(l / sx), int(t / sy), int((W() - r - l) / sx), int((H() - b - t) / sy)));
    }
    pictureBoxFull->setImage(img);
}

// Converts the image to a 32-bit format, keeping alpha when it has any, and then paints on it. A
// null image is left alone.
void DialogAreaSelect::DrawFrame(QImage& image, const QRect& r) {
    if (image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QPainter p(&image);
    p.setPen(QPen(Qt::red, 1));
    p.drawRect(r);
    // Each pass insets the rectangle by i vertically and then horizontally, so the outline grows
    // about three pixels inward.
    for (int i = 0; i < 3; ++i) {
        p.drawRect(QRect(r.x(), r.y() + i, r.width(), r.height() - 2 * i));
        p.drawRect(QRect(r.x() + i, r.y(), r.width() - 2 * i, r.height()));
    }
}

// Dragging in the crop preview: the box shows the current area stretched.
void DialogAreaSelect::mouseDown(const QPoint& p) {
    if (!gfxb) return;
    const long aw = W() - numericUpDownW->value() - numericUpDownL->value();
    const long ah = H() - numericUpDownH->value() - numericUpDownT->value();
    // The preview shows the current area stretched, so a preview x maps to x / previewWidth *
    // areaWidth. With an area 600 wide in the 348-wide box, a press at x 174 gives newx = 300
    // picture pixels right of the area's left edge.
    newx = long(float(p.x()) / pictureBoxPreview->width() * aw);
    newy = long(float(p.y()) / pictureBoxPreview->height() * ah);
    start = true;
    x0 = p.x();
    y0 = p.y();
}

// Always updates the pointer label. During a drag it keeps the end right of and below the start,
// clips the band to the preview and shows the absolute area the band would select.
void DialogAreaSelect::mouseMove(const QPoint& p) {
    int X = p.x(), Y = p.y();
    labelMousePos->setText(QStringLiteral("rel: %1, %2").arg(X).arg(Y));
    if (!start) return;
    // The band only grows right and down from the press; moving left or up keeps it at zero width
    // or height.
    X = std::max(X, x0);
    Y = std::max(Y, y0);
    labelMousePos->setText(QStringLiteral("rel: %1, %2").arg(X).arg(Y));
    const int boxW = pictureBoxPreview->width(), boxH = pictureBoxPreview->height();
    int rW = X > 0 ? X - x0 : 0, rH = Y > 0 ? Y - y0 : 0;
    // Clipped at the preview's edge: a press at x0 300 in the 348-wide box, moved to 400, gives
    // width 48 and X 347.
    if (x0 + rW >= boxW) {
        rW = boxW - x0;
        X = x0 + rW - 1;
    }
    if (y0 + rH >= boxH) {
        rH = boxH - y0;
        Y = y0 + rH - 1;
    }
    band->setGeometry(x0, y0, rW, rH);
    band->show();
    drag = true;
    const long l = numericUpDownL->value(), t = numericUpDownT->value();
    const long aw = W() - numericUpDownW->value() - l, ah = H() - numericUpDownH->value() - t;
    // Both corners are mapped like mouseDown and offset by the current Left and Top, so the text
    // is in whole-picture pixels.
    labelAreaPos->setText(QStringLiteral("abs: ") + joined(l + newx, t + newy, l + long(float(X) / boxW * aw),
                                                           t + long(float(Y) / boxH * ah)));
}

// Turns the drag into new margins relative to the current area. Left and Top become the old margin
// plus the press offset. Right and Bottom become the picture side minus the scaled release point
// minus 1. On a 640-wide picture with no margins and the 348-wide preview, a release at 261 gives
// ex = 480 and r = 640 - 480 - 1 = 159.
void DialogAreaSelect::mouseUp(const QPoint& p) {
    if (!start || !gfxb) return;
    const int X = std::max(p.x(), x0), Y = std::max(p.y(), y0);
    const long oldL = numericUpDownL->value(), oldT = numericUpDownT->value();
    const long aw = W() - numericUpDownW->value() - oldL, ah = H() - numericUpDownH->value() - oldT;
    const float ex = float(X) / pictureBoxPreview->width() * aw, ey = float(Y) / pictureBoxPreview->height() * ah;
    start = drag = false;
    band->hide();
    // newx and newy come from mouseDown, measured against the same area as here, since the fields
    // do not change during a drag.
    long l = oldL + newx, t = oldT + newy;
    long r = long(float(W()) - (float(oldL) + ex) - 1), b = long(float(H()) - (float(oldT) + ey) - 1);
    if (r < 0) r = 1;
    if (r >= W()) r = W() - 1;
    if (b < 0) b = 1;
    if (b >= H()) b = H() - 1;
    // Within the fields' ranges: the area keeps one pixel each way.
    l = std::clamp(l, 0L, std::max(0L, W() - 1));
    t = std::clamp(t, 0L, std::max(0L, H() - 1));
    r = std::clamp(r, 0L, std::max(0L, W() - 1 - l));
    b = std::clamp(b, 0L, std::max(0L, H() - 1 - t));
    // The maximums are widened to the full sides first, so setValue is not clamped by the narrower
    // limits of the previous area. chkval is off so the four setValue calls do not each trigger a
    // crop; marginChanged then runs once and narrows the limits again.
    chkval = false;
    numericUpDownL->setMaximum(int(std::max(0L, W() - 1)));
    numericUpDownW->setMaximum(int(std::max(0L, W() - 1)));
    numericUpDownT->setMaximum(int(std::max(0L, H() - 1)));
    numericUpDownH->setMaximum(int(std::max(0L, H() - 1)));
    numericUpDownL->setValue(int(l));
    numericUpDownT->setValue(int(t));
    numericUpDownW->setValue(int(r));
    numericUpDownH->setValue(int(b));
    chkval = true;
    marginChanged();
}

// Stores the area as left, top, width and height: margins 10, 20, 30, 40 on 640 x 480 give 10, 20,
// 600, 420. It then crops once more with finalcrop set, so the result lands in resgfxb, clears
// _exit and closes with Accepted.
void DialogAreaSelect::accepted() {
    const long l = numericUpDownL->value(), t = numericUpDownT->value();
    numL = l;
    numT = t;
    numW = W() - numericUpDownW->value() - l;
    numH = H() - numericUpDownH->value() - t;
    _exit = false;
    finalcrop = true;
    cropPreview();
    accept();
}
