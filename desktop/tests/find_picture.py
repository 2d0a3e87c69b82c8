"""Finds a MacPaint picture, pixel for pixel, in a screenshot.

    find_picture.py SCREENSHOT.ppm PICTURE.pbm

SCREENSHOT is a raw PPM (P6, maxval 255) of the screen; PICTURE the raw
PBM (P4) of the 576 x 720 picture.  Exit status 0 when the whole picture
appears somewhere at its own size (black for a set bit, white for a clear
one, each channel within 48 of it), printing where; 1 when it does not;
2 when a file cannot be read.
"""
import sys


def read_netpbm(path, magic):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < (4 if magic == b"P6" else 3):
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != magic:
        print(f"{path} is not a raw {magic.decode()} file", file=sys.stderr)
        sys.exit(2)
    return [int(x) for x in fields[1:]], data[at + 1 :]


(width, height, maxval), shot = read_netpbm(sys.argv[1], b"P6")
(pw, ph), bits = read_netpbm(sys.argv[2], b"P4")
if maxval != 255:
    print(f"{sys.argv[1]}: maxval {maxval}, not 255", file=sys.stderr)
    sys.exit(2)
stride = (pw + 7) // 8

# One byte a pixel: 1 black, 0 white, 2 neither; from the red channel first.
classes = bytes(1 if v < 48 else 0 if v > 207 else 2 for v in range(256))
red = shot[0::3].translate(classes)
want = [
    bytes((bits[y * stride + x // 8] >> (7 - x % 8)) & 1 for x in range(pw)) for y in range(ph)
]

# The row with the most changes between black and white fixes the place.
key = max(range(ph), key=lambda y: sum(a != b for a, b in zip(want[y], want[y][1:])))
for sy in range(key, height - (ph - key) + 1):
    line = red[sy * width : (sy + 1) * width]
    x = line.find(want[key])
    while x != -1:
        top = sy - key
        if all(red[(top + y) * width + x : (top + y) * width + x + pw] == want[y] for y in range(ph)):
            # The other channels must agree: grey, not a colour.
            ok = all(
                shot[3 * ((top + y) * width + x) + 1 : 3 * ((top + y) * width + x + pw) : 3].translate(classes)
                == want[y]
                and shot[3 * ((top + y) * width + x) + 2 : 3 * ((top + y) * width + x + pw) : 3].translate(classes)
                == want[y]
                for y in range(ph)
            )
            if ok:
                print(f"the picture is at ({x}, {top}) of the {width}x{height} screen")
                sys.exit(0)
        x = line.find(want[key], x + 1)
print("the picture is not on the screen")
sys.exit(1)
