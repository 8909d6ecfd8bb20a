#include "refusalhint.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "kxclass.h"
#include "memory.h"
#include "object.h"

namespace {

// Whether the writer takes a 16 x 16 picture of the depth (24: RGB, 8: a
// palette) with the save's subtype and settings. It writes into a file in
// memory, named as a descriptor of the process, which the safe save writes
// as it stands: no folder is needed, and nothing is left behind.
bool WriterTakes(KXClass* lib, const KXFormatReg& reg, uint32_t subtype, List* settings, uint32_t depth)
{
    const int fd = memfd_create("kaxon5-trial", MFD_CLOEXEC);
    if (fd < 0) return false;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<KXObject> writer(KX_NewObject(lib, reg));
    KX_GfxBuffer* probe = nullptr;
    if (!writer || KXSUP_AllocGfxBuffer(&probe, 3, 16 * 16 * depth / 8, MEMF_CLEAR)) {
        close(fd);
        return false;
    }
    probe->Type = ONEPLANE;
    probe->Width = probe->Height = 16;
    probe->ColorDepth = probe->PixelBits = depth;
    probe->ViewMode = KXVIEWMODE_NONE;
    // Distinct colours: a writer may refuse a picture of one.
    for (uint32_t i = 0; i < probe->BufferSize; i++) probe->Data[i] = static_cast<uint8_t>(i * 37);
    for (uint32_t i = 0; i < sizeof(probe->Palette); i++) probe->Palette[i] = static_cast<uint8_t>(i);
    writer->Reset();
    if (settings) writer->SetLocalConfig(settings);
    writer->SetSaveMeta(0);
    uint32_t err = writer->SetSaveName(name.c_str());
    if (!err) err = writer->SetSubFormat(subtype);
    if (!err) err = writer->SetGfxBuffer(probe);
    if (!err) err = writer->Save();
    // The list is the caller's: taken back before the writer goes.
    if (settings) writer->FreeConfig();
    writer->Reset();
    KXSUP_FreeGfxBuffer(probe);
    close(fd);
    return !err;
}

// The picture's kind in words: its depth, and what its samples are.
std::string PictureKind(const KX_GfxBuffer* picture)
{
    const bool ham = IsHamBuffer(picture), ehb = IsEhbBuffer(picture), grey = KXSUP_IsGrayBuffer(picture);
    const uint32_t alpha = KXSUP_AlphaHolds(picture);
    const bool alphaMap = alpha == KXALPHA_CHANNEL8 || alpha == KXALPHA_CHANNEL16;
    const uint32_t depth = picture->ColorDepth;
    if (depth == 48)
        return grey ? (alphaMap ? "a 16-bit grey picture with alpha" : "a 16-bit grey picture")
               : alpha == KXALPHA_CHANNEL16 ? "a 64-bit picture (16 bits a sample, with alpha)"
                                            : std::string("a 48-bit picture (16 bits a sample") + (alphaMap ? ", with alpha)" : ")");
    if (depth == 24) return alphaMap ? "a 32-bit picture (24-bit with alpha)" : "a 24-bit picture";
    return (depth == 8 || depth == 11 || depth == 18 ? "an " : "a ") + std::to_string(depth) +
           (ham ? "-plane HAM picture" : ehb ? "-plane EHB picture" : grey ? "-bit grey picture" : "-bit palette picture");
}

}  // namespace

KXRefusalHint KX_RefusalHint(KXClass* lib, const KXFormatReg& writer, uint32_t subtype, List* settings,
                             const KX_GfxBuffer* picture, uint32_t err)
{
    KXRefusalHint hint;
    switch (err) {
    case KXERR_FILEREQUIREMENTS:
    case KXERR_NOTSUPPORTED:
    case KXERR_NEED24BIT:
    case KXERR_NO24BIT:
    case KXERR_NOHAM:
    case KXERR_NOEHB:
    case KXERR_NO48BIT: break;
    default: return hint;
    }
    if (!picture) return hint;
    const uint32_t depth = picture->ColorDepth;
    const bool ham = IsHamBuffer(picture), ehb = IsEhbBuffer(picture);
    if (depth == 24) {
        if (err == KXERR_NO24BIT ||
            ((err == KXERR_FILEREQUIREMENTS || err == KXERR_NOTSUPPORTED) && !WriterTakes(lib, writer, subtype, settings, 24) &&
             WriterTakes(lib, writer, subtype, settings, 8)))
            hint.Steps = KXRefusalSteps::Dither24Bit;
    } else if (err == KXERR_NEED24BIT || WriterTakes(lib, writer, subtype, settings, 24)) {
        hint.Steps = KXRefusalSteps::AnyTo24Bit;
    } else if ((depth == 48 || ham || ehb) && WriterTakes(lib, writer, subtype, settings, 8)) {
        hint.Steps = KXRefusalSteps::AnyTo24BitThenDither24Bit;
    }
    if (hint.Steps != KXRefusalSteps::None) hint.Picture = PictureKind(picture);
    return hint;
}
