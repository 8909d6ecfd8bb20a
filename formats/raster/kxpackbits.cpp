// kxpackbits: the PackBits decoder (see kxpackbits.h).
#include "formats/raster/kxpackbits.h"

#include <algorithm>
#include <cstring>

namespace {

// Packets of a few bytes are common in small pictures and busy rows: they
// are written by hand rather than through a library call.
inline void copy(uint8_t* out, const uint8_t* in, size_t n) {
    if (n > 8) {
        memcpy(out, in, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

// n bytes of a repeat's item; phase is the item byte the first of them is.
inline void fill(uint8_t* out, size_t n, const uint8_t* item, uint32_t unit, uint32_t& phase) {
    if (unit == 1) {
        if (n > 8) {
            memset(out, item[0], n);
            return;
        }
        for (size_t i = 0; i < n; ++i) out[i] = item[0];
        return;
    }
    for (size_t i = 0; i < n; ++i, phase ^= 1) out[i] = item[phase];
}

}  // namespace

// The settings and the packet under way are held in locals while the call
// runs: the output may be anywhere, so the fields would be read again
// after every byte written.
KXPackBits::End KXPackBits::unpack(const uint8_t* in, size_t size, uint8_t* out, size_t room) {
    const uint32_t unit = Unit;
    const bool repeat128 = Repeat128, readAll = ReadAll;
    const Past past = AtEnd;
    size_t take = Take, put = Put, total = Total;
    uint32_t need = Need, phase = Phase;
    uint8_t item[2] = {Item[0], Item[1]};
    uint64_t unpacked = Unpacked;
    size_t r = 0, w = 0;
    // Only a carried packet writes past the output of the call that read it.
    if (past != Past::Carry && put > room) put = room;
    End end;
    bool more = true;
    while (more) {
        // The packet under way: cut by the input's end or (Carry) the output's.
        if (need) {
            while (need && r < size) item[unit - need--] = in[r++];
            if (need) {
                end = End::InputCut;
                break;
            }
            unpacked += total;
        }
        if (take) {
            size_t k = std::min({put, size - r, room - w});
            if (k) memcpy(out + w, in + r, k);
            w += k, r += k, put -= k, take -= k, unpacked += k;
            if (!put) {
                k = std::min(take, size - r);  // read and dropped
                r += k, take -= k, unpacked += k;
            }
            if (take) {
                end = put && w == room ? End::Full : End::InputCut;
                break;
            }
        } else if (put) {
            const size_t k = std::min(put, room - w);
            if (k) fill(out + w, k, item, unit, phase);
            w += k, put -= k;
            if (put) {
                end = End::Full;
                break;
            }
        }
        // Packet after packet; one that is all there and has room is
        // written at once, any other waits above.
        for (;;) {
            if (w == room && !readAll) {
                end = End::Full, more = false;
                break;
            }
            if (r == size) {
                end = End::InputEnd, more = false;
                break;
            }
            const uint32_t c = in[r];
            if (c == 128 && !repeat128) {
                ++r;
                continue;
            }
            const size_t bytes = (size_t)(c < 128 ? c + 1 : 257 - c) * unit;
            if (past == Past::Refuse && bytes > room - w) {
                end = End::Overrun, more = false;
                break;
            }
            ++r;
            if (c < 128) {
                if (bytes <= size - r && bytes <= room - w) {
                    copy(out + w, in + r, bytes);
                    r += bytes, w += bytes, unpacked += bytes;
                    continue;
                }
                take = bytes;
            } else {
                phase = 0;
                if (unit <= size - r && bytes <= room - w) {
                    item[0] = in[r];
                    if (unit == 2) item[1] = in[r + 1];
                    fill(out + w, bytes, item, unit, phase);
                    r += unit, w += bytes, unpacked += bytes;
                    continue;
                }
                need = unit, total = bytes;
            }
            put = past == Past::Carry ? bytes : std::min(bytes, room - w);
            break;
        }
    }
    Take = take, Put = put, Total = total, Need = need, Phase = phase;
    Item[0] = item[0], Item[1] = item[1];
    Unpacked = unpacked;
    Read = r, Written = w;
    return end;
}

KXPackBits::End KXPackBits::finish(const uint8_t* in, size_t size) {
    Put = 0;
    return unpack(in, size, nullptr, 0);
}
