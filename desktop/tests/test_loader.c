/*
 * test_loader.c - the gdk-pixbuf loader, driven through gdk-pixbuf's own
 * entry points with GDK_PIXBUF_MODULE_FILE naming a cache that holds it.
 *
 *   test_loader good DOC PBM   DOC read by file, by file info and by a
 *                              GdkPixbufLoader fed 1, 7, 4096 bytes and
 *                              whole must give PBM's pixels, the loader's
 *                              callbacks announcing the picture once and
 *                              every row
 *   test_loader bad DOC        inputs that are not MacPaint documents, or
 *                              are damaged, must each fail with a GError
 *                              that says why, fed whole and byte by byte;
 *                              DOC's truncations and corruptions must give a
 *                              picture or a GError, never a crash
 *   test_loader foreign FILE W H [LINE]
 *                              FILE (not MacPaint, whatever its name) is
 *                              not read as MacPaint: asked for as MacPaint,
 *                              it gives the W x H picture of its own type
 *                              (0 0: a GError saying it is not MacPaint,
 *                              whose message is LINE when it is given)
 *
 * Exit status 0 when every check holds; each failure prints a line.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WIDTH 576
#define HEIGHT 720
#define ROW_BYTES 72

static int failures = 0;

#define CHECK(cond, ...)                                   \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                        \
      fputc('\n', stderr);                                 \
      ++failures;                                          \
    }                                                      \
  } while (0)

/* ------------------------------------------------------------ helpers */

static guint8 *read_file(const char *path, gsize *size) {
  gchar *data = NULL;
  GError *error = NULL;
  if (!g_file_get_contents(path, &data, size, &error)) {
    fprintf(stderr, "cannot read %s: %s\n", path, error->message);
    exit(2);
  }
  return (guint8 *)data;
}

/* The 720 rows of a raw PBM (P4) of 576 x 720, a set bit black. */
static guint8 *read_pbm(const char *path) {
  gsize size;
  guint8 *data = read_file(path, &size);
  static const char header[] = "P4\n576 720\n";
  if (size != sizeof header - 1 + ROW_BYTES * HEIGHT || memcmp(data, header, sizeof header - 1) != 0) {
    fprintf(stderr, "%s is not a raw 576 x 720 PBM\n", path);
    exit(2);
  }
  guint8 *rows = g_memdup2(data + sizeof header - 1, ROW_BYTES * HEIGHT);
  g_free(data);
  return rows;
}

/* Where pixbuf first differs from the PBM's rows ("" when it does not):
 * black (0, 0, 0) for a set bit, white (255, 255, 255) for a clear one. */
static const char *compare(const GdkPixbuf *pixbuf, const guint8 *rows, char *where, size_t cap) {
  where[0] = '\0';
  if (gdk_pixbuf_get_width(pixbuf) != WIDTH || gdk_pixbuf_get_height(pixbuf) != HEIGHT) {
    snprintf(where, cap, "size %dx%d", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    return where;
  }
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const guint8 *p = pixels + (gsize)y * stride + (gsize)x * channels;
      guint8 want = (rows[y * ROW_BYTES + x / 8] >> (7 - x % 8)) & 1 ? 0x00 : 0xFF;
      if (p[0] != want || p[1] != want || p[2] != want) {
        snprintf(where, cap, "pixel (%d, %d) is %02x%02x%02x, not %02x", x, y, p[0], p[1], p[2], want);
        return where;
      }
    }
  }
  return where;
}

/* Whether format is this module's (gdk-pixbuf hands out a copy of the name). */
static gboolean is_ours(GdkPixbufFormat *format) {
  if (format == NULL) return FALSE;
  gchar *name = gdk_pixbuf_format_get_name(format);
  gboolean ours = strcmp(name, "macpaint") == 0;
  g_free(name);
  return ours;
}

/* -------------------------------------------------- the incremental path */

typedef struct {
  int size_calls, prepared_calls;
  int rows_updated[HEIGHT]; /* how many times each row was announced */
  gboolean out_of_order;    /* an update came before the picture was announced */
  int info_only;            /* size-prepared asks for the size alone */
  int width, height;        /* the size expected; 0: 576 x 720 */
} Events;

static void on_size(GdkPixbufLoader *loader, gint width, gint height, gpointer data) {
  Events *events = data;
  ++events->size_calls;
  CHECK(width == (events->width ? events->width : WIDTH) && height == (events->height ? events->height : HEIGHT),
        "size-prepared gave %dx%d", width, height);
  if (events->info_only) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

static void on_prepared(GdkPixbufLoader *loader, gpointer data) {
  (void)loader;
  ++((Events *)data)->prepared_calls;
}

static void on_updated(GdkPixbufLoader *loader, gint x, gint y, gint width, gint height, gpointer data) {
  (void)loader;
  Events *events = data;
  if (events->prepared_calls == 0) events->out_of_order = TRUE;
  int full_width = events->width ? events->width : WIDTH, full_height = events->height ? events->height : HEIGHT;
  CHECK(x >= 0 && width >= 1 && x + width <= full_width && y >= 0 && height >= 1 && y + height <= full_height,
        "area-updated %d,%d %dx%d", x, y, width, height);
  if (events->width == 0)
    CHECK(x == 0 && width == WIDTH, "area-updated %d,%d %dx%d: not whole rows", x, y, width, height);
  for (int row = y; row < y + height && row < HEIGHT; ++row)
    if (row >= 0) ++events->rows_updated[row];
}

/* Feeds data in pieces of chunk bytes (G_MAXUINT: whole) to a loader for
 * this module, chosen by its name (by_type) or by the MIME type, as a viewer
 * that knows the file's content type asks; returns the picture (a new
 * reference) or null with *error set. */
static GdkPixbuf *feed(const guint8 *data, gsize size, guint chunk, gboolean by_type, Events *events, GError **error) {
  GdkPixbufLoader *loader = by_type ? gdk_pixbuf_loader_new_with_type("macpaint", error)
                                    : gdk_pixbuf_loader_new_with_mime_type("image/x-macpaint", error);
  if (loader == NULL) return NULL;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), events);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(on_prepared), events);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_updated), events);
  gboolean ok = TRUE;
  for (gsize at = 0; ok && at < size;) {
    gsize n = MIN((gsize)chunk, size - at);
    ok = gdk_pixbuf_loader_write(loader, data + at, n, error);
    at += n;
  }
  /* After a refused write the loader is closed already; closing again
   * must not set a second error. */
  if (ok)
    ok = gdk_pixbuf_loader_close(loader, error);
  else
    gdk_pixbuf_loader_close(loader, NULL);
  GdkPixbuf *pixbuf = NULL;
  if (ok) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != NULL) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

/* --------------------------------------------------------------- good */

static void check_good(const char *doc, const char *pbm) {
  const char *name = strrchr(doc, '/') ? strrchr(doc, '/') + 1 : doc;
  guint8 *rows = read_pbm(pbm);
  gsize size;
  guint8 *data = read_file(doc, &size);
  char where[128];

  /* By file: gdk-pixbuf picks the module by the content type alone. */
  GError *error = NULL;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(doc, &error);
  CHECK(pixbuf != NULL, "%s: gdk_pixbuf_new_from_file: %s", name, error ? error->message : "no error");
  if (pixbuf != NULL) {
    CHECK(!*compare(pixbuf, rows, where, sizeof where), "%s: by file: %s", name, where);
    g_object_unref(pixbuf);
  }
  g_clear_error(&error);

  /* The size alone: the format is ours, and no picture is made. */
  gint width = 0, height = 0;
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info(doc, &width, &height);
  CHECK(is_ours(format) && width == WIDTH && height == HEIGHT, "%s: gdk_pixbuf_get_file_info gave %s %dx%d", name,
        format != NULL ? "another format" : "nothing", width, height);

  /* Incrementally, in pieces of every size a viewer may use. */
  static const guint chunks[] = {1, 7, 4096, G_MAXUINT};
  for (size_t i = 0; i < G_N_ELEMENTS(chunks); ++i) {
    for (int by_type = 0; by_type <= 1; ++by_type) {
      Events events;
      memset(&events, 0, sizeof events);
      pixbuf = feed(data, size, chunks[i], by_type, &events, &error);
      const char *how = by_type ? "by type" : "by MIME type";
      CHECK(pixbuf != NULL, "%s: chunks of %u, %s: %s", name, chunks[i], how, error ? error->message : "no error");
      g_clear_error(&error);
      if (pixbuf == NULL) continue;
      CHECK(!*compare(pixbuf, rows, where, sizeof where), "%s: chunks of %u, %s: %s", name, chunks[i], how, where);
      CHECK(events.size_calls == 1 && events.prepared_calls == 1,
            "%s: chunks of %u: size-prepared %d, area-prepared %d", name, chunks[i], events.size_calls,
            events.prepared_calls);
      CHECK(!events.out_of_order, "%s: a row was announced before the picture", name);
      int unannounced = 0;
      for (int row = 0; row < HEIGHT; ++row) unannounced += events.rows_updated[row] == 0;
      CHECK(unannounced == 0, "%s: chunks of %u: %d rows never announced", name, chunks[i], unannounced);
      g_object_unref(pixbuf);
    }
  }

  /* A viewer that wants the size alone gets it, and no error. */
  Events events;
  memset(&events, 0, sizeof events);
  events.info_only = 1;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("macpaint", NULL);
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &events);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(on_prepared), &events);
  gdk_pixbuf_loader_write(loader, data, size, NULL);
  gdk_pixbuf_loader_close(loader, NULL);
  CHECK(events.size_calls == 1 && events.prepared_calls == 0, "%s: size only: size-prepared %d, area-prepared %d", name,
        events.size_calls, events.prepared_calls);
  g_object_unref(loader);

  g_free(data);
  g_free(rows);
}

/* ---------------------------------------------------------------- bad */

typedef struct {
  const char *name;
  guint8 *data;
  gsize size;
  const char *reason; /* a word the error message must hold */
} Bad;

static void put32(guint8 *p, guint32 v) { p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v; }

/* A 128-byte MacBinary header naming a PNTG of fork_length bytes. */
static void macbinary_header(guint8 *p, guint32 fork_length) {
  memset(p, 0, 128);
  p[1] = 3;
  memcpy(p + 2, "pic", 3);
  memcpy(p + 65, "PNTGMPNT", 8);
  put32(p + 83, fork_length);
}

/* One failing input through the module by name, whole and a byte at a
 * time, and once with no GError to fill. */
static void check_fails(const Bad *bad) {
  static const guint chunks[] = {G_MAXUINT, 1};
  for (size_t i = 0; i < G_N_ELEMENTS(chunks); ++i) {
    Events events;
    memset(&events, 0, sizeof events);
    GError *error = NULL;
    GdkPixbuf *pixbuf = feed(bad->data, bad->size, chunks[i], TRUE, &events, &error);
    CHECK(pixbuf == NULL, "%s: read as a picture", bad->name);
    CHECK(error != NULL && error->domain == GDK_PIXBUF_ERROR, "%s: no gdk-pixbuf GError", bad->name);
    if (error != NULL) {
      gchar *lower = g_ascii_strdown(error->message, -1);
      CHECK(strstr(lower, bad->reason) != NULL, "%s: the error \"%s\" does not say \"%s\"", bad->name, error->message,
            bad->reason);
      g_free(lower);
    }
    CHECK(events.prepared_calls == 0, "%s: a picture was announced", bad->name);
    g_clear_error(&error);
    if (pixbuf != NULL) g_object_unref(pixbuf);
  }
  Events events;
  memset(&events, 0, sizeof events);
  GdkPixbuf *pixbuf = feed(bad->data, bad->size, G_MAXUINT, TRUE, &events, NULL);
  CHECK(pixbuf == NULL, "%s: read as a picture without a GError", bad->name);
}

static void check_bad(const char *doc) {
  gsize size;
  guint8 *data = read_file(doc, &size);

  static const guint8 png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                               'R',  0,   0,   0,   1,    0,    0,    0,    1, 1, 0, 0,  0,   0};
  static const char text[] = "Dear diary,\nI painted a picture today.\n";
  static const char pdf[] = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";

  /* MacBinary whose data fork runs past the end of the file, further than
   * any document reaches (a fork a little longer than the file holds is
   * read as a document cut short). */
  guint8 *past = g_malloc0(128 + 600);
  macbinary_header(past, 0x7FFFFFFF);
  memcpy(past + 128, data, MIN(size, (gsize)600));

  /* AppleDouble with the Finder information alone: metadata, no picture. */
  guint8 sidecar[26 + 12 + 32];
  memset(sidecar, 0, sizeof sidecar);
  put32(sidecar, 0x00051607);
  put32(sidecar + 4, 0x00020000);
  sidecar[25] = 1;
  put32(sidecar + 26, 9);
  put32(sidecar + 30, 38);
  put32(sidecar + 34, 32);
  memcpy(sidecar + 38, "PNTGMPNT", 8);

  /* BinHex text whose CRC cannot hold. */
  static const char binhex[] = "(This file must be converted with BinHex 4.0)\n:!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!:\n";

  /* More than the core takes. */
  gsize huge_size = (1u << 20) + 1;
  guint8 *huge = g_malloc0(huge_size);
  memcpy(huge, data, size);

  Bad table[] = {
      {"empty", (guint8 *)"", 0, "macpaint"},
      /* Foreign types gdk-pixbuf reads go on to their own loader (a
       * viewer sent them here by name), which finds this PNG cut short. */
      {"png, cut short", (guint8 *)png, sizeof png, ""},
      {"pdf", (guint8 *)pdf, sizeof pdf - 1, "not a macpaint document"},
      {"text", (guint8 *)text, sizeof text - 1, "macpaint"},
      {"macbinary fork past the end", past, 128 + 600, "macbinary"},
      {"appledouble sidecar", sidecar, sizeof sidecar, "appledouble"},
      {"binhex damaged", (guint8 *)binhex, sizeof binhex - 1, "binhex"},
      {"too large", huge, huge_size, "large"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(table); ++i) check_fails(&table[i]);

  /* Truncations and corruptions of a real document: whatever the outcome,
   * it is a picture of the right size or a GError, never a crash (the
   * sanitizer build watches the rest). */
  int outcomes[2] = {0, 0};
  for (gsize cut = 0; cut < size; cut += cut < 700 ? 1 : 97) {
    GError *error = NULL;
    Events events;
    memset(&events, 0, sizeof events);
    GdkPixbuf *pixbuf = feed(data, cut, 4096, TRUE, &events, &error);
    CHECK((pixbuf != NULL) != (error != NULL), "cut at %zu: neither a picture nor an error", (size_t)cut);
    if (pixbuf != NULL) {
      CHECK(gdk_pixbuf_get_width(pixbuf) == WIDTH && gdk_pixbuf_get_height(pixbuf) == HEIGHT, "cut at %zu: size",
            (size_t)cut);
      g_object_unref(pixbuf);
    }
    ++outcomes[pixbuf != NULL];
    g_clear_error(&error);
  }
  guint8 *copy = g_memdup2(data, size);
  static const guint8 values[] = {0x00, 0xFF, 0x80, 0x7F};
  for (gsize at = 0; at < size; at += at < 1024 ? 1 : 53) {
    for (size_t v = 0; v < G_N_ELEMENTS(values); ++v) {
      copy[at] = values[v];
      GError *error = NULL;
      Events events;
      memset(&events, 0, sizeof events);
      GdkPixbuf *pixbuf = feed(copy, size, G_MAXUINT, TRUE, &events, &error);
      CHECK((pixbuf != NULL) != (error != NULL), "byte %zu set to %02x: neither a picture nor an error", (size_t)at,
            values[v]);
      if (pixbuf != NULL) g_object_unref(pixbuf);
      g_clear_error(&error);
    }
    copy[at] = data[at];
  }
  /* A document cut inside its header is refused, one cut in its rows is
   * still read: both outcomes must have been seen. */
  CHECK(outcomes[0] > 0 && outcomes[1] > 0, "truncations: %d refused, %d read", outcomes[0], outcomes[1]);

  g_free(copy);
  g_free(huge);
  g_free(past);
  g_free(data);
}

/* ------------------------------------------------------------ foreign */

/* FILE is not MacPaint.  By file, gdk-pixbuf asks its contents first and
 * must not come to this module.  A viewer that asks for image/x-macpaint
 * (as one that goes by GIO's type for a name ending .mac does) must get the
 * picture of the type the contents show when gdk-pixbuf reads that type
 * (width x height; 0 x 0 when it reads none), through the same callbacks;
 * otherwise a GError that says it is not MacPaint. */
static void check_foreign(const char *path, int width, int height, const char *line) {
  gint w, h;
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path, &w, &h);
  CHECK(!is_ours(format), "%s: by file, taken for a MacPaint document", path);

  gsize size;
  guint8 *data = read_file(path, &size);
  static const guint chunks[] = {1, G_MAXUINT};
  for (size_t i = 0; i < G_N_ELEMENTS(chunks); ++i) {
    Events events;
    memset(&events, 0, sizeof events);
    events.width = width, events.height = height;
    GError *error = NULL;
    GdkPixbuf *pixbuf = feed(data, size, chunks[i], FALSE, &events, &error);
    if (width != 0) {
      CHECK(pixbuf != NULL && gdk_pixbuf_get_width(pixbuf) == width && gdk_pixbuf_get_height(pixbuf) == height,
            "%s: asked for as MacPaint, not read by its own type's loader: %s", path,
            error != NULL ? error->message : "a picture of another size");
      CHECK(events.prepared_calls == 1, "%s: area-prepared %d times", path, events.prepared_calls);
    } else {
      CHECK(pixbuf == NULL && error != NULL && strstr(error->message, "not a MacPaint document") != NULL,
            "%s: asked for as MacPaint: %s", path, error != NULL ? error->message : "read as a picture");
      if (line != NULL && error != NULL)
        CHECK(strcmp(error->message, line) == 0, "%s: the error \"%s\", not \"%s\"", path, error->message, line);
    }
    if (pixbuf != NULL) g_object_unref(pixbuf);
    g_clear_error(&error);
  }
  g_free(data);
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "good") == 0)
    check_good(argv[2], argv[3]);
  else if (argc == 3 && strcmp(argv[1], "bad") == 0)
    check_bad(argv[2]);
  else if ((argc == 5 || argc == 6) && strcmp(argv[1], "foreign") == 0)
    check_foreign(argv[2], atoi(argv[3]), atoi(argv[4]), argc == 6 ? argv[5] : NULL);
  else {
    fprintf(stderr, "usage: test_loader good DOC PBM | bad DOC | foreign FILE W H [LINE]\n");
    return 2;
  }
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  return failures != 0;
}
