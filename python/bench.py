#!/usr/bin/python3
"""Image.open(f).load() of MacPaint documents against Pillow loading the same
pictures from 1-bit PNG files, side by side in one run.

    PYTHONPATH=build/NAME/python /usr/bin/python3 python/bench.py [FILE...]

Without FILEs it reads examples/sample.mac and the documents of the shared
corpus (../shared/corpus beside the repository).  For each document it
writes the PNG with Pillow's defaults into a temporary folder, checks that
both load to the same pixels, then times the two in alternating rounds (so
that both see the same machine) and prints the median time of each and
their ratio.  Each load opens the file by its path, as Image.open(path)
does; --memory opens BytesIO copies instead.

--others measures what the plugin costs the formats Pillow tries after it
(TGA, WebP): the same files with the plugin, with an accept() that takes
every file, and without the plugin.
"""

import argparse
import datetime
import io
import platform
import statistics
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

# The source folder beside this script holds the package without the record
# of where its libraries are: import the one PYTHONPATH names.
HERE = Path(__file__).resolve().parent
sys.path = [p for p in sys.path if Path(p or ".").resolve() != HERE]

import vs_pntg  # noqa: E402
import vs_pntg.MacPaintImagePlugin  # noqa: E402,F401  (registers the reader)

DEFAULT = [HERE.parent / "examples" / "sample.mac"] + sorted((HERE.parent.parent / "shared" / "corpus").glob("*.mac"))


def load(source):
    with Image.open(source) as im:
        im.load()
        return im


def timed(make_source, repeat):
    """Seconds of each of repeat loads."""
    times = []
    for _ in range(repeat):
        source = make_source()
        start = time.perf_counter()
        load(source)
        times.append(time.perf_counter() - start)
    return times


def others(args):
    """What the plugin costs the formats Pillow tries after it: the same
    TGA and WebP files loaded from memory with the plugin registered as it
    is, with an accept() that takes every file (as it once did), and with
    the plugin taken out of Pillow's list, in alternating rounds."""
    plugin = vs_pntg.MacPaintImagePlugin
    fmt = plugin.FORMAT
    where = Image.ID.index(fmt)
    factory, accept = Image.OPEN[fmt]
    ways = {
        "registered": lambda: Image.OPEN.__setitem__(fmt, (factory, accept)),
        "accepts all": lambda: Image.OPEN.__setitem__(fmt, (factory, lambda prefix: True)),
        "absent": lambda: Image.ID.remove(fmt),
    }

    def restore():
        if fmt not in Image.ID:
            Image.ID.insert(where, fmt)
        Image.OPEN[fmt] = (factory, accept)

    picture = Image.open(DEFAULT[0]).convert("L")
    files = {}
    for name, mode, kind in (("TGA L", "L", "TGA"), ("TGA RGB", "RGB", "TGA"), ("TGA P", "P", "TGA"),
                             ("WebP", "RGB", "WEBP")):
        out = io.BytesIO()
        picture.convert(mode).resize((64, 64)).save(out, kind)
        files[name] = out.getvalue()
    print("# %s, Python %s, Pillow %s; %d rounds of %d loads from memory; time per load, and over 'absent'"
          % (datetime.date.today().isoformat(), platform.python_version(), Image.__version__, args.rounds,
             args.repeat))
    print("%-9s %s" % ("file", "  ".join("%22s" % w for w in ways)))
    for name, data in files.items():
        times = {w: [] for w in ways}
        for _ in range(args.rounds):
            for w, setup in ways.items():
                setup()
                times[w] += timed(lambda: io.BytesIO(data), args.repeat)
                restore()
        base = statistics.median(times["absent"])
        cells = ["%9.1fus (%5.2fx)" % (statistics.median(t) * 1e6, statistics.median(t) / base) for t in times.values()]
        print("%-9s %s" % (name, "  ".join(cells)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", type=Path)
    parser.add_argument("--rounds", type=int, default=15, help="alternating rounds (15)")
    parser.add_argument("--repeat", type=int, default=40, help="loads of each file a round (40)")
    parser.add_argument("--memory", action="store_true", help="open BytesIO copies, not paths")
    parser.add_argument("--others", action="store_true",
                        help="time TGA and WebP files with and without the plugin instead")
    args = parser.parse_args()
    if args.others:
        return others(args)
    files = args.files or [p for p in DEFAULT if p.is_file()]

    print(
        "# %s, Python %s, Pillow %s, host core %s; %d rounds of %d loads, from %s"
        % (
            datetime.date.today().isoformat(),
            platform.python_version(),
            Image.__version__,
            vs_pntg.core_version,
            args.rounds,
            args.repeat,
            "memory" if args.memory else "files",
        )
    )
    print("%-28s %9s %9s %7s %8s %8s" % ("document", "MacPaint", "PNG", "ratio", "bytes", "PNG"))
    ratios = []
    all_mac, all_png = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for path in files:
            png = Path(tmp) / (path.stem + ".png")
            with Image.open(path) as im:
                if im.format != "MACPAINT":
                    sys.exit("%s: not read as MacPaint" % path)
                im.save(png)
            picture = load(path)
            again = load(png)
            if again.mode != "1" or picture.tobytes() != again.tobytes():
                sys.exit("%s: the PNG does not hold the same picture" % path)

            if args.memory:
                mac_bytes, png_bytes = path.read_bytes(), png.read_bytes()
                mac_source, png_source = (lambda: io.BytesIO(mac_bytes)), (lambda: io.BytesIO(png_bytes))
            else:
                mac_source, png_source = (lambda: path), (lambda: png)

            for _ in range(3):  # warm up: the filter loaded, the files in the cache
                load(mac_source())
                load(png_source())
            mac, pngt = [], []
            for _ in range(args.rounds):
                mac += timed(mac_source, args.repeat)
                pngt += timed(png_source, args.repeat)
            m, p = statistics.median(mac), statistics.median(pngt)
            all_mac.append(m)
            all_png.append(p)
            ratios.append(m / p)
            print(
                "%-28s %7.1fus %7.1fus %7.2f %8d %8d"
                % (path.name[:28], m * 1e6, p * 1e6, m / p, path.stat().st_size, png.stat().st_size)
            )
    print(
        "%-28s %7.1fus %7.1fus %7.2f   (geometric mean of the ratios %.2f; below 1: MacPaint is faster)"
        % ("all (sum of medians)", sum(all_mac) * 1e6, sum(all_png) * 1e6, sum(all_mac) / sum(all_png),
           statistics.geometric_mean(ratios))
    )


if __name__ == "__main__":
    main()
