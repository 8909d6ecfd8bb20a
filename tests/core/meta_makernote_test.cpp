// The kinds of maker notes told by their header alone, where no save shows
// the kind: a note the library takes as counting from itself moves whole,
// one it cannot read stays opaque, whatever its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/meta/makernote.h"

namespace {

// Each note behind the first directory, which names the camera's make,
// in big-endian data: a header and bytes that read as no directory. One
// header has two layouts, told by the make: Leica's M8 counts from the
// note, the Digilux family counts from the TIFF header as Panasonic does
// (no directory here: no place for its values), another make's is none
// the library knows.
TEST(MetaMakerNote, KindsByHeader) {
    struct Row {
        std::string head;
        std::string make;
        KXMakerNote::Base counts;
    };
    const Row rows[] = {
        {std::string("LEICA\0\x01\0", 8), "LEICA CAMERA AG", KXMakerNote::Base::Itself},  // X1
        {std::string("LEICA\0\x1a\0", 8), "LEICA CAMERA AG", KXMakerNote::Base::Itself},  // X (Typ 113)
        {std::string("LEICA0\0\0", 8), "Leica Camera AG", KXMakerNote::Base::Itself},
        {std::string("LEICA\0\0\0", 8), "Leica Camera AG", KXMakerNote::Base::Itself},  // M8
        {std::string("LEICA\0\0\0", 8), "LEICA", KXMakerNote::Base::Opaque},            // DIGILUX 2
        {std::string("LEICA\0\0\0", 8), "", KXMakerNote::Base::Opaque},
        {std::string("LEICA\0\x03\0", 8), "LEICA CAMERA AG", KXMakerNote::Base::Opaque},  // no kind of ours
        {std::string("KXNOTE\0\0", 8), "Kaxon5", KXMakerNote::Base::Opaque},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.head.substr(0, 6) + " " + std::to_string((unsigned char)r.head[6]) + " from " + r.make);
        // The header, the first directory at 8 with its Make, the make's
        // text, then the note.
        std::vector<uint8_t> data = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 15, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        data[17] = (uint8_t)(r.make.size() + 1);
        data[21] = 26;
        data.insert(data.end(), r.make.begin(), r.make.end());
        data.push_back(0);
        data.resize(data.size() + (data.size() & 1), 0);
        const uint32_t at = (uint32_t)data.size();
        data.insert(data.end(), r.head.begin(), r.head.end());
        data.resize(data.size() + 24, 0xFF);
        const KXMakerNote note(data.data(), (uint32_t)data.size(), at, (uint32_t)(data.size() - at), true);
        EXPECT_EQ(note.Counts(), r.counts);
        EXPECT_EQ(note.Extent(), data.size() - at);
        EXPECT_EQ(note.Movable(), r.counts == KXMakerNote::Base::Itself);
    }
}

}  // namespace
