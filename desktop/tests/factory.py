"""GNOME's thumbnail factory makes a thumbnail of a MacPaint document
through the thumbnailer entries installed on the system.

    factory.py DOC WIDTH HEIGHT

DOC's content type is asked of GIO, as a file manager asks it; the
factory must say it can make a thumbnail, make one of the normal size (at
most 128 pixels a side) through the entry for that type, and save it in the
thumbnail cache.  WIDTH x HEIGHT is the size it must have.  Exit status 0
when it does; 77 when the factory cannot be loaded here.
"""
import os
import sys

try:
    import gi

    gi.require_version("GnomeDesktop", "3.0")
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GnomeDesktop
except (ImportError, ValueError) as e:
    print(f"SKIPPED: GNOME's thumbnail factory cannot be loaded: {e}")
    sys.exit(77)

doc, want_w, want_h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
gfile = Gio.File.new_for_path(doc)
info = gfile.query_info("standard::content-type,time::modified", Gio.FileQueryInfoFlags.NONE, None)
mime = info.get_content_type()
mtime = info.get_attribute_uint64("time::modified")
uri = gfile.get_uri()
if mime != "image/x-macpaint":
    sys.exit(f"FAIL {doc}: its content type is {mime}")

factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
if not factory.can_thumbnail(uri, mime, mtime):
    sys.exit(f"FAIL the factory has no thumbnailer for {mime}")
try:
    pixbuf = factory.generate_thumbnail(uri, mime, None)
except Exception as e:  # GLib.Error from the thumbnailer's run
    sys.exit(f"FAIL the factory made no thumbnail: {e}")
if pixbuf is None:
    sys.exit("FAIL the factory made no thumbnail")
size = (pixbuf.get_width(), pixbuf.get_height())
if size != (want_w, want_h):
    sys.exit(f"FAIL the thumbnail is {size[0]}x{size[1]}, not {want_w}x{want_h}")
factory.save_thumbnail(pixbuf, uri, mtime, None)
path = factory.lookup(uri, mtime)
if not path or not os.path.exists(path):
    sys.exit("FAIL the thumbnail was not saved in the cache")
print(f"ok   the factory made a {size[0]}x{size[1]} thumbnail of {os.path.basename(doc)}: {path}")
