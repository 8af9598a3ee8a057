#!/usr/bin/env bash
# Remakes the pictures of docs/screenshots/ for the README: the editor after a load, the
# preview in each palette, the About box, the editor and a preview at a scale factor of 2, and a
# side-by-side of one picture converted in each palette by zarvex-bitmap.
#
#   tools/screenshots.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR holds a finished build (ui/Tavo2_ResourceEditor and cli/zarvex-bitmap); nothing is
# built here. OUT_DIR defaults to docs/screenshots/ of this repository. Needs xvfb-run, xdotool,
# ImageMagick's import and a Python with Pillow (tools/pillow-python.sh finds one; PYTHON=...
# chooses it). The editor runs on its own X server, so nothing appears on the desktop.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# ---- Inside the X server: drive the editor with xdotool -----------------------------------
if [[ "${1:-}" == --drive ]]; then
    editor=$2 sample=$3 out=$4 scale=$5
    export QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb
    # No settings or theme of the user's desktop: the same look on every machine.
    unset QT_QPA_PLATFORMTHEME
    export QT_STYLE_OVERRIDE=Fusion

    wait_window() { # NAME: the id of the visible window of that exact title
        local id=""
        for _ in $(seq 100); do
            id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
            [[ -n "$id" ]] && { echo "$id"; return 0; }
            sleep 0.1
        done
        echo "no window named '$1' appeared" >&2
        return 1
    }
    gone_window() { # NAME: waits until no visible window has that title
        for _ in $(seq 100); do
            xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
            sleep 0.1
        done
        return 1
    }
    settle() { sleep "${1:-0.6}"; }

    "$editor" &
    editor_pid=$!
    trap 'kill "$editor_pid" 2>/dev/null || true' EXIT
    main=$(wait_window "Zarvex Bitmap Editor")
    settle 1

    # Controls are placed in dialog units of the dialog's font; the client area is 463 x 373 of
    # them, so the window's size gives the unit in pixels.
    eval "$(xdotool getwindowgeometry --shell "$main")"
    unit_x=$(python3 -c "print($WIDTH / 463)")
    unit_y=$(python3 -c "print($HEIGHT / 373)")
    click() { # X Y CX CY in dialog units: a left click in the middle of that control
        local px py
        px=$(python3 -c "print(round(($1 + $3 / 2) * $unit_x))")
        py=$(python3 -c "print(round(($2 + $4 / 2) * $unit_y))")
        xdotool mousemove --window "$main" "$px" "$py" click "${5:-1}"
    }
    radio() { # X Y CX CY: a radio button reacts on its circle and label only, so a click on the circle
        local px py
        px=$(python3 -c "print(round(($1 + 4) * $unit_x))")
        py=$(python3 -c "print(round(($2 + $4 / 2) * $unit_y))")
        xdotool mousemove --window "$main" "$px" "$py" click 1
    }
    shoot() { # WINDOW FILE
        import -window "$1" "$2"
        echo "wrote $2"
    }

    # Load Source Image, and the path typed into the file dialog.
    click 18 18 90 36
    open=$(wait_window "Open")
    settle
    xdotool windowfocus --sync "$open"
    xdotool type --delay 5 "$sample"
    xdotool key Return
    gone_window "Open"
    settle 1

    if [[ "$scale" == 1 ]]; then
        shoot "$main" "$out/editor.png"
        radio 162 30 93 9 # 320x240
        radio 306 90 88 11 # Floyd-Steinberg
        for palette in tavo2:306:18:78:12 vga:306:30:78:12 tv:306:42:84:12; do
            IFS=: read -r name x y cx cy <<<"$palette"
            radio "$x" "$y" "$cx" "$cy"
            click 18 66 90 36 # Create Zarvex Bitmap
            preview=$(wait_window "Save Zarvex Bitmap")
            settle 1
            shoot "$preview" "$out/preview-$name.png"
            xdotool windowfocus --sync "$preview" key Escape
            gone_window "Save Zarvex Bitmap"
        done
        # The About box from the window menu, offered as the dialog's context menu.
        click 200 300 10 10 3
        settle
        xdotool key a
        about=$(wait_window "About Tavo2_ResourceEditor")
        settle
        shoot "$about" "$out/about.png"
        xdotool windowfocus --sync "$about" key Escape
        gone_window "About Tavo2_ResourceEditor"
    else
        shoot "$main" "$out/editor-scale$scale.png"
        radio 306 90 88 11 # Floyd-Steinberg
        click 18 66 90 36
        preview=$(wait_window "Save Zarvex Bitmap")
        settle 1
        shoot "$preview" "$out/preview-tavo2-scale$scale.png"
        xdotool windowfocus --sync "$preview" key Escape
    fi
    exit 0
fi

# ---- Outside: the sample, the X servers, the palette side-by-side ----------------------------
if [[ $# -lt 1 ]]; then
    echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
out=${2:-$here/../docs/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
editor=$build/ui/Tavo2_ResourceEditor
cli=$build/cli/zarvex-bitmap
for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[[ -x "$editor" && -x "$cli" ]] || { echo "no editor or zarvex-bitmap in $build" >&2; exit 1; }
python=$("$here/pillow-python.sh") || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$work/lakeside.png

# A seeded landscape with the soft gradients and fine detail of a photograph: sky, sun, hills,
# a lake with its reflection, trees and a little sensor noise.
"$python" - "$sample" <<'EOF'
import random, sys
from PIL import Image, ImageDraw, ImageFilter
rng = random.Random(20240611)
W, H = 640, 480
img = Image.new("RGB", (W, H))
px = img.load()
horizon = 300
for y in range(horizon):
    t = y / horizon
    for x in range(W):
        px[x, y] = (int(40 + 200 * t), int(90 + 110 * t), int(200 - 60 * t))
d = ImageDraw.Draw(img)
d.ellipse((430, 150, 510, 230), fill=(255, 226, 150))
def ridge(base, amp, colour_top, colour_bottom, seed):
    r = random.Random(seed)
    pts, y, x = [], base, 0
    while x <= W:
        y = max(base - amp, min(base + amp // 2, y + r.randint(-9, 9)))
        pts.append((x, y)); x += 8
    for i in range(len(pts) - 1):
        (x0, y0), (x1, y1) = pts[i], pts[i + 1]
        for xx in range(x0, min(x1, W)):
            top = y0 + (y1 - y0) * (xx - x0) / (x1 - x0)
            for yy in range(int(top), horizon):
                t = (yy - top) / max(1, horizon - top)
                px[xx, yy] = tuple(int(a + (b - a) * t) for a, b in zip(colour_top, colour_bottom))
ridge(210, 40, (110, 120, 160), (80, 100, 120), 1)
ridge(250, 30, (60, 120, 60), (30, 80, 40), 2)
for _ in range(40):
    x, h = rng.randint(0, W), rng.randint(25, 60)
    d.polygon([(x, horizon - h), (x - h // 4, horizon), (x + h // 4, horizon)], fill=(20, 60 + rng.randint(0, 30), 30))
for y in range(horizon, H):  # the lake mirrors the scene, darker and bluer
    for x in range(W):
        r, g, b = px[x, 2 * horizon - y - 1]
        px[x, y] = (int(r * 0.55), int(g * 0.65), int(b * 0.75 + 30))
img = img.filter(ImageFilter.GaussianBlur(1.2))
px = img.load()
for y in range(H):
    for x in range(W):
        n = rng.randint(-6, 6)
        px[x, y] = tuple(max(0, min(255, c + n)) for c in px[x, y])
img.save(sys.argv[1])
EOF

# The editor at scale 1 on a 1280 x 900 screen, and at scale 2 on one that fits it.
xvfb-run -a -s "-screen 0 1280x900x24" "$0" --drive "$editor" "$sample" "$out" 1
xvfb-run -a -s "-screen 0 2200x1800x24" "$0" --drive "$editor" "$sample" "$out" 2

# The same picture in each palette, straight from the command line.
for palette in tavo2 vga tv; do
    "$cli" -q -s 320x240 -p "$palette" -d floyd-steinberg -o "$work/$palette.png" "$sample"
done
"$python" - "$sample" "$work" "$out/palettes.png" <<'EOF'
import sys
from PIL import Image, ImageDraw
sample, work, target = sys.argv[1:]
tiles = [("source", Image.open(sample).convert("RGB").resize((320, 240), Image.LANCZOS))]
for name, label in (("tavo2", "Tavo2"), ("vga", "VGA (Tavo1)"), ("tv", "TV (standard)")):
    tiles.append((label + ", Floyd-Steinberg", Image.open(f"{work}/{name}.png").convert("RGB")))
gap, caption = 8, 18
sheet = Image.new("RGB", (2 * 320 + 3 * gap, 2 * (240 + caption) + 3 * gap), (245, 245, 245))
d = ImageDraw.Draw(sheet)
for i, (label, tile) in enumerate(tiles):
    x = gap + (i % 2) * (320 + gap)
    y = gap + (i // 2) * (240 + caption + gap)
    d.text((x, y + 2), label, fill=(20, 20, 20))
    sheet.paste(tile, (x, y + caption))
sheet.save(target, optimize=True)
print("wrote", target)
EOF

# Keep each file small for the repository: pictures of more than 200 KB are stored with a
# 256-colour table.
"$python" - "$out" <<'EOF'
import os, sys
from PIL import Image
for name in sorted(os.listdir(sys.argv[1])):
    path = os.path.join(sys.argv[1], name)
    if name.endswith(".png") and os.path.getsize(path) > 200_000:
        Image.open(path).convert("RGB").quantize(256, dither=Image.Dither.NONE).save(path, optimize=True)
    print(f"{name}: {os.path.getsize(path) // 1024} KB")
EOF
