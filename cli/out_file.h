/*
 * out_file.h - writing outputs whole or not at all, and removing the
 * temporary files in flight when the program is interrupted.
 */
#ifndef PNTG_CLI_OUT_FILE_H
#define PNTG_CLI_OUT_FILE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Writes bytes to target through a temporary file in the directory of the
// file target resolves to, renamed onto it only when every byte is written
// and the file is closed.  A symbolic link as target is followed: the file it
// names is replaced, the link stays.  The new file takes the permission bits
// of the file it replaces, or else newMode, which must be 0666 less the
// process umask (read once, before any thread starts: reading it means
// setting it).  On failure the target is as it was, the temporary file is
// gone, and *error holds a one-line reason.
// While the temporary file exists its name is in the table that the
// interruption handler removes.
// The bytes are the count pieces one after another (a PBM's header and the
// picture's rows, say, written with no copy made of them).
bool WriteFileWhole(const std::string &target, const struct iovec *pieces, int count, mode_t newMode,
                    std::string *error);

// Writes every byte to descriptor fd.  false with errno set on failure.
bool WriteAll(int fd, const void *bytes, size_t size);

// Writes every byte of the count pieces, in order, to descriptor fd (at
// most 16 pieces).  false with errno set on failure.
bool WriteAllPieces(int fd, const struct iovec *pieces, int count);

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored) remove every
// temporary file in flight and then end the program as the signal would have.
void RemoveTemporariesOnSignals();

#endif  // PNTG_CLI_OUT_FILE_H
