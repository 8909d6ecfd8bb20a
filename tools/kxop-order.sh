#!/usr/bin/env bash
# kxop-order.sh <kxop> <order file>: writes the order in which a release
# link of kxop lays out the functions and data that its start and a small
# conversion touch (see tools/CMakeLists.txt): the functions in the order
# they first run, then the data in the order it is first read or written.
# The build runs it on a first link of the very objects kxop is linked
# from, so every name it writes is one that link has.
# It runs that kxop under valgrind (lackey) on a 64 x 64 PPM copied, a BMP
# read, a file no reader knows (every reader is built and asked), a PPM
# saved as BMP and no arguments, and reads the symbols with nm. Whatever
# fails here leaves the file empty, and kxop is linked in the linker's own
# order: the layout only makes a start faster.
set -euo pipefail
kxop="${1:?usage: tools/kxop-order.sh <kxop> <order file>}"
order="${2:?usage: tools/kxop-order.sh <kxop> <order file>}"
: > "$order"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind > /dev/null && command -v python3 > /dev/null || exit 0

# The pictures: made here, so that no fixture's content steers the order.
python3 - "$work" << 'PY' || exit 0
import struct, sys
w = sys.argv[1]
pixels = bytes((x * 4 + y) & 255 for y in range(64) for x in range(64 * 3))
open(w + "/in.ppm", "wb").write(b"P6\n64 64\n255\n" + pixels)
row = 64 * 3
bmp = b"".join(pixels[y * row:(y + 1) * row] for y in reversed(range(64)))
head = b"BM" + struct.pack("<IHHI", 54 + len(bmp), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, 64, 64, 1, 24, 0, len(bmp), 2835, 2835, 0, 0)
open(w + "/in.bmp", "wb").write(head + info + bmp)
open(w + "/unknown.bin", "wb").write(bytes((i * 7 + 3) & 255 for i in range(3000)))
PY

runs=("- $work/in.ppm $work/out.ppm" "- $work/in.bmp $work/out.ppm" "- $work/unknown.bin $work/out.ppm"
      "- $work/in.ppm $work/out.bmp" "")
i=0
for args in "${runs[@]}"; do
  i=$((i + 1))
  # shellcheck disable=SC2086  # the arguments split at blanks
  valgrind --tool=lackey --vex-guest-chase=no --trace-superblocks=yes --log-file="$work/code.$i" "$kxop" $args \
    > /dev/null 2>&1 || true
  # shellcheck disable=SC2086
  valgrind --tool=lackey --trace-mem=yes --log-file="$work/data.$i" "$kxop" $args > /dev/null 2>&1 || true
done

nm -n -S --defined-only "$kxop" > "$work/symbols" || exit 0
nm -D --defined-only "$kxop" > "$work/shared" || exit 0
python3 - "$work" "$i" > "$work/order" << 'PY' || exit 0
import bisect, sys
work, runs = sys.argv[1], int(sys.argv[2])
# The C library's variables that kxop's code names (stdout, environ) are
# copied into it at the start, and the linker places them, not the order.
shared = {line.split()[-1].split("@")[0] for line in open(work + "/shared") if line.strip()}
code, data = [], []
for line in open(work + "/symbols"):
    p = line.split()
    if len(p) == 4 and p[2] in "tTwW":
        code.append((int(p[0], 16), p[3]))
    elif len(p) == 4 and p[2] in "rRdDbBvV" and "@" not in p[3] and p[3] not in shared:
        data.append((int(p[0], 16), int(p[1], 16), p[3]))
code_at = [a for a, _ in code]
data_at = [a for a, _, _ in data]
# Addresses above the program's own image belong to the shared libraries.
top = max(a for a, _, _ in data) + 0x100000
out, seen = [], set()
def take(name):
    if name not in seen:
        seen.add(name)
        out.append(name)
for r in range(1, runs + 1):
    for line in open("%s/code.%d" % (work, r)):
        if line.startswith("SB "):
            a = int(line[3:], 16)
            i = bisect.bisect_right(code_at, a) - 1
            if a < top and i >= 0:
                take(code[i][1])
for r in range(1, runs + 1):
    for line in open("%s/data.%d" % (work, r)):
        p = line.split()
        if len(p) != 2 or p[0] not in ("L", "S", "M"):
            continue
        a = int(p[1].split(",")[0], 16)
        i = bisect.bisect_right(data_at, a) - 1
        if a < top and i >= 0 and a < data[i][0] + max(data[i][1], 1):
            take(data[i][2])
print("\n".join(out))
PY
mv "$work/order" "$order"
