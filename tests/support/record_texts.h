// A hand-made metadata record given the texts a reader takes from its
// blocks: a writer then finds none of them edited and stores the blocks
// as they are, as it does for a record a reader filled.
#pragma once

#include <string>

#include "core/meta/texts.h"
#include "core/object.h"

struct KXT_BlockTexts {
    std::string Text[KXMETATEXT_COUNT];
    // Annotation, author, copyright and name of info from its EXIF and IPTC
    // blocks (none where the blocks give none); kept here, as info points
    // at them. Call again after a block changes.
    void Fill(KXOSpecialInfo* info) {
        KXMetaTexts t;
        KX_MetaTextsFromBlocks(info->Exif, info->ExifSize, info->Iptc, info->IptcSize, &t);
        for (uint32_t i : {KXMETATEXT_ANNO, KXMETATEXT_AUTH, KXMETATEXT_COPY, KXMETATEXT_NAME}) {
            Text[i] = t.Text[i];
            *KX_MetaTextField(info, i) = Text[i].empty() ? nullptr : Text[i].data();
        }
    }
};
