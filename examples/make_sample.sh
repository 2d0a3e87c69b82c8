#!/usr/bin/env bash
# Makes examples/sample.mac, the project's sample MacPaint document: a
# 576 x 720 picture with text, a row of fill patterns and a line drawing,
# built with netpbm's own generators and encoded with pbmtomacp.  Every
# generator that draws at random is given a fixed seed, so running this again
# makes the same file.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

W=576
H=720

# The drawing: text, frames, a house under a sun, a wave and a star, drawn in
# black on white by ppmdraw.  The wave and the star are computed point by point.
curves=$(awk 'BEGIN {
  pi = atan2(0, -1)
  # a sine wave across the page
  for (x = 40; x < 536; x += 4) {
    y1 = 640 + 30 * sin((x - 40) / 496 * 4 * pi)
    y2 = 640 + 30 * sin((x + 4 - 40) / 496 * 4 * pi)
    printf "line %d %d %d %d;\n", x, y1, x + 4, y2
  }
  # a seven-pointed star
  n = 7; cx = 440; cy = 440; r = 80
  for (k = 0; k < n; k++) {
    a = -pi / 2 + k * 2 * pi / n
    b = -pi / 2 + ((k + 3) % n) * 2 * pi / n
    printf "line %d %d %d %d;\n", cx + r * cos(a), cy + r * sin(a), cx + r * cos(b), cy + r * sin(b)
  }
  # frames just outside the six pattern swatches pasted in below
  for (i = 0; i < 6; i++) {
    x0 = 24 + i * 92 - 2; x1 = x0 + 83; y0 = 148; y1 = 271
    printf "line %d %d %d %d; line %d %d %d %d; line %d %d %d %d; line %d %d %d %d;\n", x0, y0, x1, y0, x1, y0, x1, y1, x1, y1, x0, y1, x0, y1, x0, y0
  }
  # the sun'"'"'s rays
  for (k = 0; k < 12; k++) {
    a = k * 2 * pi / 12
    printf "line %d %d %d %d;\n", 200 + 36 * cos(a), 340 + 36 * sin(a), 200 + 52 * cos(a), 340 + 52 * sin(a)
  }
}')

ppmmake white $W $H >"$tmp/canvas.ppm"
ppmdraw -script="
setcolor black;
text 36 78 40 0 \"vs_pntg sample\";
text 38 112 16 0 \"MacPaint: 576 x 720 pixels, one bit each\";
line 24 128 552 128;
text 36 300 14 0 \"patterns\";
line 24 310 552 310;
circle 200 340 28;
line 60 560 60 450; line 60 450 180 450; line 180 450 180 560; line 60 560 180 560;
line 50 450 120 390; line 120 390 190 450;
filledrectangle 105 500 30 60;
filledrectangle 75 470 20 20; filledrectangle 145 470 20 20;
circle 440 440 90;
$curves
text 36 700 14 0 \"drawn with ppmdraw, encoded with pbmtomacp\";
" "$tmp/canvas.ppm" | ppmtopgm | pamditherbw -threshold | pamtopnm >"$tmp/page.pbm"

# The patterns: six swatches of 80 x 120 under the title, each framed.
swatch() { pamcut -width 80 -height 120 | pamtopnm >"$tmp/swatch$1.pbm"; }
pbmmake -gray 80 120 | swatch 1
pgmramp -lr 80 120 | pamditherbw | swatch 2
pgmramp -tb 80 120 | pamditherbw -cluster4 | swatch 3
pgmnoise -randomseed=1518 80 120 | pamditherbw -threshold | swatch 4
pbmmake -black 80 120 | swatch 5
pbmtext -builtin fixed "MacPaint MacPaint" | pnmtile 80 120 | swatch 6

page="$tmp/page.pbm"
for i in 1 2 3 4 5 6; do
  x=$((24 + (i - 1) * 92))
  pnmpaste "$tmp/swatch$i.pbm" "$x" 150 "$page" >"$tmp/next.pbm"
  mv "$tmp/next.pbm" "$page"
done
pbmtomacp "$page" >sample.mac
echo "wrote $(pwd)/sample.mac ($(wc -c <sample.mac) bytes)"
