#include "Printing.h"

#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "OwnOperator.h"
#include "View.h"
#include "core/kxopnumbers.h"

namespace kxprint {

namespace {

QImage bitmapOf(KXClass* lib, KX_GfxBuffer* buffer) {
    View view(lib, buffer, nullptr, true, false);
    return view.image();
}
}  // namespace

QSize Fit(QSize picture, QSize margins) {
    if (picture.width() < 1 || picture.height() < 1) return QSize();
    if (picture.width() <= margins.width() && picture.height() <= margins.height()) return picture;
    const double s = std::min(double(std::max(0, margins.width())) / picture.width(),
                              double(std::max(0, margins.height())) / picture.height());
    return QSize(std::max(1, int(picture.width() * s)), std::max(1, int(picture.height() * s)));
}

QSize MarginsOf(QPrinter* printer) {
    const int resolution = std::max(1, printer->resolution());
    const QRect paint = printer->pageLayout().paintRectPixels(resolution);
    return QSize(int(int64_t(paint.width()) * kPixelsPerInch / resolution),
                 int(int64_t(paint.height()) * kPixelsPerInch / resolution));
}

bool PrintPage(QPrinter* printer, KXClass* lib, KX_GfxBuffer* image) {
    if (!printer || !image || image->Width > uint32_t(INT_MAX) || image->Height > uint32_t(INT_MAX)) return false;
    // The viewer's bitmap has the picture's size: a picture that does not
    // fit is converted only from its reduced copy, never whole (a file of
    // one column and billions of rows would take all the memory there is).
    const QSize own(int(image->Width), int(image->Height));
    const QSize size = Fit(own, MarginsOf(printer));
    QImage drawn;
    if (size != own) {
        // Resize makes no side below two pixels: a thinner copy is drawn
        // into the narrower place.
        KX_GfxBuffer* reduced = nullptr;
        if (kxown::Run(lib, KXOP_RESIZE, image, &reduced,
                       {{"NEW_WIDTH", kxown::Int(std::max(2, size.width()))},
                        {"NEW_HEIGHT", kxown::Int(std::max(2, size.height()))}}) == KXERR_NONE)
            drawn = bitmapOf(lib, reduced);
        KXSUP_FreeGfxBuffer(reduced);
    }
    if (drawn.isNull()) drawn = bitmapOf(lib, image);
    if (drawn.isNull()) return false;
    QPainter painter;
    if (!painter.begin(printer)) return false;
    // The painter starts at the margins' top-left corner, in printer pixels.
    const double f = double(printer->resolution()) / kPixelsPerInch;
    painter.drawImage(QRectF(0, 0, size.width() * f, size.height() * f), drawn);
    return painter.end();
}

}  // namespace kxprint
