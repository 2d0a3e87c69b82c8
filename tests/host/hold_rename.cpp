/*
 * hold_rename.cpp - preloaded into pntg-convert by the interruption test.
 *
 * An output is renamed into place only once its temporary file is whole, so
 * the moment in which a temporary file exists is short.  This library stops
 * the program inside that moment: a rename onto a file whose last path
 * component is $PNTG_TEST_HOLD first creates the file $PNTG_TEST_HOLD_READY
 * and then waits until a signal ends the program.  Every other rename is
 * passed on to the C library's.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to) {
  const char *hold = std::getenv("PNTG_TEST_HOLD");
  const char *slash = std::strrchr(to, '/');
  const char *base = slash != nullptr ? slash + 1 : to;
  if (hold != nullptr && std::strcmp(base, hold) == 0) {
    if (const char *ready = std::getenv("PNTG_TEST_HOLD_READY")) {
      int fd = open(ready, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) close(fd);
    }
    for (;;) pause();
  }
  using RenameFn = int (*)(const char *, const char *);
  RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  return real != nullptr ? real(from, to) : -1;
}
