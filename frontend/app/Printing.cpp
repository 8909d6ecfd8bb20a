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

bool HasDestination(const QPrinter* printer) {
    return printer && (printer->outputFormat() != QPrinter::PdfFormat || !printer->outputFileName().isEmpty());
}

uint32_t PrintPage(QPrinter* printer, KXClass* lib, KX_GfxBuffer* image) {
    if (!printer) return KXERR_NODESTFILE;
    if (!image || image->Width > uint32_t(INT_MAX) || image->Height > uint32_t(INT_MAX)) return KXERR_NOVIEWABLEDATA;
    const QSize own(int(image->Width), int(image->Height));
    const QSize margins = MarginsOf(printer);
    const QSize size = Fit(own, margins);
    KX_GfxBuffer* reduced = nullptr;
    if (size != own) {
        // Reduced as every preview is, along the side whose ratio decides
        // the drawn size (the other follows it), so that a file of one
        // column and billions of rows costs what a page costs (the
        // both-ways rule takes the smaller factor, which would leave such a
        // file's length long when it is also a little wide). A picture
        // within three times the margins that way comes back as it is.
        const bool across = double(own.width()) * std::max(1, margins.height()) >=
                            double(own.height()) * std::max(1, margins.width());
        const uint32_t boxW = across ? uint32_t(std::max(1, margins.width())) : UINT32_MAX;
        const uint32_t boxH = across ? UINT32_MAX : uint32_t(std::max(1, margins.height()));
        // One the reduction refuses (HAM) or cannot afford is not printed:
        // its whole bitmap would cost more still.
        if (const uint32_t err = kxown::ReduceForPreview(lib, image, boxW, boxH, false, &reduced)) return err;
        // Resize takes the last few times to the drawn size (it makes no
        // side below two pixels: a thinner copy is drawn into the narrower
        // place); where it cannot, the painter draws the source smaller.
        KX_GfxBuffer* source = reduced ? reduced : image;
        const uint32_t w = uint32_t(std::max(2, size.width())), h = uint32_t(std::max(2, size.height()));
        KX_GfxBuffer* exact = nullptr;
        if ((source->Width != w || source->Height != h) &&
            kxown::Run(lib, KXOP_RESIZE, source, &exact, {{"NEW_WIDTH", kxown::Int(long(w))}, {"NEW_HEIGHT", kxown::Int(long(h))}}) ==
                KXERR_NONE) {
            KXSUP_FreeGfxBuffer(reduced);
            reduced = exact;
        }
    }
    const QImage drawn = bitmapOf(lib, reduced ? reduced : image);
    KXSUP_FreeGfxBuffer(reduced);
    if (drawn.isNull()) return KXERR_NOVIEWABLEDATA;
    QPainter painter;
    if (!painter.begin(printer)) return KXERR_NODESTFILE;
    // The painter starts at the margins' top-left corner, in printer pixels.
    const double f = double(printer->resolution()) / kPixelsPerInch;
    painter.drawImage(QRectF(0, 0, size.width() * f, size.height() * f), drawn);
    return painter.end() ? KXERR_NONE : KXERR_NODESTFILE;
}

}  // namespace kxprint
