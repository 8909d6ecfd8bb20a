#include "OwnOperator.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/cnumbers.h"
#include "core/kxopnumbers.h"
#include "core/kxsample.h"

namespace kxown {

namespace {

const KXOperatorReg* regFor(uint32_t number) {
    uint32_t count = 0;
    const KXOperatorReg* regs = KX_OperatorRegs(&count);
    for (uint32_t i = 0; i < count; ++i)
        if (regs[i].Number == number) return &regs[i];
    return nullptr;
}
}  // namespace

std::function<void(uint32_t, const KX_GfxBuffer*)> RunWatch;

bool OperatorLanded(uint32_t number, QString* className) {
    const KXOperatorReg* reg = regFor(number);
    if (className) *className = reg ? QString::fromLatin1(reg->ClassName) : QString();
    return reg && KX_IsBuilt(reg->ClassName);
}

QByteArray Num(double v) {
    char text[64];
    KXSUP_CFormat(text, sizeof text, "%f", v);
    return QByteArray(text);
}

QByteArray Int(long v) { return QByteArray::number(static_cast<qlonglong>(v)); }

uint32_t Run(KXClass* lib, uint32_t number, KX_GfxBuffer* source, KX_GfxBuffer** result, Keys keys, bool withSettings) {
    KeyList list;
    for (const auto& [key, value] : keys) list.emplace_back(QByteArray(key), value);
    return Run(lib, number, source, result, list, withSettings);
}

uint32_t Run(KXClass* lib, uint32_t number, KX_GfxBuffer* source, KX_GfxBuffer** result, const KeyList& keys,
             bool withSettings) {
    if (!result) return KXERR_INTERNALACCESS;
    *result = nullptr;
    if (!source) return KXERR_NOVIEWABLEDATA;
    if (RunWatch) RunWatch(number, source);
    const KXOperatorReg* reg = regFor(number);
    if (!reg) return KXERR_NOTSUPPORTED;
    std::unique_ptr<KXOperator> op(KX_NewOperator(lib ? lib : _KXClass, *reg));
    if (!op) return KXERR_NOMEMORY;
    std::unique_ptr<KXConfig> cfg;
    if (withSettings) {
        uint32_t err = 0;
        cfg = std::make_unique<KXConfig>(op->PadPath, &err);
        if (err) return KXERR_NOMEMORY;
        // SetValue answers 1 for a stored key, not an error code.
        for (const auto& [key, value] : keys) cfg->SetValue(key.constData(), value.constData());
        op->SetLocalConfig(cfg->GetPadList());
    }
    KX_GfxBuffer* out = nullptr;
    uint32_t err = op->OperateTagList(source, &out, nullptr);
    if (!err) err = op->DetachResult(result);
    if (!err && !*result) err = KXERR_INTERNALACCESS;
    op->Reset();
    return err;
}

Reduction PreviewReduction(uint32_t w, uint32_t h, uint32_t boxW, uint32_t boxH, bool bothWays) {
    boxW = std::max(boxW, 1u);
    boxH = std::max(boxH, 1u);
    const bool wide = w > 3ull * boxW, tall = h > 3ull * boxH;
    if (!wide && !tall) return {};
    const float fw = float(w) / float(boxW), fh = float(h) / float(boxH);
    float f;
    if (wide && tall) {
        if (!bothWays) return {};
        f = std::min(fw, fh);
    } else {
        f = wide ? fw : fh;
    }
    // f is above 3, so the divisor is 2 or more; a float near 2^32 must not
    // overflow the conversion.
    const uint32_t d = uint32_t(std::min(double(f), 4294967295.0)) - 1;
    // The short side of a thin picture divides to 0 or 1.
    return {std::max(w / d, 2u), std::max(h / d, 2u)};
}

uint32_t ReduceForPreview(KXClass* lib, KX_GfxBuffer* source, uint32_t boxW, uint32_t boxH, bool bothWays,
                          KX_GfxBuffer** result) {
    if (!result) return KXERR_INTERNALACCESS;
    *result = nullptr;
    if (!source) return KXERR_NOVIEWABLEDATA;
    const Reduction r = PreviewReduction(source->Width, source->Height, boxW, boxH, bothWays);
    if (!r) return KXERR_NONE;
    // Resize's steps are whole 4096ths of a pixel: a side reduced f times
    // is walked 4096 / (4096 / f, truncated) source pixels a result pixel,
    // more than f, so the picture ends short of the result's end (within
    // its first half past f = 2048), and past f = 4096 the result shows
    // only the picture's start. Bit planes reach Resize as a byte-a-pixel
    // copy of the whole picture. So a side more than kSampled times its
    // result is first taken evenly at exactly kSampled times it, which
    // Resize averages in whole steps; the copy costs a few times the
    // result, however long the picture.
    constexpr uint64_t kSampled = 8;
    const auto sampledSide = [](uint32_t side, uint32_t reduced) {
        return side > kSampled * reduced ? uint32_t(kSampled * reduced) : side;
    };
    const uint32_t sw = sampledSide(source->Width, r.width), sh = sampledSide(source->Height, r.height);
    KX_GfxBuffer* sampled = nullptr;
    // A copy that cannot be made (HAM) leaves Resize the picture itself.
    if (sw != source->Width || sh != source->Height) KX_SampledCopy(source, sw, sh, &sampled);
    const uint32_t err = Run(lib, KXOP_RESIZE, sampled ? sampled : source, result,
                             {{"NEW_WIDTH", Int(long(r.width))}, {"NEW_HEIGHT", Int(long(r.height))}});
    KXSUP_FreeGfxBuffer(sampled);
    return err;
}

OrientationStep ForOrientation(uint32_t o) {
    switch (o) {
    case 2: return {0, true};
    case 3: return {180, false};
    case 4: return {180, true};
    case 5: return {270, true};
    case 6: return {270, false};
    case 7: return {90, true};
    case 8: return {90, false};
    default: return {0, false};
    }
}

uint32_t Orient(KXClass* lib, KX_GfxBuffer* source, uint32_t orientation, KX_GfxBuffer** result) {
    if (!result) return KXERR_INTERNALACCESS;
    *result = nullptr;
    OrientationStep step = ForOrientation(orientation);
    KX_GfxBuffer* turned = nullptr;
    if (step.degrees) {
        if (uint32_t err = Run(lib, KXOP_ROTATE, source, &turned, {{"DEGREES", Int(step.degrees)}})) return err;
    }
    if (step.flip) {
        KX_GfxBuffer* flipped = nullptr;
        uint32_t err = Run(lib, KXOP_LEFTTORIGHT, turned ? turned : source, &flipped, {}, false);
        KXSUP_FreeGfxBuffer(turned);
        if (err) return err;
        turned = flipped;
    }
    *result = turned;
    return KXERR_NONE;
}

}  // namespace kxown
