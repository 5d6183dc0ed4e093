#!/usr/bin/env bash
# Draws the PNG sizes of the icon from its SVG (needs rsvg-convert, Debian
# package librsvg2-bin). Run after changing the SVG and commit the results.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" org.kestovane.Kestovane.svg -o "${size}x${size}/org.kestovane.Kestovane.png"
done
# The Windows program's icon, all sizes in one file (ImageMagick's convert;
# the 128 size is left out, Windows scales the 256 one).
convert 16x16/org.kestovane.Kestovane.png 24x24/org.kestovane.Kestovane.png 32x32/org.kestovane.Kestovane.png \
  48x48/org.kestovane.Kestovane.png 64x64/org.kestovane.Kestovane.png 256x256/org.kestovane.Kestovane.png kestovane.ico
