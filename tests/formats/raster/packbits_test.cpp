// KXPackBits, the one PackBits decoder: a table of packets against the
// output's end (dropped, refused, carried), input that ends between or
// inside packets, the 128 code both ways and two-byte items; and the same
// stream fed in pieces of every size, input and output, against one call.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/raster/kxpackbits.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Past = KXPackBits::Past;
using End = KXPackBits::End;

// Builds n copies of v, for the long expected outputs in the table.
Bytes repeated(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(PackBits, OneCallAgainstItsBounds) {
    struct {
        const char* Name;
        Bytes In;
        Past AtEnd;
        uint32_t Unit;
        bool Repeat128, ReadAll;
        size_t Room;
        Bytes Out;  // the bytes written
        End Why;
        size_t Read;
        // Read counts input bytes consumed, and Unpacked counts the bytes the packets stand for,
        // dropped ones included. For example, {0xFD, 'q'} is a repeat of 257 - 253 = 4, so with
        // room 2 the call writes "qq", reads 2 and counts 4 unpacked.
        uint64_t Unpacked;
    } cases[] = {
        {"a literal of 3 and a repeat of 3", {2, 'a', 'b', 'c', 0xFE, 'x'}, Past::Drop, 1, false, false, 6,
         {'a', 'b', 'c', 'x', 'x', 'x'}, End::Full, 6, 6},
        {"the output full before the next packet leaves it unread", {0, 'a', 0, 'b'}, Past::Drop, 1, false, false, 1,
         {'a'}, End::Full, 2, 1},
        {"the longest literal and repeat", [] { Bytes v = {127}; v.resize(129, 'l'); v.push_back(0x81); v.push_back('r'); return v; }(),
         Past::Drop, 1, false, false, 256, [] { Bytes v(128, 'l'); v.resize(256, 'r'); return v; }(), End::Full, 131, 256},
        {"128 does nothing", {0x80, 0, 'a', 0x80}, Past::Drop, 1, false, false, 1, {'a'}, End::Full, 3, 1},
        {"128 repeats 129 times (QuickDraw)", {0x80, 'z'}, Past::Drop, 1, true, false, 129, repeated(129, 'z'), End::Full,
         2, 129},
        {"only no-ops: the input ends", {0x80, 0x80}, Past::Drop, 1, false, false, 4, {}, End::InputEnd, 2, 0},
        {"a repeat past the end is dropped", {0xFD, 'q', 0, 'r'}, Past::Drop, 1, false, false, 2, {'q', 'q'}, End::Full,
         2, 4},
        {"a literal past the end is read and dropped", {3, 'a', 'b', 'c', 'd', 0, 'e'}, Past::Drop, 1, false, false, 2,
         {'a', 'b'}, End::Full, 5, 4},
        {"a literal past the end, cut by the input", {4, 'a', 'b', 'c'}, Past::Drop, 1, false, false, 2, {'a', 'b'},
         End::InputCut, 4, 3},
        {"a packet past the end refused, unread", {0, 'a', 0xFD, 'q'}, Past::Refuse, 1, false, false, 3, {'a'},
         End::Overrun, 2, 1},
        {"a literal past the end refused", {0, 'a', 2, 'b', 'c', 'd'}, Past::Refuse, 1, false, false, 3, {'a'},
         End::Overrun, 2, 1},
        {"a packet that just fits is not refused", {0xFE, 'q'}, Past::Refuse, 1, false, false, 3, {'q', 'q', 'q'},
         End::Full, 2, 3},
        {"a repeat past the end carried: the rest waits", {0xFC, 'x'}, Past::Carry, 1, false, false, 2, {'x', 'x'},
         End::Full, 2, 5},
        {"a literal past the end carried: its rest is not read", {3, 'a', 'b', 'c', 'd'}, Past::Carry, 1, false, false,
         2, {'a', 'b'}, End::Full, 3, 2},
        {"the input ends inside a literal", {4, 'a', 'b'}, Past::Drop, 1, false, false, 5, {'a', 'b'}, End::InputCut, 3,
         2},
        {"the input ends before a repeat's item", {0, 'a', 0xFF}, Past::Drop, 1, false, false, 5, {'a'}, End::InputCut,
         3, 1},
        {"a short row: the input ends between packets", {1, 'a', 'b'}, Past::Drop, 1, false, false, 4, {'a', 'b'},
         End::InputEnd, 3, 2},
        {"no input", {}, Past::Drop, 1, false, false, 4, {}, End::InputEnd, 0, 0},
        {"no output reads nothing", {0, 'a'}, Past::Drop, 1, false, false, 0, {}, End::Full, 0, 0},
        {"two-byte items: literal and repeat", {1, 1, 2, 3, 4, 0xFE, 5, 6}, Past::Drop, 2, false, false, 10,
         {1, 2, 3, 4, 5, 6, 5, 6, 5, 6}, End::Full, 8, 10},
        {"two-byte repeat ending inside an item", {0xFE, 5, 6}, Past::Drop, 2, false, false, 5, {5, 6, 5, 6, 5},
         End::Full, 3, 6},
        {"two-byte item half there", {0xFF, 7}, Past::Drop, 2, false, false, 4, {}, End::InputCut, 2, 0},
        {"two-byte literal cut inside an item", {1, 1, 2, 3}, Past::Drop, 2, false, false, 4, {1, 2, 3}, End::InputCut,
         4, 3},
        {"two-byte 128 repeats 129 items", {0x80, 8, 9}, Past::Drop, 2, true, false, 258,
         [] { Bytes v; for (int i = 0; i < 129; ++i) v.insert(v.end(), {8, 9}); return v; }(), End::Full, 3, 258},
        {"read all: on past a full output, counting", {1, 'a', 'b', 0xFE, 'c', 0, 'd'}, Past::Drop, 1, false, true, 2,
         {'a', 'b'}, End::InputEnd, 7, 6},
        {"read all: a cut packet still ends in InputCut", {0, 'a', 5, 'b'}, Past::Drop, 1, false, true, 1, {'a'},
         End::InputCut, 4, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The policy (AtEnd) decides what happens to a packet that passes the room. Unit is the
        // item size in bytes, Repeat128 makes code 128 a repeat of 129 items, and ReadAll goes on
        // through the input after the output is full.
        KXPackBits d(c.AtEnd, c.Unit, c.Repeat128, c.ReadAll);
        Bytes out(c.Room + 4, 0xEE);  // four guard bytes past the room
        EXPECT_EQ(d.unpack(c.In.data(), c.In.size(), out.data(), c.Room), c.Why);
        EXPECT_EQ(d.read(), c.Read);
        // In "two-byte repeat ending inside an item", 0xFE means 3 items of 2 bytes = 6. With room
        // 5 the call writes 5 bytes and still counts 6 unpacked.
        EXPECT_EQ(d.unpacked(), c.Unpacked);
        ASSERT_EQ(d.written(), c.Out.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + d.written()), c.Out);
        // The guard bytes prove that no policy (drop, refuse or carry) ever writes past the room
        // it was given.
        for (size_t i = c.Room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i << " past the room";
    }
}

// A stream with every kind of packet, two-byte items when unit is 2.
Bytes mixedStream(uint32_t unit) {
    Bytes s;
    uint8_t v = 1;
    // The codes give a literal of 3, a repeat of 6, a 128, a literal of 1, a repeat of 128, a
    // literal of 128, a repeat of 2 and a literal of 6. Each data byte takes the next value of v,
    // so a misplaced byte shows in the output.
    for (uint8_t code : {0x02, 0xFB, 0x80, 0x00, 0x81, 0x7F, 0xFF, 0x05}) {
        s.push_back(code);
        // A code below 128 is a literal of code + 1 items. 128 carries no data here, and any other
        // code is a repeat that carries one item.
        const size_t items = code < 128 ? code + 1u : code == 128 ? 0 : 1;
        for (size_t i = 0; i < items * unit; ++i) s.push_back(v++);
    }
    return s;
}

// What one Drop call with room for all gives: the reference.
Bytes oneCall(const Bytes& in, uint32_t unit) {
    // The stream unpacks to 3 + 6 + 1 + 128 + 128 + 2 + 6 = 274 items, at most 548 bytes with
    // two-byte items. That fits in 4096 bytes, so the output never fills and the call must end at
    // the input's end.
    KXPackBits d(Past::Drop, unit);
    Bytes out(4096);
    EXPECT_EQ(d.unpack(in.data(), in.size(), out.data(), out.size()), End::InputEnd);
    out.resize(d.written());
    return out;
}

TEST(PackBits, CarriedPacketsGoOnAcrossInputAndOutputPieces) {
    for (uint32_t unit : {1u, 2u}) {
        const Bytes in = mixedStream(unit), want = oneCall(in, unit);
        for (size_t inPiece = 1; inPiece <= 9; ++inPiece) {
            // The last output size is the whole result, so one case writes everything in a single
            // piece while the input still comes in small pieces.
            for (size_t outPiece : {size_t(1), size_t(3), size_t(7), size_t(64), want.size()}) {
                SCOPED_TRACE(testing::Message() << "unit " << unit << ", input by " << inPiece << ", output by " << outPiece);
                KXPackBits d(Past::Carry, unit);
                Bytes got(want.size(), 0xEE);
                size_t at = 0, done = 0;
                int calls = 0;
                // The cap on calls stops the loop if a call consumes and writes nothing, instead
                // of letting the test hang.
                while (done < want.size() && ++calls < 100000) {
                    // Each piece is clipped to the input and output that remain, so the final
                    // calls get shorter slices.
                    const size_t n = std::min(inPiece, in.size() - at), room = std::min(outPiece, want.size() - done);
                    const End e = d.unpack(in.data() + at, n, got.data() + done, room);
                    ASSERT_LE(d.read(), n);
                    ASSERT_LE(d.written(), room);
                    // The positions advance only by what the decoder reports, so carried state
                    // must pick up exactly where the last call stopped.
                    at += d.read(), done += d.written();
                    if (e != End::Full) {
                        // A carrying decoder may leave input unread only when its output is full.
                        // Any other end must have consumed the whole piece.
                        ASSERT_EQ(d.read(), n) << "input left unread";
                    }
                }
                EXPECT_EQ(got, want);
                // The input must be consumed to its last byte, the final packet included.
                EXPECT_EQ(at, in.size());
            }
        }
    }
}

TEST(PackBits, ACutPacketGoesOnInTheNextCallWithinItsOutput) {
    // Dropping: what passes the next call's output is read and dropped.
    const Bytes in = {4, 'a', 'b', 'c', 'd', 'e', 0, 'z'};
    KXPackBits d;
    Bytes out(5, 0xEE);
    // The 3 bytes hold the code for a literal of 5 and only 'a' and 'b', so the call writes two
    // bytes and reports InputCut.
    ASSERT_EQ(d.unpack(in.data(), 3, out.data(), 5), End::InputCut);
    EXPECT_EQ(d.unpack(in.data() + 3, 5, out.data() + 2, 1), End::Full);
    // In the second call the literal's 'c' fills the room of 1, 'd' and 'e' are read and dropped,
    // and the packet {0, 'z'} stays unread: 3 bytes in all.
    EXPECT_EQ(d.read(), 3u);
    EXPECT_EQ(d.written(), 1u);
    EXPECT_EQ(out, (Bytes{'a', 'b', 'c', 0xEE, 0xEE}));
    // Refusing: the packet was taken whole, so the rest of it is written.
    KXPackBits r(Past::Refuse);
    ASSERT_EQ(r.unpack(in.data(), 3, out.data(), 5), End::InputCut);
    // This time the room is 3, so 'c', 'd' and 'e' fit behind "ab" and fill the five bytes.
    EXPECT_EQ(r.unpack(in.data() + 3, 5, out.data() + 2, 3), End::Full);
    EXPECT_EQ(r.read(), 3u);
    EXPECT_EQ(out, (Bytes{'a', 'b', 'c', 'd', 'e'}));
}

TEST(PackBits, OneDecoderServesRowAfterRow) {
    // A two-byte repeat cut inside an item at one row's end leaves nothing
    // behind for the next row's packets.
    const Bytes in = {0xFE, 5, 6, 0xFF, 7, 8};
    KXPackBits d(Past::Drop, 2);
    Bytes row(5);
    // 0xFE is a repeat of 3 two-byte items, 6 bytes. With room 5 it writes 5, 6, 5, 6, 5 and reads
    // 3 bytes, dropping the rest of the last item.
    ASSERT_EQ(d.unpack(in.data(), in.size(), row.data(), 5), End::Full);
    EXPECT_EQ(row, (Bytes{5, 6, 5, 6, 5}));
    row.resize(4);
    // The next row starts right after the repeat's 3 bytes. 0xFF is 2 items of (7, 8), which
    // exactly fills a room of 4 without any leftover half item.
    ASSERT_EQ(d.unpack(in.data() + d.read(), in.size() - d.read(), row.data(), 4), End::Full);
    EXPECT_EQ(row, (Bytes{7, 8, 7, 8}));
}

TEST(PackBits, FinishReadsWhatTheWaitingPacketOwes) {
    // A literal of 6 into an output of 3: the rest is read, not written,
    // and the next packet starts after it, also when its bytes come later.
    const Bytes in = {5, 'a', 'b', 'c', 'd', 'e', 'f', 0, 'z'};
    KXPackBits d(Past::Carry);
    Bytes out(3);
    // The literal 5 stands for 6 bytes. With room 3 the call reads the code and "abc" (4 bytes)
    // and keeps "def" owed.
    ASSERT_EQ(d.unpack(in.data(), in.size(), out.data(), 3), End::Full);
    EXPECT_EQ(out, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(d.read(), 4u);
    // One byte gives 'd' but 'e' and 'f' are still owed, hence InputCut.
    EXPECT_EQ(d.finish(in.data() + 4, 1), End::InputCut);
    // With 4 bytes offered, finish takes only 'e' and 'f' and stops before the next packet, which
    // is why read() is 2.
    EXPECT_EQ(d.finish(in.data() + 5, 4), End::Full);
    EXPECT_EQ(d.read(), 2u);
    EXPECT_EQ(d.written(), 0u);
    uint8_t next = 0;
    EXPECT_EQ(d.unpack(in.data() + 7, 2, &next, 1), End::Full);
    EXPECT_EQ(next, 'z');
    // A repeat whose item has not come yet: finish reads the item.
    const Bytes run = {0xF0, 'r'};
    KXPackBits e(Past::Carry);
    // 0xF0 is a repeat of 256 - 240 + 1 = 17, but only its code is present, so the call reads 1
    // byte and has nothing to write.
    EXPECT_EQ(e.unpack(run.data(), 1, out.data(), 3), End::InputCut);
    EXPECT_EQ(e.finish(run.data() + 1, 1), End::Full);
    EXPECT_EQ(e.read(), 1u);
    // unpacked() counts the 17 bytes the repeat stands for, although finish wrote none of them.
    EXPECT_EQ(e.unpacked(), 17u);
}

}  // namespace
