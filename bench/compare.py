#!/bin/sh
# Runs itself with /usr/bin/python3 (Debian's, which has Pillow) when it exists, or with $PYTHON.
""":"
if [ -n "$PYTHON" ]; then exec "$PYTHON" "$0" "$@"; fi
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
"""
# Whole-job timing of zarvex-bitmap beside the other converters that are installed: ImageMagick
# (convert-im6.q16), Pillow and netpbm, on the same made-up photographs, palettes and dither
# settings. Every job is a fresh process that reads the picture file and writes an 8-bit BMP, as a
# user or a build script would run it. Runs alternate between the tools and the median is kept.
#
# Needs: python3 with Pillow (Debian: python3-pil). Optional: imagemagick, netpbm, and time
# (GNU /usr/bin/time, for the memory figure). See README.md in this folder.

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

try:
    from PIL import Image, ImageChops, ImageDraw, ImageMath
except ImportError:
    # Started with another python3 (say one first on the PATH) that lacks Pillow: Debian's has it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") \
            and not os.environ.get("PYTHON"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", __file__] + sys.argv[1:])
    sys.exit("compare.py needs Pillow: run it with Debian's /usr/bin/python3 (package python3-pil) "
             "or set PYTHON to an interpreter that has it")

HERE = Path(__file__).resolve().parent
REPO = HERE.parent

# --------------------------------------------------------------------------------------------
# The hardware palettes, as (red, green, blue) for each of the 256 indices.

def tavo2_palette():
    l3 = (0, 32, 73, 105, 149, 181, 222, 254)
    l2 = (0, 74, 181, 255)
    return [(l3[n & 7], l3[(n >> 3) & 7], l2[n >> 6]) for n in range(256)]


def vga_palette():
    pal = [(0, 0, 0)] * 256
    for r in range(4):
        for g in range(4):
            for b in range(4):
                pal[64 * r + 16 * g + 4 * b] = (64 * r, 64 * g, 64 * b)
    return pal


# index, red, green, blue: the same table as conversion/palette.cpp; every other index is black.
TV_TABLE = (
    (2, 0, 0, 0), (3, 52, 52, 52), (4, 114, 114, 114), (5, 177, 177, 177),
    (6, 240, 245, 250), (7, 255, 255, 255), (8, 114, 168, 0), (10, 10, 0, 125),
    (11, 52, 32, 177), (12, 114, 88, 240), (13, 177, 153, 255), (14, 229, 214, 255),
    (24, 188, 136, 0), (26, 0, 0, 127), (27, 32, 46, 167), (28, 92, 108, 229),
    (29, 146, 172, 255), (30, 209, 233, 255), (40, 240, 94, 0), (42, 0, 16, 94),
    (43, 10, 62, 146), (44, 62, 124, 198), (45, 125, 188, 255), (46, 188, 250, 255),
    (56, 255, 58, 0), (58, 0, 32, 52), (59, 0, 78, 104), (60, 52, 138, 159),
    (61, 114, 203, 229), (62, 177, 255, 255), (72, 255, 22, 114), (74, 0, 42, 10),
    (75, 0, 88, 52), (76, 42, 146, 114), (77, 104, 214, 177), (78, 167, 255, 245),
    (88, 255, 6, 250), (90, 0, 52, 0), (91, 0, 94, 10), (92, 52, 156, 73),
    (93, 114, 219, 136), (94, 177, 255, 198), (104, 241, 6, 255), (106, 0, 52, 0),
    (107, 10, 94, 0), (108, 62, 156, 32), (109, 125, 219, 94), (110, 188, 255, 156),
    (120, 177, 26, 255), (122, 0, 42, 0), (123, 32, 93, 0), (124, 84, 151, 5),
    (125, 146, 218, 62), (126, 209, 255, 125), (136, 114, 62, 255), (138, 10, 32, 0),
    (139, 52, 78, 0), (140, 114, 137, 0), (141, 177, 203, 52), (142, 240, 255, 114),
    (152, 42, 99, 255), (154, 32, 16, 0), (155, 76, 62, 0), (156, 136, 125, 10),
    (157, 201, 188, 71), (158, 255, 250, 128), (168, 0, 136, 255), (170, 52, 0, 0),
    (171, 104, 46, 0), (172, 156, 110, 32), (173, 219, 172, 94), (174, 255, 235, 156),
    (184, 0, 177, 250), (186, 73, 0, 0), (187, 114, 32, 10), (188, 167, 94, 73),
    (189, 237, 156, 136), (190, 255, 219, 198), (200, 0, 210, 116), (202, 73, 0, 10),
    (203, 114, 22, 59), (204, 177, 78, 114), (205, 240, 146, 177), (206, 255, 203, 240),
    (216, 0, 229, 0), (218, 73, 0, 61), (219, 114, 16, 104), (220, 167, 73, 168),
    (221, 240, 136, 229), (222, 255, 198, 255), (232, 0, 229, 0), (234, 52, 0, 94),
    (235, 94, 16, 146), (236, 156, 73, 198), (237, 219, 136, 255), (238, 255, 198, 255),
    (248, 42, 206, 0), (250, 32, 0, 119), (251, 71, 22, 167), (252, 136, 83, 229),
    (253, 198, 145, 255), (254, 255, 203, 255),
)
assert len(TV_TABLE) == 102


def tv_palette():
    pal = [(0, 0, 0)] * 256
    for index, red, green, blue in TV_TABLE:
        pal[index] = (red, green, blue)
    return pal


PALETTES = {"tavo2": tavo2_palette, "vga": vga_palette, "tv": tv_palette}


def write_palette_files(folder):
    """For each palette: NAME.pal (768 bytes, all 256 entries, for Pillow's putpalette), NAME.png
    (each distinct colour once, for ImageMagick's -remap) and NAME.ppm (the same, for netpbm)."""
    files = {}
    for name, make in PALETTES.items():
        pal = make()
        distinct = list(dict.fromkeys(pal))
        raw = folder / f"{name}.pal"
        raw.write_bytes(bytes(v for rgb in pal for v in rgb))
        strip = Image.new("RGB", (len(distinct), 1))
        strip.putdata(distinct)
        png = folder / f"{name}.png"
        strip.save(png)
        ppm = folder / f"{name}.ppm"
        strip.save(ppm)
        files[name] = {"pal": raw, "png": png, "ppm": ppm, "colours": len(distinct)}
    return files


# --------------------------------------------------------------------------------------------
# The pictures: a made-up photograph, the same for the same size and seed. Sky gradient with a
# soft sun, textured ground, a shaded ball, flat walls and signs, sensor noise. Built from
# Pillow's own operations (no per-pixel Python), so a 4000 x 3000 picture takes a few seconds.

def _noise_layer(rng, width, height, cell):
    """Smooth value noise: random values on a grid of `cell` pixels, bicubically enlarged."""
    gw, gh = width // cell + 3, height // cell + 3
    grid = Image.frombytes("L", (gw, gh), rng.randbytes(gw * gh))
    big = grid.resize((gw * cell, gh * cell), Image.Resampling.BICUBIC)
    ox, oy = cell, cell
    return big.crop((ox, oy, ox + width, oy + height))


def _radial(side):
    """Distance from the centre of a side x side square: 0 there, 255 at half the side."""
    return Image.radial_gradient("L").resize((side, side), Image.Resampling.BILINEAR)


def make_photo(width, height, seed=1):
    rng = random.Random(seed)
    longest = max(width, height)
    horizon = int(height * rng.uniform(0.40, 0.50))

    # Sky: deep blue at the top to a pale haze at the horizon.
    t = Image.linear_gradient("L").resize((width, max(horizon, 1)), Image.Resampling.BILINEAR)
    sky = Image.merge("RGB", [t.point(lambda v, a=a, b=b: int(a + b * v / 255 + 0.5))
                              for a, b in ((40, 160), (90, 130), (180, 60))])
    # The sun: a bright disc with a glow falling off over three radii.
    sun_r = 0.06 * longest
    sx, sy = rng.uniform(0.60, 0.85) * width, rng.uniform(0.10, 0.22) * height
    side = max(int(8 * sun_r), 2)

    def glow(v):
        d = v / 255 * 4.0
        return 255 if d < 1 else int(255 * 2.718281828 ** (-3.0 * (d - 1.0)) + 0.5)

    mask = _radial(side).point(glow)
    sky.paste(Image.new("RGB", (side, side), (255, 250, 220)),
              (int(sx - side / 2), int(sy - side / 2)), mask)

    # Ground: grass and earth, three octaves of texture over a gradient.
    gh = height - horizon
    n = Image.blend(Image.blend(_noise_layer(rng, width, gh, 61), _noise_layer(rng, width, gh, 13), 0.30 / 0.85),
                    _noise_layer(rng, width, gh, 3), 0.15)
    earth = _noise_layer(rng, width, gh, 200)
    tg = Image.linear_gradient("L").resize((width, max(gh, 1)), Image.Resampling.BILINEAR)
    channels = []
    for expr in ("60 + 90*float(e)/255.0 + 70*(float(n)/255.0 - 0.5) + 30*float(t)/255.0",
                 "110 + 40*(1 - float(e)/255.0) + 90*(float(n)/255.0 - 0.5) - 20*float(t)/255.0",
                 "40 + 30*float(e)/255.0 + 40*(float(n)/255.0 - 0.5)"):
        channels.append(ImageMath.eval(f"convert({expr}, 'L')", e=earth, n=n, t=tg))
    ground = Image.merge("RGB", channels)

    picture = Image.new("RGB", (width, height))
    picture.paste(sky, (0, 0))
    picture.paste(ground, (0, horizon))

    # A shaded ball, lit from the top left.
    ball_r = 0.14 * longest
    bx, by = rng.uniform(0.15, 0.35) * width, rng.uniform(0.62, 0.75) * height
    r = max(int(ball_r), 1)
    # Distance from the lit point (0.4 radii up and left of the centre), as a square of 4 radii
    # around that point; the ball's box is cut out of it.
    dist = _radial(8 * r)  # 255 at 4 radii
    lx = ly = 4 * r
    box = (int(lx - 0.6 * r), int(ly - 0.6 * r), int(lx - 0.6 * r) + 2 * r, int(ly - 0.6 * r) + 2 * r)
    light = dist.crop(box).point(lambda v: int(255 * min(max(1.1 - 0.6 * (v / 255 * 4.0), 0.15), 1.0) + 0.5))
    ball = Image.merge("RGB", [light.point(lambda v, k=k: int(k * v / 255 + 0.5)) for k in (235, 150, 60)])
    disc = Image.new("L", (2 * r, 2 * r), 0)
    ImageDraw.Draw(disc).ellipse((0, 0, 2 * r - 1, 2 * r - 1), fill=255)
    picture.paste(ball, (int(bx - r), int(by - r)), disc)

    # Sensor noise, up to 6 levels either way in each channel.
    noise = [Image.frombytes("L", (width, height), rng.randbytes(width * height)).point(lambda v: v % 13)
             for _ in range(3)]
    picture = Image.merge("RGB", [ImageChops.add(c, nz, 1.0, -6) for c, nz in zip(picture.split(), noise)])

    # Flat areas, noise-free as drawn graphics are: a white wall with two dark windows, a red
    # sign, a road.
    draw = ImageDraw.Draw(picture)

    def rect(x0, y0, x1, y1, colour):
        draw.rectangle((int(x0 * width), int(y0 * height), int(x1 * width) - 1, int(y1 * height) - 1), fill=colour)

    wall_x0, wall_x1, sign_x0 = rng.uniform(0.42, 0.48), rng.uniform(0.62, 0.70), rng.uniform(0.72, 0.78)
    rect(wall_x0, 0.30, wall_x1, 0.62, (232, 228, 218))
    rect(0.47, 0.38, 0.53, 0.50, (24, 26, 34))
    rect(0.56, 0.38, 0.62, 0.50, (24, 26, 34))
    rect(sign_x0, 0.66, 0.95, 0.80, (196, 36, 30))
    rect(0.0, 0.90, 1.0, 1.0, (96, 96, 100))
    return picture


# --------------------------------------------------------------------------------------------
# The tools. Each returns the command for one job, or None when it cannot do that job.

PILLOW_JOB = r"""
import sys
from PIL import Image
src, out, pal, w, h, dither = sys.argv[1:7]
im = Image.open(src).convert("RGB")
size = (int(w), int(h))
if im.size != size:
    im = im.resize(size, Image.Resampling.BOX)
p = Image.new("P", (1, 1))
p.putpalette(open(pal, "rb").read())
d = Image.Dither.FLOYDSTEINBERG if dither == "floyd-steinberg" else Image.Dither.NONE
im.quantize(palette=p, dither=d).save(out)
"""


class Tool:
    def __init__(self, name):
        self.name = name

    def command(self, job, out):
        raise NotImplementedError


class Zarvex(Tool):
    def __init__(self, exe):
        super().__init__("zarvex-bitmap")
        self.exe = exe

    def command(self, job, out):
        size = "original" if job.original else f"{job.width}x{job.height}"
        return [str(self.exe), "--size", size, "--palette", job.palette, "--dither", job.dither,
                "-o", str(out), str(job.input)]


class Pillow(Tool):
    def __init__(self, python):
        super().__init__("pillow")
        self.python = python

    def command(self, job, out):
        if job.dither not in ("none", "floyd-steinberg"):
            return None
        return [self.python, "-c", PILLOW_JOB, str(job.input), str(out), str(job.palette_files["pal"]),
                str(job.width), str(job.height), job.dither]


class ImageMagick(Tool):
    def __init__(self, exe):
        super().__init__("imagemagick")
        self.exe = exe

    def command(self, job, out):
        if job.dither not in ("none", "floyd-steinberg"):
            return None
        cmd = [self.exe, str(job.input)]
        if not job.original:
            cmd += ["-scale", f"{job.width}x{job.height}!"]  # area averaging, as ours
        cmd += ["+dither"] if job.dither == "none" else ["-dither", "FloydSteinberg"]
        cmd += ["-remap", str(job.palette_files["png"]), "-type", "Palette", "-compress", "None",
                f"BMP3:{out}"]
        return cmd


class Netpbm(Tool):
    def __init__(self):
        super().__init__("netpbm")

    def command(self, job, out):
        if job.dither not in ("none", "floyd-steinberg"):
            return None
        decode = "pngtopnm" if job.input.suffix == ".png" else "jpegtopnm"
        stages = [f"{decode} '{job.input}'"]
        if not job.original:
            stages.append(f"pamscale -width {job.width} -height {job.height}")
        fs = "-floyd -norandom" if job.dither == "floyd-steinberg" else "-nofloyd"
        stages.append(f"pnmremap -quiet -mapfile='{job.palette_files['ppm']}' {fs}")
        stages.append("ppmtobmp")
        return ["bash", "-o", "pipefail", "-c", " | ".join(stages) + f" > '{out}'"]


class Job:
    def __init__(self, label, input_path, width, height, original, palette, dither, palette_files):
        self.label = label
        self.input = input_path
        self.width, self.height, self.original = width, height, original
        self.palette, self.dither = palette, dither
        self.palette_files = palette_files


# --------------------------------------------------------------------------------------------

def find_zarvex(given):
    if given:
        exe = Path(given)
        if not exe.is_file():
            sys.exit(f"compare.py: {exe} does not exist")
        return exe.resolve()
    if os.environ.get("ZARVEX_BITMAP"):
        return find_zarvex(os.environ["ZARVEX_BITMAP"])
    candidates = [p for p in REPO.glob("build*/cli/zarvex-bitmap") if p.is_file()]
    candidates += [p for p in REPO.glob("build*/zarvex-bitmap") if p.is_file()]
    if not candidates:
        sys.exit("compare.py: no zarvex-bitmap found in the build folders; build it, or pass --zarvex PATH")
    # The most recently built one.
    return max(candidates, key=lambda p: p.stat().st_mtime).resolve()


def run_once(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    return elapsed, done.returncode, done.stderr.decode(errors="replace").strip()


def time_alternating(commands):
    """commands: {name: (cmd, runs, warm_up)}. A tool with warm_up runs once untimed first; then in
    each round every tool that still needs runs runs once, in turn. A failing run drops the tool.
    Returns {name: [seconds]} or {name: error text}."""
    results = {}
    alive = {}
    for name, (cmd, _, warm_up) in commands.items():
        if warm_up:
            _, rc, err = run_once(cmd)
            if rc != 0:
                results[name] = f"failed (exit {rc}): {err.splitlines()[-1] if err else ''}"
                continue
        alive[name] = []
    for r in range(max((n for _, n, _ in commands.values()), default=0)):
        for name in list(alive):
            cmd, n, _ = commands[name]
            if r < n:
                elapsed, rc, err = run_once(cmd)
                if rc != 0:
                    results[name] = f"failed (exit {rc}): {err.splitlines()[-1] if err else ''}"
                    del alive[name]
                    continue
                alive[name].append(elapsed)
    for name, times in alive.items():
        results[name] = times
    # In the order given.
    return {name: results[name] for name in commands}


def fmt_seconds(s):
    return f"{s * 1000:9.1f} ms" if s < 10 else f"{s:9.2f} s "


def peak_rss_kib(cmd):
    gnu_time = shutil.which("time", path="/usr/bin") or "/usr/bin/time"
    if not Path(gnu_time).exists():
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as f:
        done = subprocess.run([gnu_time, "-f", "%M", "-o", f.name] + cmd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            return None
        text = Path(f.name).read_text().strip().splitlines()
        return int(text[-1]) if text else None


def main():
    ap = argparse.ArgumentParser(description="Times zarvex-bitmap beside ImageMagick, Pillow and netpbm.")
    ap.add_argument("--zarvex", help="the zarvex-bitmap executable (default: the newest build*/cli/zarvex-bitmap)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each tool per case (default 5)")
    ap.add_argument("--slow-runs", type=int, default=3,
                    help="timed runs of ImageMagick and netpbm on 4000 x 3000 (default 3)")
    ap.add_argument("--quick", action="store_true",
                    help="fewer cases and runs: PNG only, tavo2 only, 3 runs, a 50-input batch")
    ap.add_argument("--full", action="store_true",
                    help="every palette and both formats at 4000 x 3000 as well (long)")
    ap.add_argument("--keep", metavar="DIR", help="make the pictures and outputs in DIR and keep them")
    ap.add_argument("--batch", type=int, default=200, help="inputs in the -j batch (default 200)")
    ap.add_argument("--no-batch", action="store_true", help="skip the -j batch")
    ap.add_argument("--only-ratios", action="store_true",
                    help="only the ratios between our own jobs (output formats, palettes), then stop")
    ap.add_argument("--against", metavar="EXE",
                    help="an older zarvex-bitmap to time beside this one in the own-size ratios")
    ap.add_argument("--own-size-only", action="store_true",
                    help="only the own-size ratios of the large photograph (job / its decode alone, peak memory)")
    ap.add_argument("--tools", default="imagemagick,pillow,netpbm",
                    help="the other tools to time, comma-separated (default all installed)")
    args = ap.parse_args()
    if args.quick:
        args.runs = min(args.runs, 3)
        args.slow_runs = min(args.slow_runs, 2)
        args.batch = min(args.batch, 50)

    zarvex = find_zarvex(args.zarvex)
    python = sys.executable
    wanted = {t.strip() for t in args.tools.split(",") if t.strip()}
    others = []
    if "imagemagick" in wanted:
        im = shutil.which("convert-im6.q16")
        if im:
            others.append(ImageMagick(im))
        else:
            print("ImageMagick (convert-im6.q16) not installed: skipped (Debian: imagemagick)")
    if "pillow" in wanted:
        others.append(Pillow(python))
    if "netpbm" in wanted:
        if all(shutil.which(p) for p in ("pngtopnm", "jpegtopnm", "pamscale", "pnmremap", "ppmtobmp")):
            others.append(Netpbm())
        else:
            print("netpbm not installed: skipped (Debian: netpbm)")

    if args.keep:
        work = Path(args.keep).resolve()
        work.mkdir(parents=True, exist_ok=True)
        cleanup = None
    else:
        cleanup = tempfile.TemporaryDirectory(prefix="zarvex-compare-")
        work = Path(cleanup.name)
    outs = work / "out"
    outs.mkdir(exist_ok=True)

    started = time.perf_counter()
    print(f"zarvex-bitmap: {zarvex}")
    print(f"python: {python}   tools: {', '.join(t.name for t in others) or 'none'}")
    print(f"work folder: {work}{' (kept)' if args.keep else ''}")
    print(f"machine: {os.cpu_count()} CPUs, {cpu_model()}")

    palette_files = write_palette_files(work)
    if args.own_size_only:
        own_size_ratios(zarvex, Path(args.against).resolve() if args.against else None, work, outs, args.runs)
        if cleanup:
            cleanup.cleanup()
        return
    formats = ("png",) if args.quick else ("png", "jpg")
    pictures = {}
    for (w, h) in ((640, 480), (1920, 1080), (4000, 3000)):
        t0 = time.perf_counter()
        photo = make_photo(w, h, seed=1)
        for ext in formats:
            path = work / f"photo_{w}x{h}.{ext}"
            if ext == "png":
                photo.save(path, compress_level=6)
            else:
                photo.save(path, quality=90)
            pictures[(w, h, ext)] = path
        print(f"made the {w} x {h} picture ({', '.join(formats)}) in {time.perf_counter() - t0:.1f} s")

    # The cases: (source size, target size or None for its own size, palettes, formats).
    palettes_small = ("tavo2",) if args.quick else ("tavo2", "vga", "tv")
    palettes_large = ("tavo2", "vga", "tv") if args.full else ("tavo2",)
    formats_large = formats if args.full else ("png",)
    cases = []
    for (src, dst) in (((640, 480), (160, 120)), ((1920, 1080), (320, 240))):
        for ext in formats:
            for pal in palettes_small:
                for dither in ("none", "floyd-steinberg"):
                    cases.append((src, dst, ext, pal, dither))
    for ext in formats_large:
        for pal in palettes_large:
            for dither in ("none", "floyd-steinberg"):
                cases.append(((4000, 3000), None, ext, pal, dither))
    if "jpg" in formats and "jpg" not in formats_large:
        # The large photograph as a camera gives it: the JPEG reader's whole-job target.
        cases.append(((4000, 3000), None, "jpg", "tavo2", "floyd-steinberg"))

    ours = Zarvex(zarvex)
    compare_own_ratios(ours, pictures, outs, max(args.runs, 5 if args.quick else 11))
    if args.only_ratios:
        print()
        print(f"total time of this comparison: {time.perf_counter() - started:.0f} s")
        if cleanup:
            cleanup.cleanup()
        return
    medians = {}
    print()
    print(f"Median wall time of the whole job (decode, scale, map, write), {args.runs} runs each "
          f"({args.slow_runs} for ImageMagick and netpbm at 4000 x 3000), runs alternating; "
          "ratio = ours / theirs, below 1 means zarvex-bitmap is faster.")
    header = f"{'case':<52} {'tool':<14} {'median':>12} {'runs':>5} {'ours/theirs':>12}"
    print(header)
    print("-" * len(header))
    for (src, dst, ext, pal, dither) in cases:
        w, h = dst if dst else src
        target = f"{w}x{h}" if dst else "own size"
        label = f"{src[0]}x{src[1]} {ext} -> {target}, {pal}, {dither}"
        job = Job(label, pictures[(src[0], src[1], ext)], w, h, dst is None, pal, dither, palette_files[pal])
        commands = {}
        for tool in [ours] + others:
            cmd = tool.command(job, outs / f"{tool.name}.bmp")
            if cmd is None:
                continue
            # The slow ones are not warmed up: the picture is already in the page cache from the
            # others' warm-up, and a single netpbm run with dithering takes many seconds.
            slow = dst is None and tool.name in ("imagemagick", "netpbm")
            commands[tool.name] = (cmd, args.slow_runs if slow else args.runs, not slow)
        results = time_alternating(commands)
        ours_t = results.get(ours.name)
        ours_med = statistics.median(ours_t) if isinstance(ours_t, list) else None
        for i, (name, res) in enumerate(results.items()):
            first = label if i == 0 else ""
            if isinstance(res, str):
                print(f"{first:<52} {name:<14} {res}")
                continue
            med = statistics.median(res)
            medians[(label, name)] = med
            ratio = "" if name == ours.name or ours_med is None else f"{ours_med / med:12.2f}"
            print(f"{first:<52} {name:<14} {fmt_seconds(med):>12} {len(res):>5} {ratio:>12}")
        sys.stdout.flush()

    # The targets (benchmark targets, not tests).
    print()
    print("Targets:")

    def check(label, other, limit, words):
        a, b = medians.get((label, "zarvex-bitmap")), medians.get((label, other))
        if a is None or b is None:
            print(f"  {words}: not measured ({other} missing)")
            return
        ratio = a / b
        print(f"  {words}: {ratio:.3f} x {other}  (target at most {limit})  {'met' if ratio <= limit else 'NOT MET'}")

    big = "4000x3000 png -> own size, tavo2, floyd-steinberg"
    check(big, "pillow", 0.6, "4000x3000 PNG, own size, floyd-steinberg")
    check(big, "imagemagick", 0.25, "4000x3000 PNG, own size, floyd-steinberg")
    check("4000x3000 jpg -> own size, tavo2, floyd-steinberg", "pillow", 0.45,
          "4000x3000 JPEG, own size, floyd-steinberg")
    for dither in ("none", "floyd-steinberg"):
        small = f"640x480 png -> 160x120, tavo2, {dither}"
        check(small, "pillow", 0.35, f"640x480 PNG -> 160x120, {dither}")
        check(small, "netpbm", 1.0, f"640x480 PNG -> 160x120, {dither}")

    if not args.quick:
        compare_jpeg_decoding(zarvex, pictures[(4000, 3000, "jpg")], args.runs)
    own_size_ratios(zarvex, Path(args.against).resolve() if args.against else None, work, outs, args.runs,
                    {ext: pictures[(4000, 3000, ext)] for ext in formats})

    # Peak memory of the large job.
    print()
    print("Peak resident size, 4000x3000 PNG at its own size, floyd-steinberg (/usr/bin/time -f %M; MB = 10^6 bytes; "
          "the decoded picture alone is 48 MB):")
    job = Job(big, pictures[(4000, 3000, "png")], 4000, 3000, True, "tavo2", "floyd-steinberg",
              palette_files["tavo2"])
    for tool in [ours] + others:
        cmd = tool.command(job, outs / f"{tool.name}.bmp")
        if args.quick and tool is not ours:
            continue
        kib = peak_rss_kib(cmd) if cmd else None
        note = " (the largest stage of the pipeline)" if tool.name == "netpbm" else ""
        if kib is None:
            print(f"  {tool.name:<14} not measured (GNU time missing, package time, or the job failed)")
            continue
        mb = kib * 1024 / 1e6
        target = ""
        if tool is ours:
            target = f"   (target under 120 MB: {'met' if mb < 120 else 'NOT MET'})"
        print(f"  {tool.name:<14} {mb:7.1f} MB{note}{target}")

    # The batch, when the command line converts several inputs in parallel.
    print()
    if args.no_batch:
        print("Batch: skipped (--no-batch)")
    elif not accepts_jobs(zarvex):
        print("Batch: skipped, this zarvex-bitmap has no --jobs option")
    else:
        batch_dir = work / "batch"
        batch_dir.mkdir(exist_ok=True)
        inputs = []
        t0 = time.perf_counter()
        # 20 different pictures, each under several names: every input is its own file.
        distinct = min(args.batch, 20)
        for k in range(args.batch):
            path = batch_dir / f"photo_{k:03d}.png"
            if not path.exists():
                if k < distinct:
                    make_photo(640, 480, seed=1000 + k).save(path, compress_level=6)
                else:
                    shutil.copyfile(batch_dir / f"photo_{k % distinct:03d}.png", path)
            inputs.append(str(path))
        print(f"Batch: made {args.batch} inputs of 640 x 480 ({distinct} different pictures) "
              f"in {time.perf_counter() - t0:.1f} s")
        n = os.cpu_count() or 1
        out_dir = outs / "batch"
        out_dir.mkdir(exist_ok=True)
        base = [str(zarvex), "--dither", "floyd-steinberg", "-O", str(out_dir)]
        commands = {"-j 1": (base[:1] + ["-j", "1"] + base[1:] + inputs, args.runs, True),
                    f"-j {n}": (base[:1] + ["-j", str(n)] + base[1:] + inputs, args.runs, True)}
        res = time_alternating(commands)
        print(f"  {args.batch} inputs of 640 x 480 -> 160x120, tavo2, floyd-steinberg:")
        meds = {}
        for name, r in res.items():
            if isinstance(r, str):
                print(f"    {name:<6} {r}")
            else:
                meds[name] = statistics.median(r)
                print(f"    {name:<6} {fmt_seconds(meds[name])}  ({len(r)} runs, "
                      f"{meds[name] / args.batch * 1000:.2f} ms an input)")
        if len(meds) == 2:
            print(f"    speed-up with -j {n}: {meds['-j 1'] / meds[f'-j {n}']:.2f} x")
        # The same batch with the TV palette against VGA: what setting up the palette's search
        # costs each conversion.
        palette_runs = {pal: (base[:1] + ["-j", str(n), "--palette", pal] + base[1:] + inputs, args.runs, True)
                        for pal in ("vga", "tv")}
        load_before = load_average()
        by_palette = time_alternating(palette_runs)
        if all(isinstance(r, list) for r in by_palette.values()):
            tv, vga = (statistics.median(by_palette[p]) for p in ("tv", "vga"))
            print(f"    -j {n} with tv {fmt_seconds(tv).strip()}, with vga {fmt_seconds(vga).strip()}: "
                  f"tv / vga {tv / vga:.2f}   (load average {load_before} before, {load_average()} after)")
        cap, low, high = parallel_capacity(n, args.batch)
        print(f"    for comparison, {args.batch} pure-CPU tasks of a few ms on {n} processes against one: "
              f"{cap:.2f} x faster (from {low:.2f} to {high:.2f} in 3 rounds)")

    print()
    print(f"total time of this comparison: {time.perf_counter() - started:.0f} s")
    if cleanup:
        cleanup.cleanup()


def load_average():
    try:
        return " ".join(f"{v:.2f}" for v in os.getloadavg())
    except OSError:
        return "unknown"


def compare_own_ratios(ours, pictures, outs, runs):
    """Ratios between two of our own jobs that differ in one setting, each pair run side by side,
    alternating, in the same minute: what the one setting costs, whatever the machine's load. The
    load average is printed beside each, since a busy machine stretches both sides unevenly."""
    print()
    print(f"Our own jobs against each other: medians of {runs} alternating runs of each side.")
    big = pictures[(4000, 3000, "png")]
    small = pictures[(640, 480, "png")]

    def job(picture, size, palette, dither, out):
        return [str(ours.exe), "--size", size, "--palette", palette, "--dither", dither, "-o", str(outs / out),
                str(picture)]

    pairs = [
        # (what, A, B, target for A / B or None)
        (".png output job / .bmp output job, 4000x3000 own size, tavo2, floyd-steinberg",
         job(big, "original", "tavo2", "floyd-steinberg", "ratio.png"),
         job(big, "original", "tavo2", "floyd-steinberg", "ratio.bmp"), 1.5),
        (".png output job / .bmp output job, 640x480 -> 160x120, tavo2, floyd-steinberg",
         job(small, "160x120", "tavo2", "floyd-steinberg", "ratio.png"),
         job(small, "160x120", "tavo2", "floyd-steinberg", "ratio.bmp"), None),
    ]
    for dither in ("floyd-steinberg", "none"):
        pairs.append((f"640x480 -> 160x120 TV / VGA, {dither}",
                      job(small, "160x120", "tv", dither, "tv.bmp"),
                      job(small, "160x120", "vga", dither, "vga.bmp"), 1.05))
    for what, a, b, target in pairs:
        load_before = load_average()
        res = time_alternating({"a": (a, runs, True), "b": (b, runs, True)})
        if not all(isinstance(r, list) for r in res.values()):
            print(f"  {what}: failed ({res['a'] if isinstance(res['a'], str) else res['b']})")
            continue
        ma, mb = statistics.median(res["a"]), statistics.median(res["b"])
        verdict = "" if target is None else \
            f"  (target at most {target}: {'met' if ma / mb <= target else 'NOT MET'})"
        print(f"  {what}: {ma / mb:.3f}   [{fmt_seconds(ma).strip()} / {fmt_seconds(mb).strip()}]{verdict}   "
              f"load average {load_before} before, {load_average()} after")
        sys.stdout.flush()


def compare_jpeg_decoding(zarvex, picture, runs):
    """Our JPEG decoding of the file (Image::Decode in conversion_bench, built beside the command
    line) against libjpeg-turbo's djpeg decoding it to /dev/null, each the median of its runs."""
    print()
    bench = zarvex.parent.parent / "bench" / "conversion_bench"
    djpeg = shutil.which("djpeg")
    if not bench.is_file() or not djpeg:
        print("JPEG decoding: skipped (needs bench/conversion_bench in the build and djpeg, "
              "Debian: libjpeg-turbo-progs)")
        return
    rounds = max(runs, 5)
    ours, theirs = [], []
    for _ in range(rounds):
        done = subprocess.run([str(bench), f"--decode-file={picture}", "--benchmark_filter=^DecodeFile/",
                               "--benchmark_min_time=0.5", "--benchmark_format=json"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if done.returncode != 0:
            print("JPEG decoding: conversion_bench failed")
            return
        result = json.loads(done.stdout)["benchmarks"][0]
        ours.append(result["real_time"] / 1000.0)  # reported in milliseconds
        theirs.append(statistics.median(run_once([djpeg, "-outfile", "/dev/null", str(picture)])[0]
                                        for _ in range(10)))
    a, b = statistics.median(ours), statistics.median(theirs)
    print(f"JPEG decoding, 4000 x 3000 (quality 90), {rounds} rounds alternating:")
    print(f"  zarvex Image::Decode {fmt_seconds(a)}   djpeg -outfile /dev/null {fmt_seconds(b)}   "
          f"ratio {a / b:.2f}  (target at most 1.2)  {'met' if a / b <= 1.2 else 'NOT MET'}")


def own_size_ratios(zarvex, older, work, outs, runs, pictures=None):
    """The large photograph at its own size (VGA, Floyd-Steinberg) against its decode alone
    (`-s 1x1 -d none`), for JPEG and PNG: whole-process runs, the job and the decode alternating
    (and with them an older build's, when given), the load average printed with each figure. Then
    the peak resident size of the job against the decoded picture (W x H x 4 bytes)."""
    w, h = 4000, 3000
    if pictures is None:
        pictures = {}
        photo = make_photo(w, h, seed=1)
        for ext in ("jpg", "png"):
            pictures[ext] = work / f"photo_{w}x{h}.{ext}"
            if ext == "png":
                photo.save(pictures[ext], compress_level=6)
            else:
                photo.save(pictures[ext], quality=90)
    builds = [("new", zarvex)] + ([("old", older)] if older else [])
    rounds = max(runs, 11)
    print()
    print(f"Own size, {w} x {h}, vga, floyd-steinberg: job / its decode alone (-s 1x1 -d none), "
          f"medians of {rounds} alternating runs each (target at most 1.3)")
    for ext, picture in pictures.items():
        commands = {}
        for name, exe in builds:
            commands[f"{name} job"] = ([str(exe), "-s", "original", "-p", "vga", "-d", "floyd-steinberg", "-o",
                                        str(outs / f"own-{name}.bmp"), str(picture)], rounds, True)
            commands[f"{name} decode"] = ([str(exe), "-s", "1x1", "-d", "none", "-o",
                                           str(outs / f"one-{name}.bmp"), str(picture)], rounds, True)
        before = load_average()
        res = time_alternating(commands)
        after = load_average()
        for name, _ in builds:
            job, decode = res[f"{name} job"], res[f"{name} decode"]
            if isinstance(job, str) or isinstance(decode, str):
                print(f"  {ext} {name}: {job if isinstance(job, str) else decode}")
                continue
            a, b = statistics.median(job), statistics.median(decode)
            print(f"  {ext:<4} {name}: job {fmt_seconds(a)}  decode {fmt_seconds(b)}  ratio {a / b:.2f}  "
                  f"{'met' if a / b <= 1.3 else 'NOT MET'}   (load average {before}; after: {after})")
    picture_bytes = w * h * 4
    print(f"Peak resident size of the job / the decoded picture ({picture_bytes / 1e6:.0f} MB), "
          "/usr/bin/time -f %M (target at most 0.7):")
    for ext, picture in pictures.items():
        for name, exe in builds:
            kib = peak_rss_kib([str(exe), "-s", "original", "-p", "vga", "-d", "floyd-steinberg", "-o",
                                str(outs / f"own-{name}.bmp"), str(picture)])
            if kib is None:
                print(f"  {ext:<4} {name}: not measured (GNU time missing, package time, or the job failed)")
                continue
            ratio = kib * 1024 / picture_bytes
            print(f"  {ext:<4} {name}: {kib * 1024 / 1e6:6.1f} MB  ratio {ratio:.2f}  "
                  f"{'met' if ratio <= 0.7 else 'NOT MET'}   (load average {load_average()})")


def _spin(_):
    x = 0
    for i in range(60000):
        x += i * i
    return x


def parallel_capacity(n, tasks, rounds=3):
    """How much faster this machine runs `tasks` small pure-CPU jobs (a few ms each, no disk) on
    n processes than on one: the most a batch can gain here. On a virtual machine whose cores
    share the host's, it can be well below n."""
    import multiprocessing
    ratios = []
    for _ in range(rounds):
        times = []
        for workers in (1, n):
            with multiprocessing.Pool(workers) as pool:
                pool.map(_spin, range(2 * workers))  # the workers are started and warm
                t = time.perf_counter()
                pool.map(_spin, range(tasks), chunksize=1)
                times.append(time.perf_counter() - t)
        ratios.append(times[0] / times[1])
    return statistics.median(ratios), min(ratios), max(ratios)


def accepts_jobs(zarvex):
    try:
        done = subprocess.run([str(zarvex), "--help"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "--jobs" in done.stdout


def cpu_model():
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    main()
