/*
 * io-pntg.c - the gdk-pixbuf loader for MacPaint documents.
 *
 * A MacPaint picture is always 576 x 720 pixels, one bit each, a set bit
 * black.  The loader hands every byte it is given to the host core, which
 * identifies the document (bare, or wrapped in MacBinary, AppleSingle,
 * AppleDouble or BinHex), unwraps it and reads it through the filter; the
 * loader only turns rows of bits into rows of 8-bit RGB, 0x00 for a set bit
 * and 0xFF for a clear one.
 *
 * Incremental loading keeps the bytes until the last one has come (a
 * document is at most PNTG_MAX_INPUT bytes, and identification needs the
 * whole file: a MacBinary data fork's length, a BinHex CRC), then reads the
 * document in stop_load.  The viewer still sees the picture grow: prepared
 * is called once the size is known and updated once for each row, as the
 * filter delivers it.
 *
 * A file that is not MacPaint fails with the core's message, except where a
 * viewer sent it here by its name alone and its contents show a type
 * gdk-pixbuf reads: that loader reads it (see "a file that is not ours").
 *
 * Layout: the host, loaded once; errors; the rows into the pixbuf; reading
 * a whole document; the FILE * path; a file that is not ours; the
 * incremental path; the module's vtable and description last.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <stdio.h>
#include <string.h>

#include "extensions.h"
#include "pntg_host.h"

/* ------------------------------------------------------------- the host */

/* The filter, loaded on first use and kept for the life of the process
 * (gdk-pixbuf never unloads a module).  A PntgHost serves any number of
 * threads at once once loaded; g_once makes the loading itself safe. */
typedef struct {
  PntgHost *host;
  char why[256]; /* why the filter could not be loaded; empty when it was */
} LoadedHost;

static gpointer load_host(gpointer unused) {
  (void)unused;
  LoadedHost *loaded = g_new0(LoadedHost, 1);
  if (pntg_host_load(NULL, &loaded->host, loaded->why, sizeof loaded->why) != PNTG_OK) {
    loaded->host = NULL;
    if (loaded->why[0] == '\0') g_strlcpy(loaded->why, "cannot load the MacPaint filter", sizeof loaded->why);
  }
  return loaded;
}

static const PntgHost *get_host(GError **error) {
  static GOnce once = G_ONCE_INIT;
  const LoadedHost *loaded = g_once(&once, load_host, NULL);
  if (loaded->host == NULL) g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, loaded->why);
  return loaded->host;
}

/* --------------------------------------------------------------- errors */

/* The core's status as one of gdk-pixbuf's codes: the data are at fault,
 * the type is not ours, memory ran out, or something else failed. */
static GdkPixbufError error_code(int status) {
  switch (status) {
    case PNTG_E_NOT_MACPAINT:
    case PNTG_E_SIDECAR:
    case PNTG_E_CONTAINER: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case PNTG_E_DAMAGED:
    case PNTG_E_TOO_LARGE: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case PNTG_E_MEMORY: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default: return GDK_PIXBUF_ERROR_FAILED;
  }
}

/* The core's one line for the status and the record (identity may be
 * null), as pntg-convert prints it: "not a MacPaint document: it is a PNG
 * image". */
static void set_status_error(GError **error, int status, const PntgIdentity *identity) {
  char line[512];
  if (pntg_message(status, identity, line, sizeof line) == 0) g_strlcpy(line, pntg_strerror(status), sizeof line);
  g_set_error_literal(error, GDK_PIXBUF_ERROR, error_code(status), line);
}

/* -------------------------------------------------- rows into the pixbuf */

/* What the row routine needs: the pixbuf to fill, and the viewer's
 * updated callback with its data (null when loading from a FILE *). */
typedef struct {
  GdkPixbuf *pixbuf;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
} RowTarget;

/* Expands one row of 72 bytes, the first pixel in the high bit, into 576
 * RGB pixels, then tells the viewer the row is there. */
static void store_row(void *context, int32_t index, const uint8_t *bits) {
  RowTarget *target = context;
  if (index < 0 || index >= PNTG_HEIGHT) return;
  guchar *out = gdk_pixbuf_get_pixels(target->pixbuf) + (gsize)index * (gsize)gdk_pixbuf_get_rowstride(target->pixbuf);
  for (int byte = 0; byte < PNTG_ROW_BYTES; ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      guchar value = (bits[byte] >> bit) & 1 ? 0x00 : 0xFF;
      out[0] = out[1] = out[2] = value;
      out += 3;
    }
  }
  if (target->updated_func != NULL) target->updated_func(target->pixbuf, 0, index, PNTG_WIDTH, 1, target->user_data);
}

/* ------------------------------------------------ reading a whole document */

/* The callbacks of an incremental load; all null for the FILE * path. */
typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
} Callbacks;

/* What the loader gives the core for a name: the type it was chosen for. */
static const char kTypedAs[] = "image/x-macpaint";

/* Identifies and reads the document in data.  Returns the picture (and
 * hands it to prepared_func first, when given); or null with *error set
 * and *status the core's status; or null with *info_only set when
 * size_func asked for the size alone. */
static GdkPixbuf *read_document(const guint8 *data, gsize size, const Callbacks *callbacks, gboolean *info_only,
                                int *status_out, GError **error) {
  *info_only = FALSE;
  *status_out = PNTG_E_FILTER;
  const PntgHost *host = get_host(error);
  if (host == NULL) return NULL;

  /* Identification first, so that a file that is not MacPaint fails before
   * the viewer is told of a picture.  gdk-pixbuf gives no file name; the
   * loader is chosen because the desktop typed the file image/x-macpaint
   * (by its name or its content), and pntg_identify takes that type in place
   * of a name as the same evidence: a document the file's name makes a
   * MacPaint document opens here as pntg-convert converts it. */
  PntgIdentity identity;
  int status = pntg_identify(data, size, kTypedAs, NULL, 0, &identity);
  if (status == PNTG_OK) status = pntg_identity_status(&identity);
  *status_out = status;
  if (status != PNTG_OK) {
    set_status_error(error, status, &identity);
    return NULL;
  }

  if (callbacks->size_func != NULL) {
    gint width = PNTG_WIDTH, height = PNTG_HEIGHT;
    callbacks->size_func(&width, &height, callbacks->user_data);
    if (width == 0 || height == 0) { /* gdk_pixbuf_get_file_info: the size is all it wants */
      *info_only = TRUE;
      return NULL;
    }
  }

  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, PNTG_WIDTH, PNTG_HEIGHT);
  if (pixbuf == NULL) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory for a 576 x 720 picture");
    return NULL;
  }
  gdk_pixbuf_fill(pixbuf, 0xFFFFFFFFu); /* white until the rows come */
  if (callbacks->prepared_func != NULL) callbacks->prepared_func(pixbuf, NULL, callbacks->user_data);

  RowTarget target = {pixbuf, callbacks->updated_func, callbacks->user_data};
  status = pntg_decode(host, data, size, kTypedAs, NULL, 0, 0, NULL, store_row, &target, &identity);
  *status_out = status;
  if (status != PNTG_OK) {
    set_status_error(error, status, &identity);
    g_object_unref(pixbuf);
    return NULL;
  }
  return pixbuf;
}

/* ---------------------------------------------------------- from a FILE * */

static GdkPixbuf *load(FILE *file, GError **error) {
  /* One byte more than the cap tells a file that is too large. */
  guint8 *data = g_try_malloc(PNTG_MAX_INPUT + 1);
  if (data == NULL) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory to read the file");
    return NULL;
  }
  size_t size = fread(data, 1, PNTG_MAX_INPUT + 1, file);
  GdkPixbuf *pixbuf = NULL;
  if (ferror(file)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the file could not be read");
  } else if (size > PNTG_MAX_INPUT) {
    set_status_error(error, PNTG_E_TOO_LARGE, NULL);
  } else {
    Callbacks none = {NULL, NULL, NULL, NULL};
    gboolean info_only;
    int status;
    pixbuf = read_document(data, size, &none, &info_only, &status, error);
  }
  g_free(data);
  return pixbuf;
}

/* ------------------------------------------------ a file that is not ours */

/* A viewer that picks the loader by the file's content type (Eye of GNOME
 * does) sends a file here when its name alone says MacPaint: for GLib one
 * type claiming a name is final, without a look at the contents, so a PNG
 * called "photo.mac" is image/x-macpaint to it.  Such a file goes on to the
 * loader of the type its contents show, as it would have without the *.mac
 * name, when that type is certain, is not this one (so the file cannot come
 * back here), and gdk-pixbuf has a loader for it.  The viewer's callbacks
 * see that loader's picture. */
static gchar *other_readable_type(const guint8 *data, gsize size) {
  gboolean uncertain = TRUE;
  gchar *content_type = g_content_type_guess(NULL, data, size, &uncertain);
  gchar *mime_type = g_content_type_get_mime_type(content_type);
  g_free(content_type);
  gboolean readable = FALSE;
  if (!uncertain && mime_type != NULL && strcmp(mime_type, "image/x-macpaint") != 0) {
    GSList *formats = gdk_pixbuf_get_formats();
    for (GSList *f = formats; f != NULL && !readable; f = f->next) {
      gchar **types = gdk_pixbuf_format_get_mime_types(f->data);
      readable = types != NULL && g_strv_contains((const gchar *const *)types, mime_type);
      g_strfreev(types);
    }
    g_slist_free(formats);
  }
  if (!readable) g_clear_pointer(&mime_type, g_free);
  return mime_type;
}

static void on_other_size(GdkPixbufLoader *other, gint width, gint height, gpointer data) {
  const Callbacks *callbacks = data;
  if (callbacks->size_func == NULL) return;
  gint want_width = width, want_height = height;
  callbacks->size_func(&want_width, &want_height, callbacks->user_data);
  if (want_width != width || want_height != height) gdk_pixbuf_loader_set_size(other, want_width, want_height);
}

static void on_other_prepared(GdkPixbufLoader *other, gpointer data) {
  const Callbacks *callbacks = data;
  if (callbacks->prepared_func != NULL)
    callbacks->prepared_func(gdk_pixbuf_loader_get_pixbuf(other), gdk_pixbuf_loader_get_animation(other),
                             callbacks->user_data);
}

static void on_other_updated(GdkPixbufLoader *other, gint x, gint y, gint width, gint height, gpointer data) {
  const Callbacks *callbacks = data;
  if (callbacks->updated_func != NULL)
    callbacks->updated_func(gdk_pixbuf_loader_get_pixbuf(other), x, y, width, height, callbacks->user_data);
}

/* Reads data with the loader for mime_type; TRUE when it gave a picture. */
static gboolean read_other(const guint8 *data, gsize size, const gchar *mime_type, const Callbacks *callbacks,
                           GError **error) {
  GdkPixbufLoader *other = gdk_pixbuf_loader_new_with_mime_type(mime_type, error);
  if (other == NULL) return FALSE;
  g_signal_connect(other, "size-prepared", G_CALLBACK(on_other_size), (gpointer)callbacks);
  g_signal_connect(other, "area-prepared", G_CALLBACK(on_other_prepared), (gpointer)callbacks);
  g_signal_connect(other, "area-updated", G_CALLBACK(on_other_updated), (gpointer)callbacks);
  gboolean ok = gdk_pixbuf_loader_write(other, data, size, error);
  if (ok)
    ok = gdk_pixbuf_loader_close(other, error);
  else
    gdk_pixbuf_loader_close(other, NULL);
  g_object_unref(other);
  return ok;
}

/* ----------------------------------------------------- the incremental path */

typedef struct {
  Callbacks callbacks;
  GByteArray *bytes; /* everything given so far; at most PNTG_MAX_INPUT bytes */
  gboolean failed;   /* an increment was refused: stop_load reads nothing */
} Context;

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  (void)error;
  Context *context = g_new0(Context, 1);
  context->callbacks.size_func = size_func;
  context->callbacks.prepared_func = prepared_func;
  context->callbacks.updated_func = updated_func;
  context->callbacks.user_data = user_data;
  context->bytes = g_byte_array_new();
  return context;
}

static gboolean load_increment(gpointer data, const guchar *buf, guint size, GError **error) {
  Context *context = data;
  if (context->failed || size > PNTG_MAX_INPUT - context->bytes->len) {
    context->failed = TRUE;
    set_status_error(error, PNTG_E_TOO_LARGE, NULL);
    return FALSE;
  }
  g_byte_array_append(context->bytes, buf, size);
  return TRUE;
}

static gboolean stop_load(gpointer data, GError **error) {
  Context *context = data;
  gboolean info_only = FALSE, ok = FALSE;
  if (context->failed) {
    set_status_error(error, PNTG_E_TOO_LARGE, NULL);
  } else {
    GError *why = NULL;
    int status;
    GdkPixbuf *pixbuf =
        read_document(context->bytes->data, context->bytes->len, &context->callbacks, &info_only, &status, &why);
    ok = pixbuf != NULL || info_only;
    /* prepared_func took its own reference */
    if (pixbuf != NULL) g_object_unref(pixbuf);
    gchar *other = status == PNTG_E_NOT_MACPAINT || status == PNTG_E_CONTAINER
                       ? other_readable_type(context->bytes->data, context->bytes->len)
                       : NULL;
    if (other != NULL) {
      g_clear_error(&why);
      ok = read_other(context->bytes->data, context->bytes->len, other, &context->callbacks, error);
      g_free(other);
    } else if (why != NULL) {
      g_propagate_error(error, why);
    }
  }
  g_byte_array_unref(context->bytes);
  g_free(context);
  return ok;
}

/* ------------------------------------------------------------- the module */

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  /* Masks: ' ' the byte must match, 'z' it must be zero, 'x' any.  A zero
   * byte cannot stand in the prefix itself, so those places hold a stand-in
   * under a 'z'.  On Linux gdk-pixbuf chooses by the content type the MIME
   * database gives; these serve where it sniffs by itself. */
  static GdkPixbufModulePattern signature[] = {
      /* MacBinary: byte 0 zero, the file type at 65, byte 74 zero */
      {"-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxPNTGxxxxx-",
       "zxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx    xxxxxz", 100},
      /* a bare data fork, version 2 or 3, then the first pattern's 0xFFFFFFFF */
      {"---\x02\xff\xff\xff\xff", "zzz     ", 80},
      {"---\x03\xff\xff\xff\xff", "zzz     ", 80},
      {NULL, NULL, 0}};
  static gchar *mime_types[] = {"image/x-macpaint", NULL};
  static gchar *extensions[] = {PNTG_EXTENSIONS_OWN, PNTG_EXTENSIONS_SHARED, NULL}; /* see extensions.h */

  info->name = "macpaint";
  info->signature = signature;
  info->description = "MacPaint";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}
