/*
 * out_file.h - writing outputs whole or not at all, and ending the program
 * on SIGINT, SIGTERM or SIGHUP with no temporary file left.
 */
#ifndef PNTG_CLI_OUT_FILE_H
#define PNTG_CLI_OUT_FILE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Writes bytes to target.  A regular file (or a new one) is written through
// a temporary file in the directory of the file target resolves to, given
// its name only when every byte is written: an unnamed file (O_TMPFILE)
// where the file system has them, else a hidden ".NAME.XXXXXX" (".pntg.XXXXXX"
// for a name too long for that), renamed onto it.  A symbolic link as target
// is followed: the file it names is replaced, the link stays.  An existing
// character or block device or FIFO is written into, as a shell redirection
// writes, with no temporary file; a socket is refused.  The new file takes
// the permission bits of the file it replaces, or else newMode, which must
// be 0666 less the process umask (read once, before any thread starts:
// reading it means setting it).  On failure the target is as it was, no
// temporary file is left, and *error holds a one-line reason.  Once
// StopOnSignals has seen a signal, no new temporary file is begun: false
// with an empty *error.
// The bytes are the count pieces one after another (a PBM's header and the
// picture's rows, say, written with no copy made of them).
bool WriteFileWhole(const std::string &target, const struct iovec *pieces, int count, mode_t newMode,
                    std::string *error);

// Writes every byte to descriptor fd.  false with errno set on failure.
bool WriteAll(int fd, const void *bytes, size_t size);

// Writes every byte of the count pieces, in order, to descriptor fd (at
// most 16 pieces).  false with errno set on failure.
bool WriteAllPieces(int fd, const struct iovec *pieces, int count);

// Call before any other thread starts.  From then on SIGINT, SIGTERM and
// SIGHUP (those not ignored) are blocked in every thread and taken by one
// thread of their own, which stops new temporary files from being begun,
// waits for those in flight to be renamed or removed (a short while: one
// held up past that is removed), and then ends the program as the signal
// would have.  Messages are no longer printed once it has begun (see
// Stopping).
void StopOnSignals();

// True once a terminating signal has been taken: the program is ending, and
// what fails from now on fails because of that.
bool Stopping();

#endif  // PNTG_CLI_OUT_FILE_H
