"""Bare documents on either side of the MacPaint threshold, and the verdict
every host must give each of them under each name.

A bare data fork has no signature: identification scores its header and
its rows, and a MacPaint name (".mac") adds a little.  These documents sit
where that little decides, so a host that reads the name, or the desktop's
type in its place, differently from another shows here.  Every host's test
reads this one table: the Python tests import it, the desktop's loader test
runs it as a program to write the files and the table.

    borderline.py OUTDIR   writes OUTDIR/ID.mac, OUTDIR/ID.bin and
                           OUTDIR/table.tsv: file, then 1 (a MacPaint
                           document) or 0, one file a line
"""

import os
import struct
import sys

ROWS = 720


def document(version, overrun, after, after_byte=0x55):
    """A bare data fork: the header with its version, then ROWS rows of one
    run each, the first overrun of them a run of 73 bytes (one more than a
    row holds), then after bytes that are not rows."""
    header = struct.pack(">I", version) + bytes(508)
    rows = bytes([0xB8, 0xAA]) * overrun + bytes([0xB9, 0x00]) * (ROWS - overrun)
    return header + rows + bytes([after_byte]) * after


# id, what it is, its bytes, the verdict without a MacPaint name, and with one.
CASES = [
    ("overrun-100", "version 2, 100 rows overrun, 5000 bytes after", document(2, 100, 5000), False, True),
    ("overrun-144", "the most overrun rows that still count (20 %)", document(2, 144, 5000), False, True),
    ("overrun-145", "one more: not MacPaint under any name", document(2, 145, 5000), False, False),
    ("header-zero", "version 0, the header all zero", document(0, 100, 5000), False, True),
    ("version-5", "version 5, 20 rows overrun: MacPaint without a name", document(5, 20, 5000), True, True),
    ("version-5-short-tail", "version 5, 200 rows overrun: not even with the name", document(5, 200, 100),
     False, False),
]

NAMED = ".mac"  # a MacPaint name
UNNAMED = ".bin"  # a name that says nothing


def files(out_dir):
    """Writes each case under both names; returns [(path, bytes, macpaint)]."""
    os.makedirs(out_dir, exist_ok=True)
    made = []
    for ident, _, data, bare, named in CASES:
        for ext, verdict in ((NAMED, named), (UNNAMED, bare)):
            path = os.path.join(out_dir, ident + ext)
            with open(path, "wb") as f:
                f.write(data)
            made.append((path, data, verdict))
    return made


def main(argv):
    if len(argv) != 2:
        print("usage: borderline.py OUTDIR", file=sys.stderr)
        return 2
    made = files(argv[1])
    with open(os.path.join(argv[1], "table.tsv"), "w") as table:
        for path, _, verdict in made:
            table.write("%s\t%d\n" % (os.path.basename(path), verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
