#!/bin/sh
# Converts one table of pictures with two builds of zarvex-bitmap and compares every output
# file byte for byte, and every exit status:
#
#   tools/compare-outputs.sh OLD_EXE NEW_EXE [WORK_DIR]
#
# The pictures are made on the spot with Pillow (python3-pil, in the Python that
# tools/pillow-python.sh finds), from fixed seeds: odd sizes, one column and one row, 4000-pixel
# rows, RGBA with transparent pixels, grey, paletted, JPEG and BMP inputs. Each is converted with
# every palette and dither mode into every output format (.bmp .png .bin .h), at the sizes its
# row of the table names, then a few inputs that must fail.
# Prints one line per difference and a summary; exits 0 when everything is identical, 1 when
# anything differs. WORK_DIR (default: a new temporary folder, removed afterwards) keeps the
# pictures and both sets of outputs for a closer look.
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 OLD_EXE NEW_EXE [WORK_DIR]" >&2
    exit 2
fi
# Absolute, since each runs in its own output folder.
old=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
new=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
for exe in "$old" "$new"; do
    [ -x "$exe" ] || { echo "$0: $exe is not an executable" >&2; exit 2; }
done
if [ $# -eq 3 ]; then
    work=$3
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/old" "$work/new"

python=$("$(dirname "$0")/pillow-python.sh") || exit 2

"$python" - "$work/in" <<'EOF'
import random, sys
from PIL import Image

out = sys.argv[1]

def photo(w, h, seed, mode="RGB"):
    """Smooth shapes with grain, as a photograph has: long runs of near colours and noise."""
    rng = random.Random(seed)
    img = Image.new("RGB", (w, h))
    px = img.load()
    cx, cy = rng.uniform(0, w), rng.uniform(0, h)
    for y in range(h):
        for x in range(w):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            r = int(127 + 127 * ((x * 3 + y) % 512 - 256) / 256) + rng.randint(-12, 12)
            g = int(255 * y / max(1, h - 1)) + rng.randint(-12, 12)
            b = int(255 - (d * 2) % 256) + rng.randint(-12, 12)
            px[x, y] = tuple(max(0, min(255, v)) for v in (r, g, b))
    return img if mode == "RGB" else img.convert(mode)

def noise(w, h, seed):
    rng = random.Random(seed)
    return Image.frombytes("RGB", (w, h), bytes(rng.randrange(256) for _ in range(w * h * 3)))

photo(333, 241, 1).save(f"{out}/photo-333x241.png")
noise(161, 7, 2).save(f"{out}/noise-161x7.png")
photo(4000, 9, 3).save(f"{out}/long-rows-4000x9.png")
noise(1, 5, 4).save(f"{out}/column-1x5.png")
noise(37, 1, 5).save(f"{out}/row-37x1.png")
rgba = photo(203, 151, 6).convert("RGBA")
alpha = Image.new("L", rgba.size)
alpha.putdata([0 if (i * 7) % 11 < 3 else 255 for i in range(rgba.size[0] * rgba.size[1])])
rgba.putalpha(alpha)
rgba.save(f"{out}/rgba-203x151.png")
photo(97, 61, 7, "L").save(f"{out}/grey-97x61.png")
photo(120, 90, 8).quantize(colors=37).save(f"{out}/paletted-120x90.png")
photo(517, 389, 9).save(f"{out}/photo-517x389.jpg", quality=88)
photo(100, 75, 10).save(f"{out}/photo-100x75.bmp")
extremes = Image.new("RGB", (64, 48))
extremes.putdata([(255 * (i % 2), 255 * ((i // 2) % 2), 255 * ((i // 4) % 2)) for i in range(64 * 48)])
extremes.save(f"{out}/extremes-64x48.png")
with open(f"{out}/not-a-picture.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + b"cut short")
EOF

# picture and the sizes it is converted at
table="photo-333x241.png original 160x120 320x240 173x97
noise-161x7.png original 5x3
long-rows-4000x9.png original
column-1x5.png original 1x1
row-37x1.png original 37x3
rgba-203x151.png original 160x120
grey-97x61.png original
paletted-120x90.png original 33x40
photo-517x389.jpg 320x240 original
photo-100x75.bmp original 161x7
extremes-64x48.png original"

runs=0
differences=0

# Runs both executables with the same arguments, each writing into its own folder under the
# same file name (a C header's symbol comes from it), and compares status and file.
compare() {
    name=$1
    shift
    runs=$((runs + 1))
    set +e
    (cd "$work/old" && "$old" "$@" >/dev/null 2>&1)
    old_status=$?
    (cd "$work/new" && "$new" "$@" >/dev/null 2>&1)
    new_status=$?
    set -e
    if [ "$old_status" != "$new_status" ]; then
        echo "DIFFERENT exit status $old_status -> $new_status: $*"
        differences=$((differences + 1))
    elif [ -e "$work/old/$name" ] || [ -e "$work/new/$name" ]; then
        if ! cmp -s "$work/old/$name" "$work/new/$name"; then
            echo "DIFFERENT output $name: $*"
            differences=$((differences + 1))
        fi
    fi
}

IFS='
'
for row in $table; do
    IFS=' '
    set -- $row
    picture=$1
    shift
    for size in "$@"; do
        for palette in tavo2 vga tv; do
            for dither in none floyd-steinberg sierra-2-4a; do
                for ext in bmp png bin h; do
                    stem="${picture%.*}-$size-$palette-$dither"
                    compare "$stem.$ext" -q -s "$size" -p "$palette" -d "$dither" -o "$stem.$ext" "$work/in/$picture"
                done
            done
        done
    done
    IFS='
'
done
IFS=' '

# Inputs that must fail the same way.
compare missing.bmp -q -o missing.bmp "$work/in/no-such-file.png"
compare damaged.bmp -q -o damaged.bmp "$work/in/not-a-picture.png"
compare folder.bmp -q -o folder.bmp "$work/in"

echo "$runs conversions compared, $differences different"
[ "$differences" -eq 0 ]
