#!/usr/bin/env bash
# Reads both dialogs of the editor through AT-SPI, the accessibility bus that screen readers use,
# prints their trees and fails when a control has an empty name.
#
#   tools/accessibility-check.sh BUILD_DIR [EDITOR]
#
# EDITOR defaults to BUILD_DIR/ui/Tavo2_ResourceEditor. Needs xvfb-run, xdotool, dbus-run-session,
# at-spi2-core and python3-pyatspi. The editor runs on an X server and a D-Bus session of its own,
# with Qt's accessibility bridge switched on as a screen reader would switch it on.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

if [[ "${1:-}" == --inside ]]; then
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion
    unset QT_QPA_PLATFORMTHEME
    exec "$PYTHON" "$here/accessibility-tree.py" "$2" "$3"
fi

if [[ $# -lt 1 ]]; then
    echo "usage: $0 BUILD_DIR [EDITOR]" >&2
    exit 2
fi
editor=${2:-$1/ui/Tavo2_ResourceEditor}
[[ -x "$editor" ]] || { echo "no editor at $editor" >&2; exit 1; }
editor=$(cd "$(dirname "$editor")" && pwd)/$(basename "$editor")
for tool in xvfb-run xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
# The distribution's python3 has pyatspi; another python3 first in PATH may not (PYTHON=... to
# choose one).
export PYTHON=${PYTHON:-}
for candidate in python3 /usr/bin/python3; do
    [[ -z "$PYTHON" ]] && "$candidate" -c "import pyatspi" 2>/dev/null && PYTHON=$(command -v "$candidate")
done
[[ -n "$PYTHON" ]] || { echo "python3-pyatspi is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An empty home: no settings of the user's desktop reach the editor or the file dialog.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The picture to load: 64 x 48, made here.
"$PYTHON" - "$work/cat.png" <<'PY'
import sys, zlib, struct
w, h = 64, 48
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 4, y * 5, (x + y) * 2)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

timeout 120 xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$0" --inside "$editor" "$work/cat.png"
