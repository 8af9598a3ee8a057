#!/usr/bin/env python3
"""Writes a fixed set of damaged, lying and awkward pictures for the robustness tests.

Usage: make_hostile.py OUTDIR
       make_hostile.py --bounds ZARVEX_BITMAP DIR... [-- OPTION...]

The second form writes nothing: it runs ZARVEX_BITMAP on every file of each DIR (the files of
its manifest.tsv when it has one, else every file in it), one at a time, and checks the promise
that any file converts or is refused within 5 s and 2 GB of peak memory. It prints the ten
slowest and the ten largest runs and every run beyond a bound, and exits with 1 when there is
one. OPTIONs after "--" go to every run (the default size is 160x120; "-s original" keeps each
picture's own). Needs /usr/bin/time.

Every run with the same Pillow writes the same bytes: the valid pictures are drawn from seeded
generators and the damaged ones are cut or flipped at seeded places. Next to the files goes
manifest.tsv, one line a file:

    CLASS <tab> EXPECT <tab> FILE NAME

EXPECT says what reading the file must end in:
    decode  - a good picture; it converts
    refuse  - "File not found or invalid format"
    either  - damaged in a way a decoder may survive; it must convert or be refused, nothing else
"""

import gzip
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    from PIL import Image
except ImportError:
    # Started with a python3 that lacks Pillow (one first on the PATH, say): run again with the
    # Python that tools/pillow-python.sh finds, or stop with what it says is missing.
    here = os.path.dirname(os.path.abspath(__file__))
    found = subprocess.run(["sh", os.path.join(here, "..", "..", "tools", "pillow-python.sh")],
                           stdout=subprocess.PIPE, text=True)
    python = found.stdout.strip()
    if found.returncode != 0 or os.path.realpath(python) == os.path.realpath(sys.executable):
        sys.exit(f"make_hostile.py needs Pillow, which {sys.executable} cannot import")
    os.execv(python, [python, os.path.abspath(__file__)] + sys.argv[1:])

SEED = 20240611


# ---------------------------------------------------------------------------------------------
# Small valid pictures, drawn deterministically.

def picture(width, height, seed, mode="RGB"):
    rng = random.Random(seed)
    img = Image.new("RGB", (width, height))
    px = img.load()
    for y in range(height):
        for x in range(width):
            # Smooth ramps plus a little noise: compresses like a photo, not like a flat fill.
            px[x, y] = ((x * 255 // max(1, width - 1)) ^ rng.randrange(16),
                        (y * 255 // max(1, height - 1)) ^ rng.randrange(16),
                        (x + y) * 7 % 256)
    if mode != "RGB":
        img = img.convert(mode)
    return img


def encoded(img, fmt, **kw):
    out = io.BytesIO()
    img.save(out, fmt, **kw)
    return out.getvalue()


# ---------------------------------------------------------------------------------------------
# Byte builders for the lies.

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


PNG_SIG = b"\x89PNG\r\n\x1a\n"


def png_ihdr(width, height, depth=8, colour=2):
    return png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))


def png_claiming(width, height, idat=b""):
    return PNG_SIG + png_ihdr(width, height) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


class BitWriter:
    """Deflate's bit order: fields go in least significant bit first, Huffman codes most
    significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def field(self, value, nbits):
        self.acc |= value << self.n
        self.n += nbits
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, value, nbits):
        self.field(int(format(value, "0%db" % nbits)[::-1], 2), nbits)

    def aligned(self):
        return self.n == 0

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
            self.acc, self.n = 0, 0
        return bytes(self.out)


def zeros_deflated(total):
    """A zlib stream that inflates to `total` zero bytes, written straight as one fixed-Huffman
    block: a literal 0, then copies of 258 bytes from distance 1. Eight copies take exactly 13
    bytes, so the middle of the stream is one 13-byte pattern repeated: quick to make for any size,
    and about 1/1000 of what it inflates to."""
    literal0 = (0b00110000, 8)
    copy258 = ((0b11000101, 8), (0, 5))  # length code 285, distance code 0 (distance 1)

    def put_copy(w):
        for value, nbits in copy258:
            w.code(value, nbits)

    w = BitWriter()
    w.field(1, 1)  # last block
    w.field(1, 2)  # fixed Huffman codes
    left = total
    if left:
        w.code(*literal0)
        left -= 1
    if left >= 258:
        put_copy(w)  # 3 + 8 + 13 bits: the stream is now on a byte boundary
        left -= 258
    body = b""
    if w.aligned():
        period = BitWriter()
        for _ in range(8):
            put_copy(period)
        repeats = left // (8 * 258)
        body = period.finish() * repeats
        left -= repeats * 8 * 258
    tail = w if not body else BitWriter()
    while left >= 258:
        put_copy(tail)
        left -= 258
    for _ in range(left):
        tail.code(*literal0)
    tail.code(0, 7)  # end of block
    stream = (w.finish() + body + tail.finish()) if body else w.finish()
    adler = ((total % 65521) << 16) | 1  # Adler-32 of zeros: a = 1, b = total
    return b"\x78\x01" + stream + struct.pack(">I", adler)


def png_bomb(width, height, inflated):
    """RGBA 8-bit, filter byte 0 on every row and all pixels 0: `inflated` bytes of zeros."""
    idat = zeros_deflated(inflated)
    chunks = [idat[i:i + (1 << 20)] for i in range(0, len(idat), 1 << 20)]
    return (PNG_SIG + png_ihdr(width, height, 8, 6) + b"".join(png_chunk(b"IDAT", c) for c in chunks) +
            png_chunk(b"IEND", b""))


def bmp(width, height, bits=8, compression=0, colours_used=0, pixels=b"", palette=None, offset=None,
        file_size=None, info_size=40, planes=1):
    """A BITMAPFILEHEADER + BITMAPINFOHEADER with whatever fields the caller wants to lie about."""
    if palette is None:
        palette = b"".join(struct.pack("<BBBB", n, n, n, 0) for n in range(256)) if bits <= 8 else b""
    header_len = 14 + info_size
    if offset is None:
        offset = header_len + len(palette)
    body = struct.pack("<iiHHIIiiII", width, height, planes, bits, compression, len(pixels), 2835, 2835,
                       colours_used, 0)
    body = struct.pack("<I", info_size) + body + bytes(max(0, info_size - 40))
    data = body + palette + pixels
    if file_size is None:
        file_size = 14 + len(data)
    return b"BM" + struct.pack("<IHHI", file_size, 0, 0, offset) + data


def os2_bmp(width, height, palette_entries, pixels):
    """An OS/2 1.x BMP (12-byte header, 3-byte palette entries) of 8 bits a pixel whose palette
    holds fewer than 256 entries, as files from the wild do."""
    palette = b"".join(struct.pack("<BBB", n, n, n) for n in range(palette_entries))
    header = struct.pack("<IHHHH", 12, width, height, 1, 8)
    offset = 14 + 12 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + pixels


def png_rgb16_transparent(width, height):
    """16-bit RGB with a transparent colour (tRNS), each sample its 8-bit value times 257."""
    rows = b""
    for y in range(height):
        rows += b"\x00" + b"".join(bytes([v, v]) for x in range(width)
                                   for v in ((x * 7) & 0xFF, (y * 11) & 0xFF, (x ^ y) & 0xFF))
    return (PNG_SIG + png_ihdr(width, height, 16, 2) + png_chunk(b"tRNS", bytes(6)) +
            png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def png_claiming_chunk(length):
    """A small valid PNG with a text chunk before its pixels whose length field says `length`
    while the file holds a few kilobytes."""
    rows = b"".join(b"\x00" + bytes(16 * 3) for _ in range(16))
    text = b"Comment\x00" + b"x" * 9000
    lying = struct.pack(">I", length) + b"tEXt" + text + struct.pack(">I", zlib.crc32(b"tEXt" + text))
    return PNG_SIG + png_ihdr(16, 16) + lying + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b"")


def gif_screen(width, height, frame_w=4, frame_h=4):
    """A GIF89a whose logical screen claims width x height, with one small valid frame."""
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0)  # global table of 2 entries
    out += b"\x00\x00\x00\xff\xff\xff"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, frame_w, frame_h, 0)
    # LZW: minimum code size 2, clear, 16 zero pixels as literals, end. Built with a tiny coder.
    out += b"\x02" + gif_lzw_literals([0] * min(frame_w * frame_h, 64), 2) + b"\x3b"
    return out


def gif_lzw_literals(pixels, min_code):
    """LZW data that sends a clear code before every literal, so the code width never grows."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    width = min_code + 1
    bits, nbits, out = 0, 0, bytearray()

    def put(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    for p in pixels:
        put(clear)
        put(p)
    put(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = b""
    for i in range(0, len(out), 255):
        block = bytes(out[i:i + 255])
        blocks += bytes([len(block)]) + block
    return blocks + b"\x00"


def jpeg_sof_patched(jpeg, width, height):
    """The JPEG with its frame header's size fields replaced; everything else untouched."""
    data = bytearray(jpeg)
    i = 2
    while i + 4 <= len(data):
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            struct.pack_into(">HH", data, i + 5, height, width)
            return bytes(data)
        i += 2 + length
    raise ValueError("no frame header")


def jpeg_scans(jpeg):
    """The JPEG split into its head (up to the end of the frame header), one piece for each scan
    (the tables before it, its header and its entropy-coded data) and the end marker."""
    ends = []
    i = 2
    frame_end = None
    while i + 4 <= len(jpeg):
        marker = jpeg[i + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        i += 2 + length
        if marker in (0xC0, 0xC1, 0xC2):
            frame_end = i
        if marker != 0xDA:
            continue
        # Entropy-coded data runs to the next 0xFF that is no stuffed zero and no restart marker.
        while i + 1 < len(jpeg) and not (jpeg[i] == 0xFF and jpeg[i + 1] not in (0x00, 0xFF) and
                                         not 0xD0 <= jpeg[i + 1] <= 0xD7):
            i += 1
        ends.append(i)
    starts = [frame_end] + ends[:-1]
    return jpeg[:frame_end], [jpeg[a:b] for a, b in zip(starts, ends)], jpeg[ends[-1]:]


def jpeg_with_scans(jpeg, total, width=None, height=None):
    """The progressive JPEG with its smallest scan repeated until it has total scans, and its frame
    optionally claiming another size. Each repeat is a scan libjpeg reads in full (it only warns
    that the progression repeats itself)."""
    head, scans, tail = jpeg_scans(jpeg)
    if width is not None:
        head = jpeg_sof_patched(head, width, height)
    tiny = min(scans, key=len)
    return head + b"".join(scans) + tiny * (total - len(scans)) + tail


# ---------------------------------------------------------------------------------------------
# Large JPEGs written marker by marker: a flat picture of any size, any sampling and any scan
# script costs a few bits a block, so a file that claims 16384 x 16384 and carries all its data
# stays small, where an encoder would need the whole picture in memory.

def jpeg_segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_huffman_table(klass, index, symbols_by_length):
    """A DHT segment: symbols_by_length[n] holds the symbols whose codes are n + 1 bits long."""
    counts = bytes(len(symbols_by_length[n]) if n < len(symbols_by_length) else 0 for n in range(16))
    return jpeg_segment(0xC4, bytes([klass << 4 | index]) + counts + bytes(s for group in symbols_by_length for s in group))


class JpegBits:
    """Entropy-coded data: codes go in most significant bit first, 0xFF bytes are stuffed."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, nbits):
        self.acc = (self.acc << nbits) | value
        self.n += nbits
        while self.n >= 8:
            self.n -= 8
            byte = (self.acc >> self.n) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.n) - 1

    def zeros(self, nbits):
        """nbits zero bits, quickly: whole bytes go in at once while the stream is aligned."""
        while nbits and self.n:
            self.put(0, 1)
            nbits -= 1
        self.out += bytes(nbits // 8)
        self.put(0, nbits % 8)

    def finish(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)  # padded with ones
        return bytes(self.out)


def jpeg_eob_run(bits, blocks):
    """An AC-first scan's data for `blocks` empty blocks: end-of-band runs of at most 32767, the
    symbols 0xN0 (a run of 2^N plus N more bits) coded in 4 bits each as jpeg_flat's table has it."""
    while blocks:
        run = min(blocks, 32767)
        n = run.bit_length() - 1
        bits.put(n, 4)
        if n:
            bits.put(run - (1 << n), n)
        blocks -= run


def jpeg_flat(width, height, sampling, scans=None, exif_orientation=None, after_first_segment=b""):
    """A Huffman-coded JPEG of a flat mid-grey picture whose data is all there. sampling holds
    each component's (h, v) factors. Without scans it is baseline, one interleaved scan; with
    scans it is progressive: the DC coefficients of every component in one scan, then one scan
    for each (component, first, last) of AC coefficients, every block empty."""
    ncomp = len(sampling)
    hmax = max(h for h, _ in sampling)
    vmax = max(v for _, v in sampling)
    mcus_x = -(-width // (8 * hmax))
    mcus_y = -(-height // (8 * vmax))
    out = b"\xff\xd8"
    if exif_orientation is not None:
        tiff = b"MM\x00\x2a\x00\x00\x00\x08\x00\x01" + struct.pack(">HHIHH", 0x0112, 3, 1, exif_orientation, 0) + bytes(4)
        out += jpeg_segment(0xE1, b"Exif\x00\x00" + tiff)
    out += after_first_segment
    out += jpeg_segment(0xDB, b"\x00" + bytes([1] * 64))
    frame = struct.pack(">BHHB", 8, height, width, ncomp)
    frame += b"".join(bytes([c + 1, h << 4 | v, 0]) for c, (h, v) in enumerate(sampling))
    out += jpeg_segment(0xC2 if scans else 0xC0, frame)
    out += jpeg_huffman_table(0, 0, [[0]])  # DC: category 0 (no change) in one bit, "0"
    blocks_per_mcu = sum(h * v for h, v in sampling)
    if not scans:
        out += jpeg_huffman_table(1, 0, [[0x00]])  # AC: end of block in one bit, "0"
        out += jpeg_segment(0xDA, bytes([ncomp]) + b"".join(bytes([c + 1, 0]) for c in range(ncomp)) + b"\x00\x3f\x00")
        bits = JpegBits()
        bits.zeros(mcus_x * mcus_y * blocks_per_mcu * 2)
        return out + bits.finish() + b"\xff\xd9"
    out += jpeg_huffman_table(1, 0, [[], [], [], [n << 4 for n in range(15)]])
    out += jpeg_segment(0xDA, bytes([ncomp]) + b"".join(bytes([c + 1, 0]) for c in range(ncomp)) + b"\x00\x00\x00")
    bits = JpegBits()
    bits.zeros(mcus_x * mcus_y * blocks_per_mcu)
    out += bits.finish()
    for comp, first, last in scans:
        h, v = sampling[comp]
        blocks = -(-width * h // (8 * hmax)) * -(-height * v // (8 * vmax))
        out += jpeg_segment(0xDA, bytes([1, comp + 1, 0]) + bytes([first, last, 0]))
        bits = JpegBits()
        jpeg_eob_run(bits, blocks)
        out += bits.finish()
    return out + b"\xff\xd9"


def jpeg_single_coefficient_scans(ncomp, total):
    """A progressive script after the DC scan: total - 1 scans of one AC coefficient each, the
    first component's first, so that every scan is a new part of the picture."""
    return [(n // 63 % ncomp, n % 63 + 1, n % 63 + 1) for n in range(total - 1)]


def jpeg_arithmetic_no_data(width, height):
    """An arithmetic-coded JPEG whose one scan has no data at all: its header, then the end."""
    frame = struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x22\x00\x02\x11\x00\x03\x11\x00"
    return (b"\xff\xd8" + jpeg_segment(0xDB, b"\x00" + bytes([1] * 64)) + jpeg_segment(0xC9, frame) +
            jpeg_segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00") + b"\xff\xd9")


def put_large_jpegs(put, photo):
    """JPEGs at the largest size whose cost lies in their scans, their ending or their turn, and
    progressive files cut between two scans. Each is refused in a few milliseconds before its
    picture is made, or converts with one picture's memory."""
    size = 16384
    # 32 scans, within the count, over a 4-component frame whose data is all there: each scan is
    # a pass over the luma's 4 M blocks, so the scans' work is refused, not their number.
    sampling = [(2, 2), (1, 1), (1, 1), (1, 1)]
    put("scan-bomb", "refuse", "jpeg-4-components-32-scans-16384x16384.jpg",
        jpeg_flat(size, size, sampling, jpeg_single_coefficient_scans(4, 32)))  # 930 KB
    # 200 scans, and one stray byte after a comment where libjpeg looks for the next marker: the
    # count ahead passes over it as libjpeg does.
    put("scan-bomb", "refuse", "jpeg-200-scans-stray-byte-after-comment-16384x16384.jpg",
        jpeg_flat(size, size, sampling, jpeg_single_coefficient_scans(4, 200),
                  after_first_segment=jpeg_segment(0xFE, b"comment") + b"\x00"))
    # An arithmetic-coded frame whose scan has no data at all: libjpeg would decode zeros into a
    # grey picture of the whole size.
    put("truncated", "refuse", "jpeg-arithmetic-no-scan-data-16384x16384.jpg", jpeg_arithmetic_no_data(size, size))
    # Progressive files that end, with their end marker, after a whole scan that is not the last.
    head, scans, tail = jpeg_scans(photo)
    for kept in (1, len(scans) // 2, len(scans) - 1):
        put("truncated", "refuse", "jpeg-progressive-cut-after-%d-of-%d-scans.jpg" % (kept, len(scans)),
            head + b"".join(scans[:kept]) + b"\xff\xd9")
    # Turned a quarter by their EXIF orientation: the rows are turned as they are decoded.
    put("giant-jpeg", "decode", "jpeg-orientation-6-16384x16384.jpg",
        jpeg_flat(size, size, [(2, 2), (1, 1), (1, 1)], exif_orientation=6))
    put("giant-jpeg", "decode", "jpeg-orientation-8-grey-16384x16384.jpg", jpeg_flat(size, size, [(1, 1)], exif_orientation=8))


# ---------------------------------------------------------------------------------------------
# Where each format's headers end: the first byte of the picture data.

def header_end(fmt, data):
    if fmt == "png":
        i = 8
        while i < len(data):
            length = struct.unpack(">I", data[i:i + 4])[0]
            if data[i + 4:i + 8] == b"IDAT":
                return i + 8  # the IDAT chunk's length and type, none of its data
            i += 12 + length
    if fmt == "jpg":
        i = 2
        while i < len(data):
            length = struct.unpack(">H", data[i + 2:i + 4])[0]
            if data[i + 1] == 0xDA:
                return i + 2 + length  # the scan header, none of the entropy-coded data
            i += 2 + length
    if fmt == "bmp":
        return struct.unpack("<I", data[10:14])[0]
    if fmt == "gif":
        return data.index(b"\x2c") + 10 + 1  # the image descriptor and the LZW code size
    if fmt == "tif":
        return 8  # the byte order mark and the first directory's offset
    if fmt == "webp":
        return 12 + 8  # RIFF header and the first chunk's header
    raise ValueError(fmt)


# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# Tall pictures: one pixel wide and up to the pixel limit tall, small on disk.

def tiff_grey_strips(width, height, rows_per_strip):
    """An 8-bit grey (black is zero) TIFF, little-endian, its strips deflated; each row's pixels
    are its row number modulo 256, so that the strips are not all one value."""
    strips, made = [], {}
    for top in range(0, height, rows_per_strip):
        rows = min(rows_per_strip, height - top)
        key = (top & 0xFF, rows)  # strips that start on the same row number modulo 256 are alike
        if key not in made:
            made[key] = zlib.compress(b"".join(bytes([(top + y) & 0xFF]) * width for y in range(rows)), 9)
        strips.append(made[key])
    count = len(strips)
    entries = 10
    ifd_size = 2 + entries * 12 + 4
    offsets_at = 8 + ifd_size
    counts_at = offsets_at + 4 * count
    data_at = counts_at + 4 * count
    offsets, at = [], data_at
    for s in strips:
        offsets.append(at)
        at += len(s)

    def entry(tag, kind, n, value):
        return struct.pack("<HHII", tag, kind, n, value)

    short, long_ = 3, 4
    ifd = struct.pack("<H", entries) + b"".join([
        entry(256, long_, 1, width), entry(257, long_, 1, height), entry(258, short, 1, 8),
        entry(259, short, 1, 8),  # deflate
        entry(262, short, 1, 1),  # black is zero
        entry(273, long_, count, offsets_at), entry(277, short, 1, 1), entry(278, long_, 1, rows_per_strip),
        entry(279, long_, count, counts_at), entry(284, short, 1, 1)]) + struct.pack("<I", 0)
    return (b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<%dI" % count, *offsets) +
            struct.pack("<%dI" % count, *(len(s) for s in strips)) + b"".join(strips))


def png_tall(width, height, colour, depth=8, palette_entries=0):
    """A grey (colour 0) or palette (colour 3) PNG; each row's samples are its row number."""
    mask = (1 << depth) - 1
    row_bytes = (width * depth + 7) // 8

    def row(y):
        if depth == 8:
            return bytes([y % (palette_entries or 256) & mask]) * width
        return bytes([0x5A]) * row_bytes

    compressor = zlib.compressobj(9)
    idat = b"".join(compressor.compress(b"\x00" + row(y)) for y in range(height)) + compressor.flush()
    plte = b""
    if colour == 3:
        plte = png_chunk(b"PLTE", b"".join(bytes([n, 255 - n, (n * 5) & 0xFF]) for n in range(palette_entries)))
    return (PNG_SIG + png_ihdr(width, height, depth, colour) + plte + png_chunk(b"IDAT", idat) +
            png_chunk(b"IEND", b""))

# ---------------------------------------------------------------------------------------------
# Qt's readers and vector drawings at the largest size: what a reader allocates beside the picture
# (libtiff's strips and tiles, the frame an animated reader composes into) and what a drawing
# costs to render, all within the bounds.

def tiff_rgba(width, height, planar, tile=None, rows_per_strip=None, fill=0, spp=4, bits=8):
    """8-bit RGBA TIFF with unassociated alpha (or with spp=1, grey of the given bits), deflate-
    compressed, every strip or tile pointing at one shared compressed block: a few hundred
    kilobytes at most for any size. planar is 1 (chunky) or 2."""
    if tile:
        across, down = (width + tile[0] - 1) // tile[0], (height + tile[1] - 1) // tile[1]
        per_plane, raw = across * down, tile[0] * tile[1]
    else:
        rows = rows_per_strip or height
        per_plane, raw = (height + rows - 1) // rows, width * rows
    blocks = per_plane * (spp if planar == 2 else 1)
    blob = zlib.compress(bytes([fill]) * (raw * (1 if planar == 2 else spp) * bits // 8), 9)
    bits_at = 8 + len(blob)
    offsets_at = bits_at + 8
    counts_at = offsets_at + 4 * blocks
    ifd_at = counts_at + 4 * blocks
    entries = []

    def entry(tag, kind, count, value):
        entries.append(struct.pack("<HHI", tag, kind, count) +
                       (struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)))

    offsets = offsets_at if blocks > 1 else 8
    counts = counts_at if blocks > 1 else len(blob)
    entry(256, 4, 1, width)
    entry(257, 4, 1, height)
    entry(258, 3, spp, bits_at if spp > 1 else bits)
    entry(259, 3, 1, 8)  # deflate
    entry(262, 3, 1, 2 if spp > 1 else 1)  # RGB, or grey with 0 black
    if not tile:
        entry(273, 4, blocks, offsets)
    entry(277, 3, 1, spp)
    if not tile:
        entry(278, 4, 1, rows_per_strip or height)
        entry(279, 4, blocks, counts)
    entry(284, 3, 1, planar)
    if tile:
        entry(322, 4, 1, tile[0])
        entry(323, 4, 1, tile[1])
        entry(324, 4, blocks, offsets)
        entry(325, 4, blocks, counts)
    if spp == 4:
        entry(338, 3, 1, 2)  # unassociated alpha
    return (b"II*\x00" + struct.pack("<I", ifd_at) + blob + struct.pack("<4H", 8, 8, 8, 8) +
            struct.pack("<%dI" % blocks, *([8] * blocks)) + struct.pack("<%dI" % blocks, *([len(blob)] * blocks)) +
            struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", 0))


def mng_claiming(width, height):
    """An MNG of its header and end chunk alone: 60 bytes whose reader makes a width x height frame."""
    return (b"\x8aMNG\r\n\x1a\n" + png_chunk(b"MHDR", struct.pack(">7I", width, height, 1, 0, 0, 0, 0)) +
            png_chunk(b"MEND", b""))


def webp_animated_claiming(width, height):
    """A two-frame animated WebP of 1 x 1 frames whose canvas claims width x height."""
    frames = [Image.new("RGBA", (1, 1), (255, 0, 0, 255)), Image.new("RGBA", (1, 1), (0, 255, 0, 255))]
    data = bytearray(encoded(frames[0], "WEBP", save_all=True, append_images=frames[1:], lossless=True, duration=100))
    at = data.index(b"VP8X") + 12
    data[at:at + 6] = (width - 1).to_bytes(3, "little") + (height - 1).to_bytes(3, "little")
    return bytes(data)


def svg(width, height, body, defs=""):
    return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            'width="%d" height="%d">%s%s</svg>' % (width, height, defs, body)).encode()


def svg_shapes_by_use(width, height, per_group, groups):
    """per_group full-size circles, drawn groups times by <use>: per_group x groups shapes in a
    few kilobytes."""
    shapes = "".join('<circle cx="%d" cy="%d" r="%d" fill="#%02x4080" fill-opacity="0.5"/>' %
                     (width // 2, height // 2, width * 3 // 4, i) for i in range(per_group))
    uses = '<use xlink:href="#g"/>' * groups
    return svg(width, height, uses, '<defs><g id="g">%s</g></defs>' % shapes)


def svg_random_path(width, height, points, seed):
    """One filled path of points random vertices across the whole picture: every edge crosses
    many rows, the rasterizer's slowest case."""
    rng = random.Random(seed)
    d = " ".join("%d %d" % (rng.randrange(width), rng.randrange(height)) for _ in range(points))
    return svg(width, height, '<path d="M %s Z" fill="#804020" fill-opacity="0.5"/>' % d)


def put_qt_and_vector_bounds(put):
    giants = [
        ("decode", "tiff-16384x16384-alpha-tiled.tif", tiff_rgba(16384, 16384, 1, tile=(256, 256))),
        ("decode", "tiff-16384x16384-alpha-tiled-planar.tif", tiff_rgba(16384, 16384, 2, tile=(256, 256))),
        ("decode", "tiff-16384x16384-alpha-planar-strips.tif", tiff_rgba(16384, 16384, 2, rows_per_strip=64)),
        # Read a row at a time by Qt's reader: one strip costs no second picture.
        ("decode", "tiff-16384x16384-grey16-one-strip.tif", tiff_rgba(16384, 16384, 1, spp=1, bits=16)),
        # One strip a plane: libtiff would hold the whole picture a second time.
        ("refuse", "tiff-16384x16384-alpha-planar-one-strip.tif", tiff_rgba(16384, 16384, 2)),
        ("decode", "mng-60-bytes-claims-16384x16384.mng", mng_claiming(16384, 16384)),
        ("decode", "webp-animated-claims-16384x16384.webp", webp_animated_claiming(16384, 16384)),
        ("decode", "svg-16384x16384-empty.svg", svg(16384, 16384, "")),
    ]
    for expect, name, data in giants:
        put("giant", expect, name, data)
    bomb = svg(10, 10, "<desc>%s</desc>" % ("a" * (1 << 30)))
    drawings = [
        ("decode", "svg-100-shapes-2000x2000.svg", svg_shapes_by_use(2000, 2000, 10, 10)),
        ("refuse", "svg-2500-shapes-by-use-2000x2000.svg", svg_shapes_by_use(2000, 2000, 50, 50)),
        ("refuse", "svgz-inflates-to-1GiB.svgz", gzip.compress(bomb, 9, mtime=0)),
        ("refuse", "svg-use-cycle.svg", svg(10, 10, '<g id="a"><use xlink:href="#b"/></g>'
                                                      '<g id="b"><use xlink:href="#a"/></g>')),
        # Within the budget: about a second of the slowest edges.
        ("decode", "svg-path-125-random-edges-2000x2000.svg", svg_random_path(2000, 2000, 125, SEED + 2)),
        ("refuse", "svg-path-3000-random-edges-2000x2000.svg", svg_random_path(2000, 2000, 3000, SEED + 3)),
        ("refuse", "svg-dashed-wide-stroke.svg", svg(2000, 2000, '<rect width="2000" height="2000" fill="none" '
                                                                  'stroke="#208040" stroke-width="3000" '
                                                                  'stroke-dasharray="1 1"/>')),
        ("refuse", "svg-text.svg", svg(100, 100, '<text x="0" y="50">text</text>')),
        ("refuse", "svg-image.svg", svg(100, 100, '<image width="10" height="10" xlink:href="x.png"/>')),
    ]
    for expect, name, data in drawings:
        put("drawing", expect, name, data)


# ---------------------------------------------------------------------------------------------
# The bounds mode: every file converts or is refused within these.

BOUND_SECONDS = 5.0
BOUND_BYTES = 2 * 1000 ** 3  # 2 GB of peak resident memory
HANG_SECONDS = 60  # a run still going then is stopped and counted as beyond the bound


def files_of(folder):
    manifest = os.path.join(folder, "manifest.tsv")
    if os.path.exists(manifest):
        with open(manifest, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t")[2] for line in f if line.count("\t") == 2]
    return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))


def run_bounded(exe, folder, name, options, outdir):
    """One run as a user types it, from the file's folder: (seconds, peak bytes, exit status)."""
    stats = os.path.join(outdir, "time")
    command = ["/usr/bin/time", "-o", stats, "-f", "%e %M", "timeout", str(HANG_SECONDS), exe, "-q", "-j", "1",
               "-O", outdir] + options + ["--", name]
    status = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    with open(stats) as f:
        seconds, kib = f.read().split()[-2:]
    for left in os.listdir(outdir):
        if left != "time":
            os.remove(os.path.join(outdir, left))
    return float(seconds), int(kib) * 1024, status


def bounds(argv):
    if "--" in argv:
        options = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    else:
        options = []
    if len(argv) < 2:
        sys.exit("usage: make_hostile.py --bounds ZARVEX_BITMAP DIR... [-- OPTION...]")
    exe = os.path.abspath(argv[0])
    runs = []
    with tempfile.TemporaryDirectory() as outdir:
        for folder in argv[1:]:
            for name in files_of(folder):
                seconds, peak, status = run_bounded(exe, folder, name, options, outdir)
                runs.append((seconds, peak, status, os.path.join(folder, name)))

    def show(title, rows):
        print(title)
        for seconds, peak, status, path in rows:
            outcome = {0: "converted", 1: "refused", 124: "stopped after %d s" % HANG_SECONDS}.get(status,
                                                                                       "exit %d" % status)
            print("  %7.2f s %8.1f MB  %-20s %s" % (seconds, peak / 1e6, outcome, path))

    beyond = [r for r in runs if r[0] > BOUND_SECONDS or r[1] > BOUND_BYTES or r[2] not in (0, 1)]
    print("%d files, %d converted, %d refused; bounds %.0f s and %.0f GB" %
          (len(runs), sum(r[2] == 0 for r in runs), sum(r[2] == 1 for r in runs), BOUND_SECONDS, BOUND_BYTES / 1e9))
    show("The ten slowest:", sorted(runs, key=lambda r: -r[0])[:10])
    show("The ten largest:", sorted(runs, key=lambda r: -r[1])[:10])
    if beyond:
        show("Beyond a bound (or neither converted nor refused):", beyond)
        return 1
    print("Every file within the bounds.")
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--bounds":
        sys.exit(bounds(sys.argv[2:]))
    if len(sys.argv) != 2:
        sys.exit("usage: make_hostile.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    manifest = []

    def put(klass, expect, name, data):
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
        manifest.append((klass, expect, name))

    base = picture(48, 32, SEED)
    samples = {
        "png": encoded(base, "PNG"),
        "jpg": encoded(base, "JPEG", quality=85),
        "bmp": encoded(base.convert("P", palette=Image.Palette.ADAPTIVE, colors=64), "BMP"),
        "gif": encoded(base.convert("P", palette=Image.Palette.ADAPTIVE, colors=64), "GIF"),
        "tif": encoded(base, "TIFF"),
        "webp": encoded(base, "WEBP", quality=80),
    }

    # Nothing at all, and words where a picture should be.
    for ext in ("png", "jpg", "bmp", "gif"):
        put("empty", "refuse", "zero-bytes.%s" % ext, b"")
    for ext in ("png", "jpg", "bmp"):
        put("text", "refuse", "text.%s" % ext, b"This is a letter, not a picture.\nRegards\n" * 4)

    # Each format cut short: after its first byte, where its headers end, and at half. Cut pictures
    # are refused: a partly grey picture is not what the user had.
    for fmt, data in samples.items():
        for label, at in (("1-byte", 1), ("headers", header_end(fmt, data)), ("half", len(data) // 2)):
            put("truncated", "refuse", "cut-%s-%s.%s" % (label, fmt, fmt), data[:at])
    # Half a JPEG and an end marker: the decoder would finish the picture in grey.
    photo = encoded(picture(320, 240, 34), "JPEG", quality=85)
    put("truncated", "refuse", "cut-half-end-marker.jpg", photo[:len(photo) // 2] + b"\xff\xd9")

    # Progressive JPEGs of many scans: each scan is a pass over the whole picture, so such a file
    # costs minutes without being a larger picture. Refused for their count (more than 32), before
    # anything is decoded; 32 scans still decode.
    small_grey = encoded(picture(16, 16, 31, "L"), "JPEG", quality=50, progressive=True)
    colour = encoded(picture(320, 240, 32), "JPEG", quality=90, progressive=True)
    sample_progressive = encoded(base, "JPEG", quality=85, progressive=True)
    put("scan-bomb", "refuse", "jpeg-1000-tiny-scans-16384x16384.jpg",
        jpeg_with_scans(small_grey, 1000, 16384, 16384))
    head, scans, tail = jpeg_scans(colour)
    put("scan-bomb", "refuse", "jpeg-200-repeated-scans.jpg", head + b"".join(scans) * 20 + tail)  # 450 KB
    put("scan-bomb", "refuse", "jpeg-92000-tiny-scans-4096x4096.jpg",
        jpeg_with_scans(small_grey, 92000, 4096, 4096))  # 1 MB
    put("scan-bomb", "refuse", "jpeg-33-scans.jpg", jpeg_with_scans(sample_progressive, 33))
    put("scan-bomb", "decode", "jpeg-32-scans.jpg", jpeg_with_scans(sample_progressive, 32))
    put_large_jpegs(put, colour)

    # Seeded bit flips: a decoder may or may not notice, but it must survive.
    rng = random.Random(SEED + 1)
    for fmt, data in samples.items():
        for n in range(12):
            flipped = bytearray(data)
            for _ in range(rng.choice((1, 2, 4, 8, 32))):
                # Mostly in the headers, where the flips do the most harm, sometimes anywhere.
                limit = min(len(flipped), 128) if rng.random() < 0.6 else len(flipped)
                pos = rng.randrange(limit)
                flipped[pos] ^= 1 << rng.randrange(8)
            put("bitflip", "either", "flip-%02d.%s" % (n, fmt), bytes(flipped))

    # Headers that lie about what follows.
    lies = []
    lies.append(("png-65535x65535.png", png_claiming(65535, 65535)))
    lies.append(("png-16385x16384.png", png_claiming(16385, 16384)))  # one column past the limit
    lies.append(("png-width-0.png", png_claiming(0, 10)))
    lies.append(("png-2^31-1-wide.png", png_claiming(0x7FFFFFFF, 1)))
    row = 16 * 4 + 1
    # 1 GiB of pixel data for a 16 x 16 picture: the picture is whole and the rest is ignored, but
    # the PNG decoder inflates all of it (about 2.5 s a megabyte of such a file; memory stays flat).
    lies.append(("png-small-ihdr-excess-idat.png", png_bomb(16, 16, 1 << 30)))
    lies.append(("png-claims-16x16-short-idat.png", PNG_SIG + png_ihdr(16, 16, 8, 6) +
                 png_chunk(b"IDAT", zlib.compress(bytes(row * 3))) + png_chunk(b"IEND", b"")))
    lies.append(("bmp-width-2^31-1.bmp", bmp(0x7FFFFFFF, 1, pixels=bytes(64))))
    lies.append(("bmp-negative-width.bmp", bmp(-16, 16, pixels=bytes(256))))
    lies.append(("bmp-height-0.bmp", bmp(16, 0, pixels=bytes(256))))
    lies.append(("bmp-height-int-min.bmp", bmp(16, -0x80000000, pixels=bytes(256))))
    lies.append(("bmp-bitcount-7.bmp", bmp(16, 16, bits=7, pixels=bytes(256))))
    lies.append(("bmp-bitcount-0.bmp", bmp(16, 16, bits=0, pixels=bytes(256))))
    lies.append(("bmp-palette-2^30.bmp", bmp(16, 16, colours_used=1 << 30, pixels=bytes(256))))
    lies.append(("bmp-offset-past-end.bmp", bmp(16, 16, pixels=bytes(256), offset=0x7FFFFFF0)))
    plain = bmp(16, 16, pixels=bytes(256))
    lies.append(("bmp-info-size-huge.bmp", plain[:14] + struct.pack("<I", 0x7FFFFFFF) + plain[18:]))
    # RLE8: a run of 255 pixels in 8-pixel rows, a delta far past the picture, a literal run that
    # reaches past the end of the data, and rows that never end.
    rle_runs = (b"\xff\x07" * 8) + b"\x00\x01"
    rle_delta = b"\x04\x01\x00\x02\xff\xff\x04\x01\x00\x01"
    rle_literal = b"\x00\xff" + bytes(20)
    rle_no_end = b"\x08\x05" * 4000
    for name, stream in (("runs-overrun", rle_runs), ("delta-past-end", rle_delta),
                         ("literal-past-data", rle_literal), ("no-end-marker", rle_no_end)):
        lies.append(("bmp-rle8-%s.bmp" % name, bmp(8, 8, compression=1, pixels=stream)))
    lies.append(("bmp-rle8-65535x65535.bmp", bmp(65535, 65535, compression=1, pixels=b"\x00\x01")))
    lies.append(("gif-screen-65535x65535.gif", gif_screen(65535, 65535)))
    lies.append(("gif-frame-past-screen.gif", gif_screen(4, 4, 60000, 60000)))
    lies.append(("jpeg-frame-65500x65500.jpg", jpeg_sof_patched(samples["jpg"], 65500, 65500)))
    lies.append(("jpeg-frame-16385x16384.jpg", jpeg_sof_patched(samples["jpg"], 16385, 16384)))
    lies.append(("jpeg-frame-0x0.jpg", jpeg_sof_patched(samples["jpg"], 0, 0)))
    # A 96 x 64 JPEG whose frame says 16384 x 16384: 2.6 KB cannot hold that picture.
    lies.append(("jpeg-96x64-claims-16384x16384.jpg",
                 jpeg_sof_patched(encoded(picture(96, 64, 33), "JPEG", quality=85), 16384, 16384)))
    # These lie in ways a decoder can survive: pixels drawn past the picture's edges are dropped,
    # and the picture is there. They may decode; refusing them is as good.
    survivable = {"png-small-ihdr-excess-idat.png", "gif-frame-past-screen.gif", "bmp-rle8-runs-overrun.bmp",
                  "bmp-rle8-delta-past-end.bmp", "bmp-rle8-literal-past-data.bmp", "bmp-rle8-no-end-marker.bmp"}
    for name, data in lies:
        put("header-lie", "either" if name in survivable else "refuse", name, data)

    # A PNG that inflates to just over 1 GiB but is honest about it: 16384 x 16384 RGBA, every
    # pixel 0, exactly at the pixel limit. Legitimate, so it decodes (into 1 GiB, what it needs).
    put("inflates-past-1GB", "decode", "png-16384x16384-all-zero.png",
        png_bomb(16384, 16384, (16384 * 4 + 1) * 16384))

    # Pictures whose decoders leave pixels unwritten: run-length BMPs whose runs stop early, jump
    # past the end or never end, one whose palette's first entry is white, an OS/2 BMP with a
    # short palette and one of the 124-byte header, and a 16-bit RGB PNG with a transparent
    # colour. Each converts with every such pixel black, the same bytes on every run.
    white_first = b"".join(struct.pack("<BBBB", 255 - n, 255 - n, 255 - n, 0) for n in range(256))
    unwritten = [
        ("bmp-rle8-256x256-only-end-marker.bmp", bmp(256, 256, compression=1, pixels=b"\x00\x01")),
        ("bmp-rle8-only-end-marker-white-first.bmp",
         bmp(64, 64, compression=1, pixels=b"\x00\x01", palette=white_first)),
        ("bmp-rle8-runs-end-early.bmp", bmp(64, 48, compression=1, pixels=b"\x05\xc8\x00\x00\x03\x40\x00\x01")),
        ("bmp-rle8-delta-past-end-64x48.bmp", bmp(64, 48, compression=1, pixels=b"\x05\xc8\x00\x02\xff\xff\x00\x01")),
        ("bmp-rle8-no-end-marker-64x48.bmp", bmp(64, 48, compression=1, pixels=b"\x05\xc8" * 3)),
        ("bmp-rle4-only-end-marker.bmp", bmp(64, 48, bits=4, compression=2, pixels=b"\x00\x01",
                                             palette=white_first[:64])),
        ("bmp-rle4-runs-end-early.bmp", bmp(64, 48, bits=4, compression=2, pixels=b"\x06\x77\x00\x01",
                                            palette=white_first[:64])),
        ("bmp-os2-8bit-short-palette.bmp", os2_bmp(127, 64, 252, bytes((x * 3) % 252 for x in range(128 * 64)))),
        ("bmp-v5-124-byte-header.bmp", bmp(32, 16, info_size=124, pixels=bytes(x & 0xFF for x in range(32 * 16)))),
        ("png-rgb16-transparent-colour.png", png_rgb16_transparent(37, 21)),
    ]
    for name, data in unwritten:
        put("unwritten", "decode", name, data)

    # A 9 KB PNG whose text chunk claims 2 GiB, and a 76-byte XBM claiming 16384 x 16384: both
    # are refused before a decoder allocates what they claim.
    put("header-lie", "refuse", "png-text-chunk-claims-2GiB.png", png_claiming_chunk(0x7FFFFFFF))
    put("header-lie", "refuse", "xbm-76-bytes-claims-16384x16384.xbm",
        b"#define a_width 16384\n#define a_height 16384\nstatic char a_bits[] = {0x00};\n")
    # PNG streams cut short in forms that Qt's reader takes instead of ours (16-bit, palette).
    for label, data in (("rgb16", png_rgb16_transparent(48, 32)),
                        ("palette", encoded(base.convert("P", palette=Image.Palette.ADAPTIVE, colors=64), "PNG"))):
        put("truncated", "refuse", "cut-half-%s.png" % label, data[:len(data) // 2])
        put("truncated", "refuse", "cut-in-idat-%s.png" % label, data[:header_end("png", data) + 40])

    # Colour under alpha in TIFF: (200, 10, 30) at unassociated alpha 0, 20, 128 and 255.
    tiff_alpha = Image.new("RGBA", (4, 1))
    for x, a in enumerate((0, 20, 128, 255)):
        tiff_alpha.putpixel((x, 0), (200, 10, 30, a))
    put("valid", "decode", "tiff-unassociated-alpha.tif", encoded(tiff_alpha, "TIFF"))

    # Valid pictures of awkward shapes and awkward names.
    valid = [
        ("1x1.png", encoded(picture(1, 1, 1), "PNG")),
        ("1x1.bmp", encoded(picture(1, 1, 2), "BMP")),
        ("1x1.jpg", encoded(picture(1, 1, 3), "JPEG")),
        ("1x1.gif", encoded(picture(1, 1, 4).convert("P"), "GIF")),
        ("1x10000.png", encoded(picture(1, 10000, 5), "PNG")),
        ("10000x1.png", encoded(picture(10000, 1, 6), "PNG")),
        ("1x10000.bmp", encoded(picture(1, 10000, 7), "BMP")),
        ("10000x1.jpg", encoded(picture(10000, 1, 8), "JPEG")),
        ("name with spaces.png", samples["png"]),
        ("n\u00e4me \u00fcn\u00efc\u00f8d\u00e9 \u65e5\u672c.png", samples["png"]),
        ("-leading-dash.png", samples["png"]),
        ("png named.bmp", samples["png"]),
        ("jpeg named.png", samples["jpg"]),
        ("sample.gif", samples["gif"]),
        # Stray bytes where a marker should start: libjpeg skips them and the picture is whole.
        ("jpeg-stray-bytes-before-end.jpg", samples["jpg"][:-2] + b"stray" + samples["jpg"][-2:]),
        ("jpeg-stray-bytes-between-markers.jpg", samples["jpg"][:20] + b"stray" + samples["jpg"][20:]),
        ("progressive.jpg", sample_progressive),
        ("sample.tif", samples["tif"]),
        ("sample.webp", samples["webp"]),
        ("sample-rle8.bmp", bmp(4, 2, compression=1,
                                pixels=b"\x04\x01\x00\x00\x02\x02\x02\x03\x00\x00\x00\x01")),
    ]
    for name, data in valid:
        put("valid", "decode", name, data)


    # Tall pictures, one pixel wide: a run-length BMP of only an end marker at the pixel limit (1 KB),
    # run-length BMPs of 16 million rows, a deflated grey TIFF at the pixel limit, and grey and
    # palette PNGs of more rows than libpng takes by default. Each converts, every pixel the runs
    # leave unwritten black.
    limit_rows = 16384 * 16384
    tall = [
        ("tall-bmp-rle8-1x268435456-end-marker-only.bmp", bmp(1, limit_rows, compression=1, pixels=b"\x00\x01")),
        ("tall-bmp-rle8-1x16777216-runs.bmp", bmp(1, 1 << 24, compression=1,
                                                  pixels=b"\x01\x07\x00\x00" * 4096 + b"\x00\x01")),
        ("tall-bmp-rle4-1x16777216-runs.bmp", bmp(1, 1 << 24, bits=4, compression=2,
                                                  palette=white_first[:64],
                                                  pixels=b"\x01\x30\x00\x00" * 4096 + b"\x00\x01")),
        ("tall-tiff-grey-1x268435456-deflate.tif", tiff_grey_strips(1, limit_rows, 1 << 18)),
        ("tall-png-grey-1x2000000.png", png_tall(1, 2000000, 0)),
        ("tall-png-palette-1x2000000.png", png_tall(1, 2000000, 3, palette_entries=200)),
        ("tall-png-grey-4bit-3x1500000.png", png_tall(3, 1500000, 0, depth=4)),
        ("tall-png-grey-16bit-1x2000000.png", png_tall(1, 2000000, 0, depth=16)),
    ]
    for name, data in tall:
        put("tall", "decode", name, data)
    put_qt_and_vector_bounds(put)

    with open(os.path.join(outdir, "manifest.tsv"), "w", encoding="utf-8") as f:
        for klass, expect, name in manifest:
            f.write("%s\t%s\t%s\n" % (klass, expect, name))


if __name__ == "__main__":
    main()
