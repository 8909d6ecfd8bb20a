// The kinds of maker notes told by their header alone, where no save shows
// the kind: a note the library takes as counting from itself moves whole,
// one it cannot read stays opaque, whatever its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/meta/makernote.h"

namespace {

// Each note at TIFF offset 8 of data that holds only it: a header and
// bytes that read as no directory.
TEST(MetaMakerNote, KindsByHeader) {
    struct Row {
        std::string head;
        KXMakerNote::Base counts;
    };
    const Row rows[] = {
        {std::string("LEICA\0\x01\0", 8), KXMakerNote::Base::Itself},  // X1
        {std::string("LEICA\0\x1a\0", 8), KXMakerNote::Base::Itself},  // X (Typ 113)
        {std::string("LEICA0\0\0", 8), KXMakerNote::Base::Itself},
        {std::string("LEICA\0\x03\0", 8), KXMakerNote::Base::Opaque},  // no kind of ours
        {std::string("KXNOTE\0\0", 8), KXMakerNote::Base::Opaque},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.head.substr(0, 6) + " " + std::to_string((unsigned char)r.head[6]));
        std::vector<uint8_t> data(8, 0);
        data.insert(data.end(), r.head.begin(), r.head.end());
        data.resize(data.size() + 24, 0xFF);
        const KXMakerNote note(data.data(), (uint32_t)data.size(), 8, (uint32_t)(data.size() - 8), true);
        EXPECT_EQ(note.Counts(), r.counts);
        EXPECT_EQ(note.Extent(), data.size() - 8);
        EXPECT_EQ(note.Movable(), r.counts == KXMakerNote::Base::Itself);
    }
}

}  // namespace
