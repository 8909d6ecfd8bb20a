// Printing: one page per document. The current picture is drawn at the
// top-left corner of the page's margins in its own size, a picture pixel
// being a pixel of a 96-per-inch screen; a picture that does not fit is
// reduced, its proportions kept: one more than three times the margins
// along the side that decides its drawn size is first reduced as the
// previews reduce it (kxown::ReduceForPreview; one that reduction refuses,
// as HAM, is not printed), then a Resize of its own brings it to the drawn
// size (where Resize refuses, the painter draws it smaller: a bitmap of at
// most three times the margins each way). No side is ever drawn below one
// pixel; Resize is asked for two at least, the least it makes.
#pragma once

#include <QSize>

#include "core/kxlib.h"

class QPrinter;

namespace kxprint {

constexpr int kPixelsPerInch = 96;

// The drawn size of a picture within the margins (both in picture pixels):
// its own when it fits both ways, else scaled by the smaller of the two
// ratios, each side cut towards zero but at least one pixel.
QSize Fit(QSize picture, QSize margins);

// The margins of the printer's page in picture pixels.
QSize MarginsOf(QPrinter* printer);

// Whether the printer has somewhere to print to: false for the PDF printer
// without a file that Qt makes where no printer is set up. A page begun on
// that one fails and leaves it active for good (no later setup reaches
// it), so it is asked before printing on paper; a preview's printer is
// such a one too and draws all the same.
bool HasDestination(const QPrinter* printer);

// Prints image (the viewer's bitmap of it, alpha shown, no colour
// management) on one page. The error code: the printer cannot be opened
// (KXERR_NODESTFILE), the picture cannot be shown (KXERR_NOVIEWABLEDATA),
// or its reduction's, when that fails: the bitmap of one more than three
// times the page is never made.
uint32_t PrintPage(QPrinter* printer, KXClass* lib, KX_GfxBuffer* image);

}  // namespace kxprint
