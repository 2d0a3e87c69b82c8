/*
 * extensions.h - the file-name extensions MacPaint documents go by, listed
 * once for the core and every host.
 *
 * Identification takes each of them as weak evidence (identify.cpp).  The
 * gdk-pixbuf loader includes this file; the build reads it (extensions.cmake)
 * and writes the lists of the other hosts from it: the MIME package's globs,
 * the Pillow plugin's extensions and the Qt plugin's keys.  Lower case,
 * without the dot, each list on one line of its own.
 */
#ifndef PNTG_EXTENSIONS_H
#define PNTG_EXTENSIONS_H

/* MacPaint's own names: every host claims them. */
#define PNTG_EXTENSIONS_OWN "pntg", "pnt", "macp"

/* Names other programs' files go by too: every host claims them, but the
 * MIME package weighs them below the default, so that where another type
 * claims the name the contents decide. */
#define PNTG_EXTENSIONS_SHARED "mac"

/* Evidence to identification alone: no host claims the name, since PICT
 * pictures and other formats use it as well. */
#define PNTG_EXTENSIONS_EVIDENCE "pic"

#endif
