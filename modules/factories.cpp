// factories: the one table that binds a catalogue class name to the module
// class that implements it. It sits above formats/ and operators/ so that the
// core never includes a module: the core asks KX_FindOperatorFactory /
// KX_FindFormatFactory by class name and builds a placeholder where a class
// has no line here yet. Adding a module adds its include and one line.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/catalogue.h"
#include "formats/iff/kxoACBM.h"
#include "formats/iff/kxoDEEP.h"
#include "formats/iff/kxoFAXX.h"
#include "formats/iff/kxoILBM.h"
#include "formats/iff/kxoKGX.h"
#include "formats/iff/kxoPBM.h"
#include "formats/iff/kxoRGB8.h"
#include "formats/iff/kxoRGFX.h"
#include "formats/iff/kxoYUVN.h"
#include "formats/libraries/kxoCDR.h"
#include "formats/libraries/kxoCSRC.h"
#include "formats/libraries/kxoDCRAW.h"
#include "formats/libraries/kxoEPS.h"
#include "formats/libraries/kxoEXR.h"
#include "formats/libraries/kxoExifTool.h"
#include "formats/libraries/kxoFIG.h"
#include "formats/libraries/kxoGS.h"
#include "formats/libraries/kxoJFIF.h"
#include "formats/libraries/kxoJPEG2000.h"
#include "formats/libraries/kxoLJPG.h"
#include "formats/libraries/kxoMIFF.h"
#include "formats/libraries/kxoPCD.h"
#include "formats/libraries/kxoPNG.h"
#include "formats/libraries/kxoRAW.h"
#include "formats/libraries/kxoRAWMeta.h"
#include "formats/libraries/kxoRAWMeta_Import.h"
#include "formats/libraries/kxoRAW_Import.h"
#include "formats/libraries/kxoTIFF.h"
#include "formats/raster/kxoBMP.h"
#include "formats/raster/kxoC64.h"
#include "formats/raster/kxoCT.h"
#include "formats/raster/kxoCUTPAL.h"
#include "formats/raster/kxoCVP.h"
#include "formats/raster/kxoDDS.h"
#include "formats/raster/kxoDEG.h"
#include "formats/raster/kxoFBM.h"
#include "formats/raster/kxoGIF.h"
#include "formats/raster/kxoHDR.h"
#include "formats/raster/kxoIMG.h"
#include "formats/raster/kxoMAC.h"
#include "formats/raster/kxoMSP.h"
#include "formats/raster/kxoMTV.h"
#include "formats/raster/kxoNEO.h"
#include "formats/raster/kxoPAM.h"
#include "formats/raster/kxoPCP.h"
#include "formats/raster/kxoPCX.h"
#include "formats/raster/kxoPFM.h"
#include "formats/raster/kxoPICT.h"
#include "formats/raster/kxoPNM.h"
#include "formats/raster/kxoPSD.h"
#include "formats/raster/kxoPSP.h"
#include "formats/raster/kxoPXR.h"
#include "formats/raster/kxoQL.h"
#include "formats/raster/kxoQRT.h"
#include "formats/raster/kxoRAS.h"
#include "formats/raster/kxoSCR.h"
#include "formats/raster/kxoSGI.h"
#include "formats/raster/kxoTGA.h"
#include "formats/raster/kxoTIM.h"
#include "formats/raster/kxoXBM.h"
#include "formats/raster/kxoXPM.h"
#include "formats/raster/kxoXWD.h"
#include "operators/colour/kxpAddAlpha.h"
#include "operators/colour/kxpAlphaBlend.h"
#include "operators/colour/kxpAlphaTo16Bit.h"
#include "operators/colour/kxpAlphaTo8Bit.h"
#include "operators/colour/kxpAntique.h"
#include "operators/colour/kxpAnyTo24Bit.h"
#include "operators/colour/kxpAnyTo48Bit.h"
#include "operators/colour/kxpBrightness.h"
#include "operators/colour/kxpColorCycle.h"
#include "operators/colour/kxpComplement.h"
#include "operators/colour/kxpContrast.h"
#include "operators/colour/kxpDither24Bit.h"
#include "operators/colour/kxpDitherFix24.h"
#include "operators/colour/kxpExtractAlpha.h"
#include "operators/colour/kxpExtractBlue.h"
#include "operators/colour/kxpExtractGrayScales.h"
#include "operators/colour/kxpExtractGreen.h"
#include "operators/colour/kxpExtractRed.h"
#include "operators/colour/kxpFlipNibbles.h"
#include "operators/colour/kxpGamma.h"
#include "operators/colour/kxpGhost.h"
#include "operators/colour/kxpHilbertDither256.h"
#include "operators/colour/kxpHistogram.h"
#include "operators/colour/kxpInvertAlpha.h"
#include "operators/colour/kxpInvertColors256.h"
#include "operators/colour/kxpNegate.h"
#include "operators/colour/kxpOptimizeAlpha.h"
#include "operators/colour/kxpOptimizePalette.h"
#include "operators/colour/kxpPaletteDither.h"
#include "operators/colour/kxpRedEyeFix.h"
#include "operators/colour/kxpResetChannel.h"
#include "operators/colour/kxpSelectGrayScales.h"
#include "operators/colour/kxpStripAlpha.h"
#include "operators/colour/kxpXOr.h"
#include "operators/geometry/kxpAddBorder.h"
#include "operators/geometry/kxpAutoBorder.h"
#include "operators/geometry/kxpBlur.h"
#include "operators/geometry/kxpConvolve.h"
#include "operators/geometry/kxpConvolveFloat.h"
#include "operators/geometry/kxpConvolveNxN.h"
#include "operators/geometry/kxpCrop.h"
#include "operators/geometry/kxpCut.h"
#include "operators/geometry/kxpCutInverse.h"
#include "operators/geometry/kxpDigiPaint.h"
#include "operators/geometry/kxpLeftToRight.h"
#include "operators/geometry/kxpMedian.h"
#include "operators/geometry/kxpMirror.h"
#include "operators/geometry/kxpMirrorCopy.h"
#include "operators/geometry/kxpMosaic.h"
#include "operators/geometry/kxpOilPaint.h"
#include "operators/geometry/kxpPaste.h"
#include "operators/geometry/kxpReplaceBorder.h"
#include "operators/geometry/kxpResize.h"
#include "operators/geometry/kxpResizeDDA.h"
#include "operators/geometry/kxpRotate.h"
#include "operators/geometry/kxpRotateFree.h"
#include "operators/geometry/kxpScale50.h"
#include "operators/geometry/kxpScatter.h"
#include "operators/geometry/kxpSharpen.h"
#include "operators/geometry/kxpSlicing.h"
#include "operators/geometry/kxpTiling.h"
#include "operators/geometry/kxpTopToBottom.h"

namespace {

// One catalogue class name and the factory that builds that operator; ClassName is the key that
// the binary search compares with strcmp.
struct OperatorBinding {
    const char* ClassName;
    KXOperatorFactory Make;
};

// The same pairing for format modules, which are built by a format factory rather than an operator
// one.
struct FormatBinding {
    const char* ClassName;
    KXFormatFactory Make;
};

// The name is the stringised type, so a key can never differ from the class it builds: OP(kxpBlur)
// becomes {"kxpBlur", KX_MakeOperator<kxpBlur>}.
#define OP(T) {#T, KX_MakeOperator<T>}
// Same for formats: FMT(kxoPNG) becomes {"kxoPNG", KX_MakeObject<kxoPNG>}.
#define FMT(T) {#T, KX_MakeObject<T>}

// Sorted by class name (byte order, as strcmp compares): a look-up is a
// binary search, and the assertions below keep the order.
constexpr OperatorBinding kOperatorBindings[] = {
    OP(kxpAddAlpha),
    OP(kxpAddBorder),
    OP(kxpAlphaBlend),
    OP(kxpAlphaTo16Bit),
    OP(kxpAlphaTo8Bit),
    OP(kxpAntique),
    OP(kxpAnyTo24Bit),
    OP(kxpAnyTo48Bit),
    OP(kxpAutoBorder),
    OP(kxpBlur),
    OP(kxpBrightness),
    OP(kxpColorCycle),
    OP(kxpComplement),
    OP(kxpContrast),
    OP(kxpConvolve),
    OP(kxpConvolveFloat),
    OP(kxpConvolveNxN),
    OP(kxpCrop),
    OP(kxpCut),
    OP(kxpCutInverse),
    OP(kxpDigiPaint),
    OP(kxpDither24Bit),
    OP(kxpDitherFix24),
    OP(kxpExtractAlpha),
    OP(kxpExtractBlue),
    OP(kxpExtractGrayScales),
    OP(kxpExtractGreen),
    OP(kxpExtractRed),
    OP(kxpFlipNibbles),
    OP(kxpGamma),
    OP(kxpGhost),
    OP(kxpHilbertDither256),
    OP(kxpHistogram),
    OP(kxpInvertAlpha),
    OP(kxpInvertColors256),
    OP(kxpLeftToRight),
    OP(kxpMedian),
    OP(kxpMirror),
    OP(kxpMirrorCopy),
    OP(kxpMosaic),
    OP(kxpNegate),
    OP(kxpOilPaint),
    OP(kxpOptimizeAlpha),
    OP(kxpOptimizePalette),
    OP(kxpPaletteDither),
    OP(kxpPaste),
    OP(kxpRedEyeFix),
    OP(kxpReplaceBorder),
    OP(kxpResetChannel),
    OP(kxpResize),
    OP(kxpResizeDDA),
    OP(kxpRotate),
    OP(kxpRotateFree),
    OP(kxpScale50),
    OP(kxpScatter),
    OP(kxpSelectGrayScales),
    OP(kxpSharpen),
    OP(kxpSlicing),
    OP(kxpStripAlpha),
    OP(kxpTiling),
    OP(kxpTopToBottom),
    OP(kxpXOr),
};

// The order is strcmp's byte order, not alphabetical: "kxoEXR" comes before "kxoExifTool" because
// 'X' is below 'x', "kxoRAWMeta" comes before "kxoRAWMeta_Import" because a prefix sorts first,
// and "kxoRAWMeta_Import" comes before "kxoRAW_Import" because 'M' is below '_'; in the operator
// table "kxpAlphaTo16Bit" comes before "kxpAlphaTo8Bit" because '1' is below '8'.
constexpr FormatBinding kFormatBindings[] = {
    FMT(kxoACBM),
    FMT(kxoBMP),
    FMT(kxoC64),
    FMT(kxoCDR),
    FMT(kxoCSRC),
    FMT(kxoCT),
    FMT(kxoCUTPAL),
    FMT(kxoCVP),
    FMT(kxoDCRAW),
    FMT(kxoDDS),
    FMT(kxoDEEP),
    FMT(kxoDEG),
    FMT(kxoEPS),
    FMT(kxoEXR),
    FMT(kxoExifTool),
    FMT(kxoFAXX),
    FMT(kxoFBM),
    FMT(kxoFIG),
    FMT(kxoGIF),
    FMT(kxoGS),
    FMT(kxoHDR),
    FMT(kxoILBM),
    FMT(kxoIMG),
    FMT(kxoJFIF),
    FMT(kxoJPEG2000),
    FMT(kxoKGX),
    FMT(kxoLJPG),
    FMT(kxoMAC),
    FMT(kxoMIFF),
    FMT(kxoMSP),
    FMT(kxoMTV),
    FMT(kxoNEO),
    FMT(kxoPAM),
    FMT(kxoPBM),
    FMT(kxoPCD),
    FMT(kxoPCP),
    FMT(kxoPCX),
    FMT(kxoPFM),
    FMT(kxoPICT),
    FMT(kxoPNG),
    FMT(kxoPNM),
    FMT(kxoPSD),
    FMT(kxoPSP),
    FMT(kxoPXR),
    FMT(kxoQL),
    FMT(kxoQRT),
    FMT(kxoRAS),
    FMT(kxoRAW),
    FMT(kxoRAWMeta),
    FMT(kxoRAWMeta_Import),
    FMT(kxoRAW_Import),
    FMT(kxoRGB8),
    FMT(kxoRGFX),
    FMT(kxoSCR),
    FMT(kxoSGI),
    FMT(kxoTGA),
    FMT(kxoTIFF),
    FMT(kxoTIM),
    FMT(kxoXBM),
    FMT(kxoXPM),
    FMT(kxoXWD),
    FMT(kxoYUVN),
};

#undef OP
#undef FMT

// This runs at compile time, which is why it compares with string_view and not strcmp (strcmp is
// not constexpr); both compare characters as unsigned values, so the order checked is the order
// the search assumes.
template <class Binding, size_t N>
constexpr bool strictlySorted(const Binding (&table)[N]) {
    // Each entry is checked against the one before it, starting at the second; a strict "less
    // than" fails on two equal neighbours, so a name bound twice is caught as well as one out of
    // place.
    for (size_t i = 1; i < N; i++)
        if (!(std::string_view(table[i - 1].ClassName) < std::string_view(table[i].ClassName))) return false;
    // This is reached only when every neighbouring pair is in strictly rising order.
    return true;
}
// A new line in the wrong place fails the build here; otherwise lower_bound would run over an
// unsorted range and could quietly miss names that are present.
static_assert(strictlySorted(kOperatorBindings), "operator bindings must be sorted by class name, each once");
// The same guard for the format table, so the two tables are checked independently.
static_assert(strictlySorted(kFormatBindings), "format bindings must be sorted by class name, each once");

// The factory bound to className, or null.
template <class Binding, size_t N>
auto findFactory(const Binding (&table)[N], const char* className) -> decltype(table[0].Make) {
    // A null name gets no factory and never reaches strcmp.
    if (!className) return nullptr;
    const Binding* end = table + N;
    // lower_bound gives the first entry whose name is not below className, using the same strcmp
    // order the table is sorted in; for "kxoPCX" that is the kxoPCX entry, and for the unbound
    // "kxoPCY" it is kxoPFM.
    const Binding* at = std::lower_bound(&table[0], end, className,
                                         [](const Binding& b, const char* name) { return strcmp(b.ClassName, name) < 0; });
    // The end check comes before the dereference; a name past every entry (for example "kxoZZZ")
    // gives end, and a near miss such as "kxoPCY" fails the equality test and gives null.
    return at != end && strcmp(at->ClassName, className) == 0 ? at->Make : nullptr;
}

}  // namespace

// A look-up takes about six strcmp calls over the 62 operator entries, and matching is exact and
// case-sensitive.
KXOperatorFactory KX_FindOperatorFactory(const char* className) { return findFactory(kOperatorBindings, className); }

// The same search over the format table, so "kxopng" finds nothing while "kxoPNG" finds the PNG
// factory.
KXFormatFactory KX_FindFormatFactory(const char* className) { return findFactory(kFormatBindings, className); }
