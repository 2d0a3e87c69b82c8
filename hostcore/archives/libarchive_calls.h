/*
 * libarchive_calls.h - libarchive, loaded the first time an archive is met
 * rather than linked.
 *
 * Linked, libarchive brings its own dependencies (ICU, libxml2, nettle and
 * the compressors) into every process that loads the host core, which costs
 * each process a few milliseconds at start-up: every one-document conversion,
 * every thumbnail, every viewer that loads the gdk-pixbuf loader or the Qt
 * plugin.  Loaded on first use (dlopen of its soname), only a process that
 * reads an archive pays for it.  The calls are libarchive's own, declared by
 * its headers; only how they are reached differs.
 */
#ifndef PNTG_HOSTCORE_LIBARCHIVE_CALLS_H
#define PNTG_HOSTCORE_LIBARCHIVE_CALLS_H

#ifndef PNTG_HOST_NO_LIBARCHIVE

#include <archive.h>
#include <archive_entry.h>

namespace pntg {

#define PNTG_LIBARCHIVE_CALLS(X)                                                                                     \
  X(archive_read_new)                                                                                                \
  X(archive_read_free)                                                                                               \
  X(archive_read_open_memory) X(archive_read_next_header) X(archive_read_data) X(archive_error_string)               \
      X(archive_format) X(archive_format_name) X(archive_filter_count) X(archive_filter_code) X(archive_filter_name) \
          X(archive_filter_bytes) X(archive_read_support_filter_none) X(archive_read_support_filter_gzip)            \
              X(archive_read_support_filter_bzip2) X(archive_read_support_filter_xz)                                 \
                  X(archive_read_support_filter_lzma) X(archive_read_support_filter_lzip)                            \
                      X(archive_read_support_filter_zstd) X(archive_read_support_filter_lz4)                         \
                          X(archive_read_support_filter_compress) X(archive_read_support_format_zip)                 \
                              X(archive_read_support_format_zip_streamable) X(archive_read_support_format_tar)       \
                                  X(archive_read_support_format_cpio) X(archive_read_support_format_7zip)            \
                                      X(archive_read_support_format_rar) X(archive_read_support_format_rar5)         \
                                          X(archive_read_support_format_ar) X(archive_read_support_format_lha)       \
                                              X(archive_read_support_format_cab) X(archive_read_support_format_xar)  \
                                                  X(archive_read_support_format_warc) X(archive_entry_pathname)      \
                                                      X(archive_entry_pathname_utf8) X(archive_entry_filetype)       \
                                                          X(archive_entry_size) X(archive_entry_size_is_set)         \
                                                              X(archive_entry_mtime) X(archive_entry_mtime_is_set)   \
                                                                  X(archive_entry_birthtime)                         \
                                                                      X(archive_entry_birthtime_is_set)              \
                                                                          X(archive_entry_is_data_encrypted)

// The calls the archive reader makes, each by libarchive's own type.
struct LibarchiveCalls {
#define PNTG_LIBARCHIVE_DECLARE(name) decltype(&::name) name;
  PNTG_LIBARCHIVE_CALLS(PNTG_LIBARCHIVE_DECLARE)
#undef PNTG_LIBARCHIVE_DECLARE
};

// libarchive's calls, loaded on the first call (once, whatever the
// threads); null when it cannot be loaded or lacks one of them.  Never
// unloaded.
const LibarchiveCalls *Libarchive();

}  // namespace pntg

#endif  // PNTG_HOST_NO_LIBARCHIVE
#endif  // PNTG_HOSTCORE_LIBARCHIVE_CALLS_H
