#!/bin/sh
# Writes the all-black 1024 x 768 one-bit Windows bitmap (98,366 bytes) to $1.
# Used by the build for the compiled-in preview and by scripts/demo for the
# black frame that the DMD shows between masks.
set -eu
out=${1:?usage: make_allblack.sh OUTPUT}
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
{
  # File header: "BM", file size 98366, two reserved words, pixel data at 62.
  printf 'BM\076\200\001\000\000\000\000\000\076\000\000\000'
  # Information header: size 40, width 1024, height 768 (bottom-up), 1 plane,
  # 1 bit per pixel, no compression, image size 98304, 3780 pixels per metre
  # both ways, no colours used, no important colours.
  printf '\050\000\000\000\000\004\000\000\000\003\000\000\001\000\001\000'
  printf '\000\000\000\000\000\200\001\000\304\016\000\000\304\016\000\000'
  printf '\000\000\000\000\000\000\000\000'
  # Palette: index 0 black, index 1 white.
  printf '\000\000\000\000\377\377\377\000'
  # 768 rows of 128 bytes, every pixel index 0.
  head -c 98304 /dev/zero
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT
