// kxpackbits: the one PackBits (ByteRun1) decoder of the format modules:
// Photoshop channels, QuickDraw pixel-map rows, MacPaint, Degas, the IFF
// bodies and TIFF PackBits strips. A count byte n below 128 copies the next
// n + 1 items, one above 128 repeats the next item 257 - n times, and 128
// does nothing (QuickDraw repeats 129 times). The count is always a byte;
// an item is a byte, or two for QuickDraw's 16-bit pixels. Where the data
// and their bounds disagree, each format keeps its own rule through the
// settings and its reading of how a call ended: a packet that passes the
// output's end is dropped, carried into the next call (a run that crosses
// rows) or refused; input that ends inside a packet leaves it waiting for
// more.
#pragma once

#include <cstddef>
#include <cstdint>

class KXPackBits {
public:
    // What becomes of a packet that passes the output's end.
    enum class Past : uint8_t {
        Drop,    // what does not fit is dropped; the packet's bytes are still read
        Carry,   // the rest waits and goes to the next call's output
        Refuse,  // the packet is left unread and the call ends in Overrun
    };
    // Why a call ended.
    enum class End : uint8_t {
        Full,      // the output is full (Carry: a packet may still wait)
        InputEnd,  // the input ended between two packets
        InputCut,  // the input ended inside a packet, which waits for more
        Overrun,   // Refuse: the next packet does not fit the output
    };

    // unit: bytes of an item (1 or 2); repeat128: 128 repeats the next item
    // 129 times; readAll (with Drop): reads on to the input's end when the
    // output is full, so that unpacked() counts what the whole input gives.
    explicit KXPackBits(Past past = Past::Drop, uint32_t unit = 1, bool repeat128 = false, bool readAll = false)
        : AtEnd(past), Unit(unit == 2 ? 2 : 1), Repeat128(repeat128), ReadAll(readAll) {}

    // Unpacks from in (size bytes) into out (room bytes), going on with a
    // packet that waits from the last call.
    End unpack(const uint8_t* in, size_t size, uint8_t* out, size_t room);
    // Reads what a waiting packet still owes of the input and writes
    // nothing more: Full once it is read, InputCut while input is missing.
    End finish(const uint8_t* in, size_t size);

    size_t read() const { return Read; }        // input bytes the last call used
    size_t written() const { return Written; }  // output bytes it wrote
    // The bytes the packets read so far give, with those dropped: a
    // literal's bytes that were there, a repeat's once its item was read.
    uint64_t unpacked() const { return Unpacked; }

private:
    Past AtEnd;
    uint32_t Unit;
    bool Repeat128, ReadAll;
    size_t Read = 0, Written = 0;
    uint64_t Unpacked = 0;
    // The packet under way.
    size_t Take = 0;     // literal bytes still to read
    size_t Put = 0;      // bytes it still writes (a literal's are the first of Take)
    size_t Total = 0;    // a repeat's bytes, counted once its item is read
    uint32_t Need = 0;   // item bytes a repeat still reads
    uint32_t Phase = 0;  // the item byte a repeat writes next
    uint8_t Item[2] = {};
};
