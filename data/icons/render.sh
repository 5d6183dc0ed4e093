#!/usr/bin/env bash
# Draws the PNG sizes of the icon from its SVG (needs rsvg-convert, Debian
# package librsvg2-bin). Run after changing the SVG and commit the results.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" org.kestovane.Kestovane.svg -o "${size}x${size}/org.kestovane.Kestovane.png"
done
