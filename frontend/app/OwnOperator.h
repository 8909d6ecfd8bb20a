// OwnOperator: runs an operator of the library's catalogue on an object of
// the caller's own (the viewer's zoom and turn, the previews' reductions),
// so the library's operator table and its undo state stay untouched.
#pragma once

#include <QString>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/kxlib.h"

namespace kxown {

// True when the catalogue entry of this operator number is a real module,
// not a placeholder; name (if given) receives its class name.
bool OperatorLanded(uint32_t number, QString* className = nullptr);

using Keys = std::initializer_list<std::pair<const char*, QByteArray>>;
// A settings list as data: keys and their value texts, in the order set.
using KeyList = std::vector<std::pair<QByteArray, QByteArray>>;

// Makes the operator on the given library object (null: _KXClass), hands it
// a settings list with the keys (or none when withSettings is false, so it
// reads its own control pad), runs it on source and detaches the result.
uint32_t Run(KXClass* lib, uint32_t number, KX_GfxBuffer* source, KX_GfxBuffer** result, Keys keys, bool withSettings = true);
uint32_t Run(KXClass* lib, uint32_t number, KX_GfxBuffer* source, KX_GfxBuffer** result, const KeyList& keys,
             bool withSettings = true);

// How a preview reduces a w x h picture before converting it to show it in
// a box of boxW x boxH. A picture more than three times the box one way only
// (a panorama, a file of one column and billions of rows) is brought to
// about the box that way, the other side by the same factor; with bothWays
// (the thumbnail), one more than three times the box both ways is reduced
// by the smaller of its two factors. The factor is the whole part of the
// ratio less one, so the result is never smaller than the box on the side
// that decided it. No side falls below 2, the least Resize makes. 0 x 0:
// the picture is converted as it is.
struct Reduction {
    uint32_t width = 0, height = 0;
    explicit operator bool() const { return width && height; }
};
Reduction PreviewReduction(uint32_t w, uint32_t h, uint32_t boxW, uint32_t boxH, bool bothWays);

// The reduced copy of that rule (Resize on an object of our own, given an
// evenly sampled copy of a picture many times the result): *result gets it
// (the caller frees it), or stays null when no reduction applies (answer 0)
// or Resize refuses the picture (its code, as for HAM).
uint32_t ReduceForPreview(KXClass* lib, KX_GfxBuffer* source, uint32_t boxW, uint32_t boxH, bool bothWays,
                          KX_GfxBuffer** result);

// Tests: sees each run's operator number and source before it starts.
extern std::function<void(uint32_t number, const KX_GfxBuffer* source)> RunWatch;

// Numbers with fraction as the operators read them ("%f", C locale).
QByteArray Num(double v);
QByteArray Int(long v);

// The orientation table of EXIF (tag 0x0112), shared by Fix Orientation and
// the viewer's automatic turning. DEGREES counts counter-clockwise, so the
// clockwise turn of orientation 6 is DEGREES 270. degrees 0: no turn.
struct OrientationStep {
    int degrees;
    bool flip;  // LeftToRight after the turn
};
OrientationStep ForOrientation(uint32_t orientation);

// Runs the orientation's turn and flip on own operators; *result gets a new
// buffer (the caller frees it), or stays null when nothing needs doing.
uint32_t Orient(KXClass* lib, KX_GfxBuffer* source, uint32_t orientation, KX_GfxBuffer** result);

}  // namespace kxown
