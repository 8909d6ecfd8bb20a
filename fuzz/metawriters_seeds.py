#!/usr/bin/env python3
"""Writes seeds for the metawriters fuzz target in its input form (the
header comment of fuzz_metawriters.cpp describes it).

usage: metawriters_seeds.py <output folder> [file ...]

Hand-made blocks are always written: EXIF in both byte orders (bare and
with its "Exif" 00 00), bare and Photoshop-wrapped IPTC, XMP packets with
the texts as elements and as attributes, and long, UTF-8 and Latin-1 texts.
Each file named (a JPEG, or a raw metadata block file) gives three seeds
of its EXIF, IPTC and XMP blocks: the texts kept as the blocks give them
(-keep), new texts (-edit), and new texts with the record's orientation
set (-oriented). A JPEG's blocks are taken from its markers
before the image data: APP1 "Exif" 00 (the whole payload), APP1 with the
XMP identifier (the packet after it) and APP13 "Photoshop 3.0" 00 (the
whole payload, other resources and all). A raw block file is one block,
told by its first bytes.
"""
import os
import struct
import sys

KEEP, NONE, EMPTY, NEW = 0, 1, 2, 3
ORIENT = 2
XMP_ID = b"http://ns.adobe.com/xap/1.0/\0"


def seed(switches=0, orientation=0, modes=((KEEP, 0),) * 4, exif=b"", iptc=b"", xmp0=b"", xmp1=b"",
         texts=(b"",) * 4):
    """One input: the header, then each section with its 16-bit length."""
    out = bytearray([switches, orientation])
    out += bytes(mode | n << 2 for mode, n in modes)
    for section in (exif, iptc, xmp0, xmp1, *texts):
        assert len(section) < 0x10000
        out += struct.pack(">H", len(section)) + section
    return bytes(out)


# ---- TIFF-structured EXIF data

ASCII, SHORT, LONG, RATIONAL, BYTE, UNDEFINED = 2, 3, 4, 5, 1, 7


def ifd(entries, start, order, nxt=0):
    """A directory at offset start with its values behind it (even offsets).
    entries: (tag, type, count, value bytes in the block's order)."""
    entries = sorted(entries)
    data_at = start + 2 + 12 * len(entries) + 4
    head = bytearray(struct.pack(order + "H", len(entries)))
    data = bytearray()
    for tag, kind, count, value in entries:
        head += struct.pack(order + "HHI", tag, kind, count)
        if len(value) <= 4:
            head += value.ljust(4, b"\0")
        else:
            head += struct.pack(order + "I", data_at + len(data))
            data += value
            if len(data) % 2:
                data += b"\0"
    head += struct.pack(order + "I", nxt)
    return bytes(head + data)


def ascii_entry(tag, text):
    return (tag, ASCII, len(text) + 1, text + b"\0")


def xp_entry(tag, text):
    """The Windows tags: UTF-16LE with a closing zero, as bytes."""
    value = text.encode("utf-16-le") + b"\0\0"
    return (tag, BYTE, len(value), value)


def tiff(order, main, exif_entries, gps_entries):
    """"II*" 00 or "MM" 00 "*" and three directories: the main one pointing
    at the EXIF and GPS ones."""
    o = "<" if order == b"II" else ">"
    # The pointers' values sit in their entries: the size is known first.
    first_size = len(ifd(main + [(34665, LONG, 1, b"\0" * 4), (34853, LONG, 1, b"\0" * 4)], 8, o))
    exif_at = 8 + first_size
    exif_dir = ifd(exif_entries, exif_at, o)
    gps_at = exif_at + len(exif_dir)
    gps_dir = ifd(gps_entries, gps_at, o)
    first = ifd(main + [(34665, LONG, 1, struct.pack(o + "I", exif_at)),
                        (34853, LONG, 1, struct.pack(o + "I", gps_at))], 8, o)
    assert len(first) == first_size
    header = order + struct.pack(o + "HI", 42, 8)
    return header + first + exif_dir + gps_dir


def rationals(o, *pairs):
    return b"".join(struct.pack(o + "II", n, d) for n, d in pairs)


def hand_exif(order):
    o = "<" if order == b"II" else ">"
    main = [ascii_entry(270, b"Hand description"), ascii_entry(315, b"Hand artist"),
            (33432, ASCII, 30, b"Hand copyright\0Hand editor\0\0\0\0"), ascii_entry(269, b"Hand document"),
            ascii_entry(271, b"Kaxon5"), ascii_entry(272, b"KX-Hand"), (274, SHORT, 1, struct.pack(o + "H", 6)),
            xp_entry(40091, "Hand xptitle"), xp_entry(40093, "Hand xpauthor \u00e9"),
            xp_entry(40092, "Hand xpcomment")]
    if order == b"II":
        comment = b"UNICODE\0" + "Hand comment \u00fc".encode("utf-16-le")
    else:
        comment = b"ASCII\0\0\0" + b"Hand comment"
    exif_entries = [ascii_entry(36867, b"2024:05:06 07:08:09"), (37510, UNDEFINED, len(comment), comment),
                    (36864, UNDEFINED, 4, b"0232")]
    gps_entries = [ascii_entry(1, b"N"), (2, RATIONAL, 3, rationals(o, (48, 1), (8, 1), (5437, 100))),
                   ascii_entry(3, b"E"), (4, RATIONAL, 3, rationals(o, (11, 1), (34, 1), (1200, 100))),
                   (5, BYTE, 1, b"\0"), (6, RATIONAL, 1, rationals(o, (5200, 10))),
                   ascii_entry(29, b"2024:05:06")]
    return tiff(order, main, exif_entries, gps_entries)


# ---- IPTC records and Photoshop resources

def dataset(record, tag, value):
    return bytes([0x1C, record, tag]) + struct.pack(">H", len(value)) + value


def hand_iptc():
    return (dataset(1, 90, b"\x1b%G") + dataset(2, 0, b"\0\x04") + dataset(2, 5, b"Hand object") +
            dataset(2, 25, b"sky") + dataset(2, 25, b"sea") + dataset(2, 80, b"Hand byline") +
            dataset(2, 116, b"Hand notice") + dataset(2, 120, "Hand caption \u00e9".encode()) +
            dataset(2, 122, b"Hand writer"))


def resource(rid, data, name=b""):
    pascal = bytes([len(name)]) + name
    if len(pascal) % 2:
        pascal += b"\0"
    padded = data + (b"\0" if len(data) % 2 else b"")
    return b"8BIM" + struct.pack(">H", rid) + pascal + struct.pack(">I", len(data)) + padded


def photoshop(records):
    """Records among other resources, as a program other than ours writes them."""
    resolution = struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1)
    return (b"Photoshop 3.0\0" + resource(0x03ED, resolution) + resource(0x0404, records, b"IPTC") +
            resource(0x040C, b"\1\2\3"))


# ---- XMP packets

def xmp(body, namespaces=' xmlns:dc="http://purl.org/dc/elements/1.1/"', attributes=""):
    return ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            f'<rdf:Description rdf:about=""{namespaces}{attributes}>{body}</rdf:Description>'
            '</rdf:RDF></x:xmpmeta>\n<?xpacket end="w"?>').encode()


XMP_ELEMENTS = xmp('<dc:description><rdf:Alt><rdf:li xml:lang="x-default">Hand xmp description</rdf:li></rdf:Alt>'
                   '</dc:description><dc:creator><rdf:Seq><rdf:li>Hand xmp creator</rdf:li></rdf:Seq></dc:creator>'
                   '<dc:rights><rdf:Alt><rdf:li xml:lang="x-default">Hand xmp rights</rdf:li></rdf:Alt></dc:rights>'
                   '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Hand xmp title</rdf:li></rdf:Alt></dc:title>'
                   '<dc:subject><rdf:Bag><rdf:li>sky</rdf:li></rdf:Bag></dc:subject>')
XMP_ATTRIBUTES = xmp("", ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"',
                     ' dc:format="image/jpeg" dc:title="Hand attribute title" tiff:Orientation="6"')
XMP_NO_DC = xmp("", ' xmlns:xmp="http://ns.adobe.com/xap/1.0/"', ' xmp:CreatorTool="Kaxon5"')

# ---- texts

ASCII_TEXT = b"New caption"
UTF8_TEXT = "Zo\u00eb \u00c5ngstr\u00f6m \u2013 \u5199\u771f".encode()
LATIN1_TEXT = b"Caf\xe9 cr\xe8me"
EDITS = dict(modes=((NEW, 0), (NEW, 0), (EMPTY, 0), (NONE, 0)), texts=(ASCII_TEXT, UTF8_TEXT, b"", b""))


def hand_made():
    exif_ii = hand_exif(b"II")
    exif_mm = b"Exif\0\0" + hand_exif(b"MM")
    records = hand_iptc()
    return {
        "hand-ii-bare-edit": seed(exif=exif_ii, iptc=records, xmp0=XMP_ELEMENTS, **EDITS),
        "hand-mm-wrapped-keep": seed(ORIENT, 3, exif=exif_mm, iptc=photoshop(records), xmp1=XMP_ATTRIBUTES),
        "hand-mm-wrapped-edit": seed(exif=exif_mm, iptc=photoshop(records), xmp1=XMP_ATTRIBUTES, **EDITS),
        "hand-long-texts": seed(exif=exif_ii, iptc=records, xmp0=XMP_ELEMENTS,
                                modes=((NEW, 63), (NEW, 31), (NEW, 10), (NEW, 0)),
                                texts=(b"long caption text ", UTF8_TEXT, b"(c) ", b"Short name")),
        "hand-no-blocks": seed(ORIENT, 6, modes=((NEW, 0), (NEW, 0), (EMPTY, 0), (NEW, 0)),
                               texts=(ASCII_TEXT, UTF8_TEXT, b"", LATIN1_TEXT)),
        "hand-latin1-cleared": seed(exif=exif_mm, xmp0=XMP_NO_DC, modes=((NEW, 0), (EMPTY, 0), (NONE, 0), (EMPTY, 0)),
                                    texts=(LATIN1_TEXT, b"", b"", b"")),
    }


# ---- blocks of files

def jpeg_blocks(data):
    exif = iptc = xmp0 = b""
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker in (0xD9, 0xDA):
            break
        if marker == 0x01 or 0xD0 <= marker <= 0xD7 or marker == 0xFF:
            at += 1 if marker == 0xFF else 2
            continue
        length = data[at + 2] << 8 | data[at + 3]
        payload = data[at + 4:at + 2 + length]
        if marker == 0xE1 and payload.startswith(b"Exif\0") and not exif:
            exif = payload
        elif marker == 0xE1 and payload.startswith(XMP_ID) and not xmp0:
            xmp0 = payload[len(XMP_ID):]
        elif marker == 0xED and payload.startswith(b"Photoshop 3.0\0") and not iptc:
            iptc = payload
        at += 2 + length
    return dict(exif=exif, iptc=iptc, xmp0=xmp0)


def raw_block(data):
    if data.startswith((b"Exif", b"II*\0", b"MM\0*")):
        return dict(exif=data)
    if data.startswith(b"Photoshop 3.0") or data[:1] == b"\x1c":
        return dict(iptc=data)
    return dict(xmp0=data)


def file_seeds(path):
    with open(path, "rb") as f:
        data = f.read()
    blocks = jpeg_blocks(data) if data.startswith(b"\xff\xd8") else raw_block(data)
    stem = os.path.splitext(os.path.basename(path))[0]
    return {
        stem + "-keep": seed(**blocks),
        stem + "-edit": seed(**blocks, **EDITS),
        stem + "-oriented": seed(ORIENT, 8, **blocks, **EDITS),
    }


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = hand_made()
    for path in sys.argv[2:]:
        seeds.update(file_seeds(path))
    for name, data in seeds.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
