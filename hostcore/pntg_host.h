/*
 * pntg_host.h - the host core: everything a program needs around the
 * MacPaint filter to open the files people really have.
 *
 * Every host (pntg-convert, the gdk-pixbuf loader, the Python module, the web
 * page) reaches the filter through this header alone.  The core
 *   - loads the filter (with dlopen, or from an entry point linked in) and
 *     from then on reaches it only through VwGetRtns and its routine table;
 *   - identifies a document: MacPaint or not, in which container, how sure,
 *     and why, in one line a person understands;
 *   - unwraps MacBinary, AppleSingle, AppleDouble and BinHex 4.0, and hands
 *     the filter the document in the form it reads;
 *   - re-cuts documents whose packets run across row ends;
 *   - runs the calling sequence and reports what the reading found.
 *
 * The interface is flat C: fixed-width integers, caller-owned buffers, one
 * status enum with one pntg_strerror, no required callbacks.  ctypes, cffi
 * and emscripten bind it as it stands.
 *
 * Threads: a PntgHost is read-only once loaded and may serve any number of
 * documents on any number of threads at once.  Every other call works only
 * on the arguments it is given.
 */
#ifndef PNTG_HOST_H
#define PNTG_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PNTG_HOST_BUILD)
#define PNTG_HOST_API __attribute__((visibility("default")))
#else
#define PNTG_HOST_API
#endif

#define PNTG_HOST_VERSION_MAJOR 1
#define PNTG_HOST_VERSION_MINOR 0
#define PNTG_HOST_VERSION_PATCH 0

/* "1.0.0": the version of the host core actually loaded. */
PNTG_HOST_API const char *pntg_host_version(void);

/* ------------------------------------------------------------------ sizes */

#define PNTG_WIDTH 576                                  /* pixels in a row */
#define PNTG_HEIGHT 720                                 /* rows */
#define PNTG_ROW_BYTES 72                               /* 8 pixels a byte, the first in the high bit */
#define PNTG_IMAGE_BYTES (PNTG_HEIGHT * PNTG_ROW_BYTES) /* 51,840 */

/* The most bytes any host hands the core for one document.  A MacPaint data
 * fork is at most 195,760 bytes (640 header bytes, then 720 rows of at most
 * 271 bytes each); wrapped in MacBinary, AppleSingle or BinHex 4.0 (about
 * 4/3 as long, with line ends) with a resource fork, one picture stays far
 * below 1 MiB.  Larger input is refused as PNTG_E_TOO_LARGE without being
 * read whole: hosts read at most PNTG_MAX_INPUT + 1 bytes of any file. */
#define PNTG_MAX_INPUT (1u << 20)

/* ----------------------------------------------------------------- status */

/* Every call that can fail returns one of these.  pntg_strerror names each;
 * where a record is given, its reason field says more, in one line. */
enum {
  PNTG_OK = 0,
  PNTG_E_ARGUMENT = 1,      /* a required pointer was null, or a size was wrong */
  PNTG_E_MEMORY = 2,        /* no memory */
  PNTG_E_NOT_MACPAINT = 3,  /* identification says the file is something else */
  PNTG_E_TOO_LARGE = 4,     /* more than PNTG_MAX_INPUT bytes */
  PNTG_E_DAMAGED = 5,       /* a container fails its own checks (a CRC, a fork past the end) */
  PNTG_E_SIDECAR = 6,       /* an AppleDouble "._" file: metadata of another file, not a picture */
  PNTG_E_FILTER = 7,        /* the filter cannot be loaded, or did not keep its contract */
  PNTG_E_IO = 8,            /* a file could not be read */
  PNTG_E_CONTAINER = 9,     /* a disk image or archive of documents: open it with pntg_container_open */
  PNTG_E_NOT_CONTAINER = 10 /* pntg_container_open: not a disk image or archive the core reads */
};

/* A short, static, English name of status: "not a MacPaint document", ...
 * Never null; an unknown status gives "unknown status". */
PNTG_HOST_API const char *pntg_strerror(int status);

/* ------------------------------------------------------------- containers */

enum {
  PNTG_CONTAINER_NONE = 0,        /* not a container the core reads, and not a data fork it knows */
  PNTG_CONTAINER_RAW = 1,         /* a bare data fork: the 512-byte header, then the rows */
  PNTG_CONTAINER_MACBINARY_I = 2, /* 128-byte MacBinary header, then the forks */
  PNTG_CONTAINER_MACBINARY_II = 3,
  PNTG_CONTAINER_MACBINARY_III = 4,
  PNTG_CONTAINER_APPLESINGLE = 5,
  PNTG_CONTAINER_APPLEDOUBLE = 6, /* an AppleDouble header file (with or without a data fork entry) */
  PNTG_CONTAINER_BINHEX = 7,      /* BinHex 4.0 text */
  PNTG_CONTAINER_RAW_SIDECAR = 8, /* a bare data fork whose "._" sidecar was given and read */
  PNTG_CONTAINER_VOLUME = 9,      /* a disk image or volume of many files (MFS, HFS): see pntg_container_open */
  PNTG_CONTAINER_ARCHIVE = 10     /* an archive of many files (zip, tar, ...): see pntg_container_open */
};

/* "raw", "macbinary1", "macbinary2", "macbinary3", "applesingle",
 * "appledouble", "binhex", "raw+appledouble", "volume", "archive", or
 * "none": the word the JSON form uses.  Never null. */
PNTG_HOST_API const char *pntg_container_name(int container);

/* ------------------------------------------------------- the identity record */

/* What identification (and then the reading) found out about one document.
 * Plain fields, naturally aligned, the same layout on every 32- and 64-bit
 * machine; bindings may declare it field by field.  Text is UTF-8 and always
 * zero-terminated. */
typedef struct PntgIdentity {
  int32_t macpaint;            /*   0: 1 a MacPaint document, 0 not */
  int32_t container;           /*   4: PNTG_CONTAINER_* */
  int32_t score;               /*   8: how sure, 0 (surely not) to 100 (surely so) */
  int32_t version;             /*  12: the MacPaint header's version field (0, 2, 3, ...), -1 when none was read */
  int32_t realigned_rows;      /*  16: rows re-cut at the row ends because packets ran across them; 0 none */
  int32_t first_uncovered_row; /*  20: 1 to 720, the first row the data do not cover; 0 when they cover all */
  int64_t trailing_bytes;      /*  24: bytes of the data fork after the image data; 0 none */
  int64_t fork_offset;         /*  32: where the data fork begins in the file; -1 when it is encoded (BinHex) */
  int64_t fork_length;         /*  40: the data fork's length in bytes; -1 when there is none */
  int64_t created;             /*  48: creation time, seconds since 1970-01-01 (see has_dates) */
  int64_t modified;            /*  56: modification time, the same way */
  int32_t has_dates;           /*  64: bit 0: created is known; bit 1: modified is known */
  int32_t flags;               /*  68: PNTG_ID_* */
  char type[8];                /*  72: the Mac file type, four characters ("PNTG"), empty when none */
  char creator[8];             /*  80: the Mac creator, four characters ("MPNT"), empty when none */
  char name[256];              /*  88: the Mac file name, converted from Mac Roman; empty when none */
  char reason[160];            /* 344: one line: what the file is, or why it cannot be read */
} PntgIdentity;                /* 504 bytes */

/* flags */
#define PNTG_ID_SIDECAR_USED 0x1 /* the "._" sidecar's type and name were taken as evidence */
#define PNTG_ID_IS_SIDECAR 0x2   /* the file itself is an AppleDouble header without a data fork */
#define PNTG_ID_DAMAGED 0x4      /* a container failed its checks: reason says which */
#define PNTG_ID_BYTE65 0x8       /* a bare data fork whose byte 65 is 0x50: handed over as 0 */
#define PNTG_ID_LOCAL_TIME 0x10  /* the dates are the writer's local time (MacBinary), not UTC */
/* A MacBinary or AppleSingle header claims a longer data fork than the file
 * holds: what there is was read, and reason says how many bytes are missing
 * (and from which row the picture is cut off, when it is). */
#define PNTG_ID_FORK_SHORT 0x20
#define PNTG_ID_TOO_LARGE 0x40 /* larger than any document (or any disk image or archive): not read */

/* Identifies a document from its bytes.
 *
 *   data, size       the whole file; data may be null when size is 0.  Above
 *                    PNTG_MAX_INPUT only a disk image or archive (up to
 *                    PNTG_MAX_CONTAINER) is identified; anything else is
 *                    too large
 *   name             the file's name or path, or null; only its extension is read, as weak evidence
 *                    (".mac", ".pntg", ".pnt", ".macp", ".pic").  A host that is handed the
 *                    file because the desktop typed it passes that type instead, the string
 *                    "image/x-macpaint", which counts as the extension does, so that every
 *                    host gives the same bytes the same verdict
 *   sidecar, size    the bytes of the AppleDouble "._name" file beside it, or null and 0
 *   out              filled in every field, whatever the result
 *
 * Returns PNTG_OK when out holds a verdict (MacPaint or not: see
 * out->macpaint, and out->flags for a damaged container or a sidecar; a disk
 * image or archive has container PNTG_CONTAINER_VOLUME or _ARCHIVE,
 * macpaint 0, and a reason that says how many MacPaint documents it holds),
 * PNTG_E_TOO_LARGE past the cap, PNTG_E_ARGUMENT for a null out or a null
 * data with a nonzero size, PNTG_E_MEMORY when decoding BinHex found no
 * memory.  Reads nothing but its arguments; allocates only while it runs. */
PNTG_HOST_API int pntg_identify(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar,
                                size_t sidecar_size, PntgIdentity *out);

/* The record as one line of JSON (no line end), with the keys file,
 * macpaint, container, score, reason, name, type, creator, created,
 * modified (ISO 8601, or null), version, realigned_rows,
 * first_uncovered_row and trailing_bytes.  file may be null (then null).
 * Writes at most cap bytes with the zero; returns the length the whole text
 * needs without the zero, as snprintf does.  buf may be null when cap is 0. */
PNTG_HOST_API size_t pntg_identity_json(const PntgIdentity *identity, const char *file, char *buf, size_t cap);

/* What pntg_decode returns for the document identity describes, without
 * reading it again: PNTG_OK for a MacPaint document, PNTG_E_NOT_MACPAINT,
 * PNTG_E_SIDECAR, PNTG_E_DAMAGED, PNTG_E_TOO_LARGE or PNTG_E_CONTAINER (a
 * disk image or archive: open it with pntg_container_open).
 * PNTG_E_ARGUMENT for a null identity. */
PNTG_HOST_API int pntg_identity_status(const PntgIdentity *identity);

/* The one line a host shows for status and the record that came with it
 * (identity may be null): the status's name, then the reason, as in "not a
 * MacPaint document: it is a PNG image", "damaged container: BinHex 4.0:
 * the data fork's CRC does not match"; for PNTG_OK the reason alone ("a
 * MacPaint document (MacBinary II)").  Every host prints this, so that the
 * same file gets the same words everywhere.  As snprintf: at most cap bytes
 * with the zero, the length the whole text needs returned. */
PNTG_HOST_API size_t pntg_message(int status, const PntgIdentity *identity, char *buf, size_t cap);

/* -------------------------------------------------------------- the filter */

typedef struct PntgHost PntgHost;

/* The filter's entry point VwGetRtns, held by a type of this header's own:
 * pass (PntgGetRtnsFn)VwGetRtns.  The core calls it by its real type. */
typedef void (*PntgGetRtnsFn)(void *table, uint32_t slots);

/* Loads the filter with dlopen.  path null or empty: the default places, in
 * order: the directory of the host core library itself (for a program that
 * links the core in statically, the program's own directory); the running
 * program's ../lib, and the library directory the install put beside its
 * programs (../lib/<multiarch> under /usr on Debian), so that a program
 * installed anywhere, or moved with its tree, finds the filter installed
 * with it; the build tree; the loader's search path (LD_LIBRARY_PATH, its
 * cache, the system directories).  A path without '/' means the file in the
 * current directory.  On failure *out is null and why (when given) holds
 * one line: "cannot load the filter libvs_pntg.so.1: ...".  PNTG_OK or
 * PNTG_E_FILTER (PNTG_E_MEMORY, PNTG_E_ARGUMENT for a null out).  A core
 * built with the filter linked in (PNTG_HOST_NO_DLOPEN, as the WebAssembly
 * module is) loads nothing: path must be null or empty, and the host it
 * gives reaches that filter, still only through its routine table. */
PNTG_HOST_API int pntg_host_load(const char *path, PntgHost **out, char *why, size_t why_size);

/* The same for a filter linked into the program: entry is its VwGetRtns.
 * The core still reaches the filter only through the routine table. */
PNTG_HOST_API int pntg_host_from_entry(PntgGetRtnsFn entry, PntgHost **out, char *why, size_t why_size);

/* Releases a host from pntg_host_load or pntg_host_from_entry; null is
 * accepted.  No document may be reading through it. */
PNTG_HOST_API void pntg_host_free(PntgHost *host);

/* Where the filter was loaded from ("" when linked in); the filter's name
 * ("Macintosh Paint"); its file id (1518).  Valid until pntg_host_free. */
PNTG_HOST_API const char *pntg_host_filter_path(const PntgHost *host);
PNTG_HOST_API const char *pntg_host_filter_name(const PntgHost *host);
PNTG_HOST_API int32_t pntg_host_file_id(const PntgHost *host);

/* The filter's information item (1 to 12) into buf: 16-bit items as 2
 * bytes, item 7 as 2 bytes a file id, items 8 and 9 as text with its zero,
 * item 12 as 4 bytes, all in the machine's byte order.  Returns the bytes
 * written, or 0 for an item the filter does not know or one that needs more
 * than size bytes (64 is always enough). */
PNTG_HOST_API size_t pntg_host_filter_info(const PntgHost *host, uint32_t item, uint8_t *buf, size_t size);

/* ------------------------------------------------------------ reading */

/* decode flags */
#define PNTG_DECODE_NO_REALIGN 0x1 /* keep the filter's own rule for packets that run across row ends */
/* Read it as MacPaint whatever identification says, and nothing else: a file
 * identified as a document is read as without the flag; any other (below
 * PNTG_MAX_INPUT) is handed to the filter as it is, its rows still re-cut
 * when they run as one stream across the row ends, unless
 * PNTG_DECODE_NO_REALIGN. */
#define PNTG_DECODE_FORCE 0x2

/* Called once for each row, in order, as soon as the filter delivers it;
 * index 0 to 719, bits the row's 72 bytes (valid during the call only). */
typedef void (*PntgRowFn)(void *context, int32_t index, const uint8_t *bits);

/* Identifies and reads one document.
 *
 *   host             a loaded filter
 *   data .. sidecar_size   as for pntg_identify
 *   flags            PNTG_DECODE_*
 *   image            PNTG_IMAGE_BYTES bytes for the picture, row after row,
 *                    a set bit black; or null
 *   row, context     an optional routine to see each row as it comes; or null
 *   out              the identity record, completed by the reading:
 *                    realigned_rows, first_uncovered_row, trailing_bytes
 *
 * Returns PNTG_OK when all 720 rows were delivered (a document whose data end
 * early is still read: its missing rows are black, and first_uncovered_row
 * says where they begin).  Otherwise nothing was delivered and out->reason
 * says why: PNTG_E_NOT_MACPAINT ("it is a PNG image"), PNTG_E_SIDECAR,
 * PNTG_E_DAMAGED ("BinHex: the data fork's CRC does not match"),
 * PNTG_E_TOO_LARGE, PNTG_E_MEMORY, PNTG_E_FILTER, PNTG_E_ARGUMENT. */
PNTG_HOST_API int pntg_decode(const PntgHost *host, const uint8_t *data, size_t size, const char *name,
                              const uint8_t *sidecar, size_t sidecar_size, uint32_t flags, uint8_t *image,
                              PntgRowFn row, void *context, PntgIdentity *out);

/* ------------------------------------------------- volumes and archives */

/* Most real MacPaint documents sit on the disks of their day (400K MFS and
 * 800K HFS floppies, hard-disk images, in DiskCopy 4.2 or as raw sectors,
 * with or without an Apple partition map) or in archives (zip, tar and what
 * else libarchive reads), any of them possibly inside MacBinary, BinHex 4.0
 * or AppleSingle.  pntg_identify and pntg_decode name such a file
 * (PNTG_CONTAINER_VOLUME or _ARCHIVE; pntg_decode returns PNTG_E_CONTAINER);
 * these calls open it and read the documents on it.
 *
 * A document on a volume or in an archive is a file of type PNTG, or a file
 * of another type (or of none) whose data fork identification calls a
 * MacPaint document with a clear score.  Everything else is counted and
 * skipped.  A disk image that is a member of an archive is opened as it is
 * alone, one level deep: its documents are listed with the member's path
 * before theirs; a disk image or archive found on it is counted, not
 * opened. */

/* The largest disk image or archive the core opens (hard disks of the
 * MacPaint years held 10 to 40 MB).  Each document inside stays under
 * PNTG_MAX_INPUT; an archive member larger than that is skipped unread
 * (past its first 64 KiB), unless those bytes begin a disk image, which is
 * then read up to PNTG_MAX_CONTAINER. */
#define PNTG_MAX_CONTAINER (64u << 20)
/* The most files the core looks at in one volume or archive; the rest are
 * not read, and the notice says so. */
#define PNTG_MAX_MEMBERS 20000

/* What a volume or archive is, as a whole.  Text is UTF-8 and always
 * zero-terminated. */
typedef struct PntgContainerInfo {
  int32_t kind;      /*   0: PNTG_CONTAINER_VOLUME or PNTG_CONTAINER_ARCHIVE; 0 when not a container */
  int32_t documents; /*   4: MacPaint documents found */
  int32_t skipped;   /*   8: other files, counted and skipped */
  int32_t flags;     /*  12: PNTG_INFO_* */
  int64_t created;   /*  16: the volume's creation time, seconds since 1970 (see has_dates) */
  int64_t modified;  /*  24: its last modification, the same way */
  int32_t has_dates; /*  32: bit 0: created is known; bit 1: modified is known */
  int32_t volumes;   /*  36: volumes read (an Apple partition map may hold several); 0 for an archive */
  char format[96];   /*  40: the layers, outermost first: "MacBinary III, DiskCopy 4.2, MFS" */
  char volume[256];  /* 136: the (first) volume's name, from Mac Roman; empty for an archive */
  char notice[256];  /* 392: one line: the damage found or the cap reached; empty when none */
  char reason[256];  /* 648: one line on the whole: "a DiskCopy 4.2 image of the MFS volume "Disk":
                      *      2 MacPaint documents, 17 other files" */
} PntgContainerInfo; /* 904 bytes */

/* PntgContainerInfo flags */
#define PNTG_INFO_DAMAGED 0x1  /* a structure failed its checks: what could still be read safely was */
#define PNTG_INFO_CAPPED 0x2   /* a cap was reached (members, sizes): some files were not read */
#define PNTG_INFO_CHECKSUM 0x4 /* a disk image's own checksum does not match its data (read anyway) */
#define PNTG_INFO_UNREAD 0x8   /* a volume of a kind the core names but does not read (HFS+, ...) */

typedef struct PntgContainer PntgContainer;

/* Opens a disk image, a volume or an archive and finds the documents in it.
 *
 *   data, size   the whole file (size <= PNTG_MAX_CONTAINER); read in place,
 *                so it must stay valid and unchanged until pntg_container_free
 *   name         the file's name or path, or null (only its extension is read)
 *   out          the opened container, or null on failure
 *   info         filled in every field, whatever the result; may be null
 *
 * Returns PNTG_OK (also when no document is found: info->documents is 0;
 * a damaged structure gives what can still be read, PNTG_INFO_DAMAGED and
 * one line in info->notice), PNTG_E_NOT_CONTAINER when data is not a volume
 * or archive the core reads (info->reason says what it is: "an HFS+ volume,
 * not read", "a MacPaint document"), PNTG_E_DAMAGED when a wrapping around
 * it fails its own checks, PNTG_E_TOO_LARGE past the cap, PNTG_E_MEMORY,
 * PNTG_E_ARGUMENT.  Never reads outside data; always ends.  An opened
 * container is read-only: its documents may be decoded on many threads at
 * once. */
PNTG_HOST_API int pntg_container_open(const uint8_t *data, size_t size, const char *name, PntgContainer **out,
                                      PntgContainerInfo *info);

/* The number of documents found (info->documents). */
PNTG_HOST_API size_t pntg_container_count(const PntgContainer *container);

/* The document at index (0 to count - 1).
 *   path      receives its path inside the container: UTF-8, folders and
 *             name joined by '/', a '/' within a Mac name given as ':' (as
 *             macOS shows it); never begins with '/'.  Cut at a character
 *             boundary to fit: with PNTG_PATH_MAX bytes only a path of more
 *             than 1,023 bytes is cut (an archive's, or one deep in
 *             folders).  May be null when path_size is 0.
 *   volume    receives the name of the volume it is on ("" for a member of
 *             an archive that is not on a disk image in it);
 *             256 bytes are always enough.  May be null when volume_size is 0.
 *   out       its identity record, as pntg_identify gives it for the
 *             document alone, with the name, type, creator and dates the
 *             volume or archive holds for it.
 * Returns PNTG_OK, or PNTG_E_ARGUMENT for an index out of range or a null
 * container or out. */
#define PNTG_PATH_MAX 1024
PNTG_HOST_API int pntg_container_document(const PntgContainer *container, size_t index, char *path, size_t path_size,
                                          char *volume, size_t volume_size, PntgIdentity *out);

/* Reads the document at index, as pntg_decode reads a file (the same flags,
 * image, row, context and record, and the same results). */
PNTG_HOST_API int pntg_container_decode(const PntgHost *host, const PntgContainer *container, size_t index,
                                        uint32_t flags, uint8_t *image, PntgRowFn row, void *context,
                                        PntgIdentity *out);

/* Releases an opened container; null is accepted.  No document of it may be
 * reading. */
PNTG_HOST_API void pntg_container_free(PntgContainer *container);

/* The container's summary as one line of JSON (no line end), with the keys
 * file, container (the kind's word), format, volume, documents, skipped,
 * notice and reason; and a document's record as pntg_identity_json gives
 * it (file being the path inside), its container key renamed wrapping (the
 * document's own wrapping: "raw", "macbinary2", ...), and the keys
 * container (the file it lies in), member (the path inside) and volume
 * (null for a member of an archive that is not on a disk image in it)
 * added.  Both as snprintf: at most cap bytes with the zero, the length the
 * whole text needs returned. */
PNTG_HOST_API size_t pntg_container_json(const PntgContainerInfo *info, const char *file, char *buf, size_t cap);
PNTG_HOST_API size_t pntg_member_json(const PntgIdentity *identity, const char *file, const char *member,
                                      const char *volume, char *buf, size_t cap);

/* --------------------------------------------------------------- files */

/* Reads the file at path for pntg_identify, pntg_decode or
 * pntg_container_open: at most PNTG_MAX_INPUT bytes of a regular file or of
 * anything else (a pipe, a device), without reading further, unless its
 * first bytes are those of a disk image, a volume or an archive (or of one
 * inside MacBinary, AppleSingle or BinHex): then at most PNTG_MAX_CONTAINER
 * bytes; and, when the file's own name does not
 * begin with "._", the regular file "._NAME" beside it, when there is one.
 * The buffers are the caller's, freed with pntg_free; *sidecar is null when
 * there is none.  sidecar may be null to skip the lookup.  Returns PNTG_OK,
 * PNTG_E_TOO_LARGE (nothing is read of a regular file larger than the cap),
 * PNTG_E_IO (why holds "No such file or directory" or the like, and errno is
 * kept), PNTG_E_MEMORY or PNTG_E_ARGUMENT. */
PNTG_HOST_API int pntg_read_path(const char *path, uint8_t **data, size_t *size, uint8_t **sidecar,
                                 size_t *sidecar_size, char *why, size_t why_size);

/* The same for an open descriptor (standard input, say); it is not closed
 * and no sidecar is looked for. */
PNTG_HOST_API int pntg_read_fd(int fd, uint8_t **data, size_t *size, char *why, size_t why_size);

/* Frees a buffer from pntg_read_path or pntg_read_fd; null is accepted. */
PNTG_HOST_API void pntg_free(void *buffer);

#ifdef __cplusplus
}
#endif

#endif /* PNTG_HOST_H */
