#!/usr/bin/env bash
# Renders the editor's icon into the hicolor PNG sizes that cmake --install places. The PNGs are
# kept in the repository, so a build needs no SVG renderer; run this again after changing an SVG.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  # The small drawing keeps its squares on whole pixels; the full one is for 32 and up.
  source=zarvex-bitmap-editor.svg
  if [ "$size" -le 24 ]; then source=zarvex-bitmap-editor-small.svg; fi
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --output "hicolor/${size}x${size}/apps/zarvex-bitmap-editor.png" "$source"
done
