#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 root, as `apt-get install ./file.deb` would on a
# new machine, and starts both programs there: zarvex-bitmap converts a picture into every format,
# and the editor starts on Qt's offscreen platform. Then it checks the package as Debian does, with
# the root's own tools: lintian --pedantic on the .deb (an error or a warning fails),
# desktop-file-validate on the desktop entry and appstreamcli on the metainfo.
#
#   packaging/test-install-in-chroot.sh build/zarvex-bitmap-editor_1.0.0.1_amd64.deb [ROOT]
#
# Run as root; needs debootstrap. ROOT (default: a new folder under /tmp) is made with
# `debootstrap --variant=minbase bookworm` unless it already holds a system, in which case it is
# reused. The mirror is MIRROR if set, otherwise the first Debian mirror in this machine's apt sources.
# Not part of CI: it needs the network and a few minutes.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 PACKAGE.deb [ROOT]" >&2
  exit 2
fi
deb=$(realpath "$1")
root=${2:-$(mktemp -d /tmp/zarvex-root.XXXXXX)}

find_mirror() {
  {
    # One-line sources: deb [options] URI suite components
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; break } }'
    # deb822 sources: URIs: URI...
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk '$1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }'
  } | grep -E '/debian/?$' | head -n 1
}
mirror=${MIRROR:-$(find_mirror)}
if [ -z "$mirror" ]; then
  echo "no Debian mirror found in the apt sources; set MIRROR" >&2
  exit 1
fi

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "== debootstrap --variant=minbase bookworm $root $mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
fi

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cleanup() {
  umount "$root/dev" || true
  umount "$root/proc" || true
}
trap cleanup EXIT

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

name=$(basename "$deb")
cp "$deb" "$root/tmp/$name"
echo "== apt-get install ./$name"
in_root apt-get update -q
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$name"

echo "== installed files"
in_root dpkg -L zarvex-bitmap-editor | while read -r f; do if [ -f "$root$f" ]; then echo "$f"; fi; done | sort
echo "== libraries the programs cannot find (none expected)"
# zarvex-bitmap's modules too (Qt's readers and writers, the TIFF reader), which it opens only
# when a picture needs them (the PPM and the TIFF below do).
modules=$(in_root dpkg -L zarvex-bitmap-editor | grep '\.so$' || true)
missing=$(in_root ldd /usr/bin/zarvex-bitmap /usr/bin/Tavo2_ResourceEditor $modules | grep 'not found' || true)
if [ -n "$missing" ]; then
  echo "$missing"
  exit 1
fi
echo "none"

echo "== zarvex-bitmap --version"
in_root zarvex-bitmap --version

# A 64 x 48 colour gradient as a binary PPM, which Qt reads without a plugin.
picture="$root/tmp/gradient.ppm"
{
  printf 'P6\n64 48\n255\n'
  for ((y = 0; y < 48; y++)); do
    for ((x = 0; x < 64; x++)); do
      printf "\\x$(printf %02x $((x * 4)))\\x$(printf %02x $((y * 5)))\\x$(printf %02x $(((x + y) * 2)))"
    done
  done
} >"$picture"

echo "== zarvex-bitmap: one picture into every format"
mkdir -p "$root/tmp/out"
for ext in bmp png bin h; do
  in_root zarvex-bitmap -s 32x24 -p vga -d floyd-steinberg -o "/tmp/out/gradient.$ext" /tmp/gradient.ppm
done
ls -l "$root/tmp/out"
size=$(stat -c %s "$root/tmp/out/gradient.bin")
if [ "$size" != $((32 * 24)) ]; then
  echo "gradient.bin is $size bytes, not 768" >&2
  exit 1
fi
head -n 4 "$root/tmp/out/gradient.h"

echo "== zarvex-bitmap: a TIFF, written by Qt's writer and read by the TIFF reader's module"
in_root zarvex-bitmap -s 32x24 -p vga -o /tmp/out/gradient.tif /tmp/gradient.ppm
in_root zarvex-bitmap -s 32x24 -p vga -d none -o /tmp/out/from-tiff.bin /tmp/out/gradient.tif
size=$(stat -c %s "$root/tmp/out/from-tiff.bin")
if [ "$size" != $((32 * 24)) ]; then
  echo "from-tiff.bin is $size bytes, not 768" >&2
  exit 1
fi

echo "== the man pages"
for page in zarvex-bitmap Tavo2_ResourceEditor; do
  in_root sh -c "zcat /usr/share/man/man1/$page.1.gz | head -n 4 | tail -n 2"
done

echo "== Tavo2_ResourceEditor on the offscreen platform"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  Tavo2_ResourceEditor >"$root/tmp/editor.log" 2>&1 &
editor=$!
sleep 5
if kill -0 "$editor" 2>/dev/null; then
  echo "the editor is running after 5 s (pid $editor); stopping it"
  kill "$editor"
  wait "$editor" 2>/dev/null || true
else
  wait "$editor" && status=0 || status=$?
  echo "the editor exited early with status $status:" >&2
  cat "$root/tmp/editor.log" >&2
  exit 1
fi
echo "== the platform plugins the desktop session uses"
find "$root/usr/lib" -path '*/qt6/plugins/platforms/*.so' -printf '%f\n' | sort

# The checkers come last, so that the programs above ran with only what the package pulled in.
echo "== apt-get install lintian desktop-file-utils appstream"
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lintian desktop-file-utils appstream" >"$root/tmp/checkers.log" 2>&1 ||
  { tail -n 20 "$root/tmp/checkers.log" >&2; exit 1; }
echo "== desktop-file-validate"
in_root desktop-file-validate /usr/share/applications/zarvex-bitmap-editor.desktop
echo "valid"
echo "== appstreamcli validate --no-net"
in_root appstreamcli validate --no-net /usr/share/metainfo/com.zarvex.BitmapEditor.metainfo.xml
echo "== lintian --pedantic $name"
# Informational (I:), experimental (X:) and pedantic (P:) notes are shown but pass; an error or
# a warning fails, as does lintian failing to run.
lintian_status=0
report=$(in_root lintian -I -E --pedantic --fail-on error,warning "/tmp/$name" 2>&1) || lintian_status=$?
report=$(grep -v 'running with root privileges' <<<"$report" || true)
if [ -n "$report" ]; then echo "$report"; else echo "(no tags)"; fi
if [ "$lintian_status" != 0 ] || grep -qE '^[EW]: ' <<<"$report"; then
  echo "lintian reports an error or a warning (status $lintian_status)" >&2
  exit 1
fi
echo "== done: $root"
