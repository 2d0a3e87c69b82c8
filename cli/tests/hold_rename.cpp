/*
 * hold_rename.cpp - preloaded into pntg-convert by the interruption tests.
 *
 * An output is given its name only once its temporary file is whole, so the
 * moment in which a temporary file exists is short.  This library stops the
 * program inside that moment: a rename or a link onto a file whose last path
 * component is $PNTG_TEST_HOLD first creates the file $PNTG_TEST_HOLD_READY
 * and then waits until a signal ends the program.  With $PNTG_TEST_NO_TMPFILE
 * set, an open with O_TMPFILE fails as on a file system without unnamed
 * files, so that the named temporary files are used.  Every other call is
 * passed on to the C library's.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Fn>
Fn Next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void HoldFor(const char *to) {
  const char *hold = std::getenv("PNTG_TEST_HOLD");
  const char *slash = std::strrchr(to, '/');
  const char *base = slash != nullptr ? slash + 1 : to;
  if (hold == nullptr || std::strcmp(base, hold) != 0) return;
  if (const char *ready = std::getenv("PNTG_TEST_HOLD_READY")) {
    int fd = Next<int (*)(const char *, int, ...)>("open")(ready, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
  }
  for (;;) pause();
}

int OpenAs(const char *which, const char *path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("PNTG_TEST_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  auto real = Next<int (*)(const char *, int, ...)>(which);
  return real != nullptr ? real(path, flags, mode) : -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to) {
  HoldFor(to);
  auto real = Next<int (*)(const char *, const char *)>("rename");
  return real != nullptr ? real(from, to) : -1;
}

extern "C" __attribute__((visibility("default"))) int linkat(int fromDir, const char *from, int toDir, const char *to,
                                                             int flags) {
  HoldFor(to);
  auto real = Next<int (*)(int, const char *, int, const char *, int)>("linkat");
  return real != nullptr ? real(fromDir, from, toDir, to, flags) : -1;
}

extern "C" __attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAs("open", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAs("open64", path, flags, mode);
}
