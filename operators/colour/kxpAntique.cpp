// kxpAntique: the grey ramp of any picture, tinted (see the header).
#include "kxpAntique.h"

uint32_t kxpAntique::OperateTagList(KX_GfxBuffer* source, KX_GfxBuffer** result, const TagItem*)
{
    int mode = 0;
    {
        KXPKeyReader keys(this);
        static const char* const modes[] = {"MODE_1", "MODE_2", "MODE_3", "MODE_4", "MODE_5"};
        // The mode is an index from 0 to 4, default 0, and sets the strength of the tint below.
        mode = keys.Word("MODE", modes, 5, 0);
    }
    KX_GfxBuffer* work = nullptr;
    uint32_t depth = 0;
    uint32_t err = RunGreyRamp(source, result, {false, false, Sort::None}, &work, &depth);
    if (err) return err;
    KX_GfxBuffer* r = Result;
    // Each step keeps q/d of the channel before it: mode 0 gives 2/3, so a grey of 255 becomes
    // 255, 170, 113; mode 4 gives 6/7, so 255, 218, 186.
    const uint32_t q = uint32_t(mode) + 2, d = q + 1;
    for (uint32_t i = 0; i < (1u << depth); ++i) {
        uint8_t* e = r->Palette + 3 * i;
        e[1] = uint8_t(e[0] * q / d);
        e[2] = uint8_t(e[1] * q / d);
    }
    if (work->ColorDepth <= 8 && (err = CarryAlpha(r, work))) return err;
    if (work->ColorDepth == 48) KXSUP_SetGfxBufferEndianess(r, KXSUP_GetGfxBufferFlags(work));
    *result = r;
    return KXERR_NONE;
}
