// meta/result: what the metadata editors answer (KXExifEditor, the blocks
// with the changed texts and their fit to a bound: text_tags.h,
// into_blocks.cpp), in core/meta's own words. The public functions turn
// it into their documented codes.
#pragma once

#include <cstdint>

namespace kxmeta {

// Done with no block made leaves the given block standing as it was;
// Nothing means there is no block to stand: none was given, and one of
// our own would hold no text, so none is written.
enum class Result : uint8_t {
    Done,        // made; or nothing changed, so nothing to make
    Nothing,     // nothing to write: a block of our own would say nothing
    NoMemory,    // memory ran out
    Unreadable,  // the block does not parse, or holds what the editor does not give back whole
    TooLarge,    // the block would outgrow its 32-bit offsets
    Unwritable,  // libiptcdata cannot write the records
    DoesNotFit,  // past its bound even without the changed texts
};

// The result in words, for a log line.
inline const char* describe(Result r) {
    switch (r) {
        case Result::Done: return "done";
        case Result::Nothing: return "nothing to write";
        case Result::NoMemory: return "no memory";
        case Result::Unreadable: return "does not parse";
        case Result::TooLarge: return "would outgrow its offsets";
        case Result::Unwritable: return "libiptcdata cannot write it";
        case Result::DoesNotFit: return "does not fit";
    }
    return "?";
}

}  // namespace kxmeta
