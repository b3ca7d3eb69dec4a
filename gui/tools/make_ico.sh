#!/bin/sh
# Writes the window icon of gui/window_icon.h as a Windows .ico file: one image, the PNG
# itself (icon files hold PNG images since Windows Vista). Used by the Windows build.
#   make_ico.sh gui/window_icon.h out.ico
set -eu
header=$1
out=$2
png=$out.png
sed -n 's/^ *"\([A-Za-z0-9+/=]*\)";\{0,1\}$/\1/p' "$header" | tr -d '\n' | base64 -d >"$png"
size=$(wc -c <"$png")
# The PNG's own width and height, from its IHDR chunk (bytes 16 to 23, big-endian).
width=$(od -An -tu1 -j19 -N1 "$png" | tr -d ' ')
height=$(od -An -tu1 -j23 -N1 "$png" | tr -d ' ')
byte() { printf "\\$(printf '%03o' "$1")"; }
le32() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 24 & 255)); }
{
  # ICONDIR: reserved, type 1 (icon), one image.
  byte 0; byte 0; byte 1; byte 0; byte 1; byte 0
  # ICONDIRENTRY: width, height, no palette, reserved, 1 plane, 32 bits, size, offset 22.
  byte "$width"; byte "$height"; byte 0; byte 0; byte 1; byte 0; byte 32; byte 0
  le32 "$size"; le32 22
  cat "$png"
} >"$out.part"
mv "$out.part" "$out"
rm -f "$png"
