// refusalhint: what a writer's refusal of a picture's kind tells the user,
// one answer for kxop and the desktop program: the picture's kind in words
// and the operators that make one the writer takes (kxpAnyTo24Bit: 24 bits
// from any depth, HAM included; kxpDither24Bit: a palette from 24 bits).
// The writer's code names what it takes where it can; otherwise a 16 x 16
// picture of the depth a step gives is tried, with the save's subtype and
// settings, written into memory, so that the answer needs no folder.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue.h"
#include "gfxbuffer.h"
#include "kxtypes.h"

class KXClass;

enum class KXRefusalSteps {
    None,                       // no hint: the refusal has another cause
    AnyTo24Bit,                 // kxpAnyTo24Bit makes one the writer takes
    Dither24Bit,                // kxpDither24Bit does
    AnyTo24BitThenDither24Bit,  // the two, one after the other
};

struct KXRefusalHint {
    std::string Picture;  // "a 16-bit grey picture", "a 6-plane HAM picture"
    KXRefusalSteps Steps = KXRefusalSteps::None;
};

// The hint for err, the writer's answer to the save of picture with the
// given subtype; settings: the list the writer saved with, or null for its
// own pad. Steps None for an answer that is no refusal of the kind, or
// where no step makes a picture the writer takes.
KXRefusalHint KX_RefusalHint(KXClass* lib, const KXFormatReg& writer, uint32_t subtype, List* settings,
                             const KX_GfxBuffer* picture, uint32_t err);
