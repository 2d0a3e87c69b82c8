/*
 * out_file.cpp - whole-or-nothing outputs, and the thread that takes the
 * terminating signals and ends the program with no temporary file left (see
 * out_file.h).
 */
#include "out_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// ------------------------------------------------ temporaries in flight

// One slot for every output that can be in flight at once (one a worker, at
// most 1024 workers).  A slot's lock is held while its temporary file is
// given a name; the signal thread takes every slot's lock, removes the name
// it holds, and keeps the lock, so no file is named after that.
constexpr size_t kSlots = 1040;
constexpr auto kGrace = std::chrono::milliseconds(1000);  // for outputs in flight to finish

// Every member has a constant initialiser, so that the table is constant-
// initialised (zero pages left untouched until a slot is used) rather than
// constructed at start-up, which would touch all of its 4 MiB.
struct Slot {
  std::mutex lock;
  bool named = false;  // name is a file of ours (under lock)
  char name[PATH_MAX] = {};
};

Slot g_slots[kSlots];
std::atomic<bool> g_slotUsed[kSlots];
std::mutex g_flight;  // guards g_stop's setting and g_inFlight
std::condition_variable g_flightDone;
size_t g_inFlight = 0;
std::atomic<bool> g_stop{false};
sigset_t g_signals;

// Claims a slot for one output, unless the program is ending.  -1 when it
// is; kSlots when every slot is taken (then no temporary file is begun).
int BeginOutput() {
  std::lock_guard<std::mutex> hold(g_flight);
  if (g_stop.load()) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slotUsed[i].compare_exchange_strong(expected, true)) {
      ++g_inFlight;
      return static_cast<int>(i);
    }
  }
  return static_cast<int>(kSlots);
}

void EndOutput(int slot) {
  if (slot < 0 || slot >= static_cast<int>(kSlots)) return;
  g_slotUsed[slot].store(false);
  std::lock_guard<std::mutex> hold(g_flight);
  --g_inFlight;
  g_flightDone.notify_all();
}

void *TakeSignals(void *) {
  int signal = 0;
  while (sigwait(&g_signals, &signal) != 0) {
  }
  {
    std::unique_lock<std::mutex> hold(g_flight);
    g_stop.store(true);
    g_flightDone.wait_for(hold, kGrace, [] { return g_inFlight == 0; });
  }
  // What is still named is held up (a slow or stopped file system): removed,
  // and its slot kept, so that nothing is named again.  Only a slot in use
  // can be named, and none is taken once g_stop is set.
  for (size_t i = 0; i < kSlots; ++i) {
    if (!g_slotUsed[i].load()) continue;
    g_slots[i].lock.lock();
    if (g_slots[i].named) unlink(g_slots[i].name);
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + signal);
}

// A name for a temporary file beside base in dir: ".BASE.XXXXXX" with six
// letters and digits, or ".pntg.XXXXXX" where that would pass the file
// system's limit on a name.  Our own name in our own pattern.
std::string TemporaryName(const std::string &dir, const std::string &base) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t(now.tv_sec) << 32) ^ uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 16);
  }();
  uint64_t x = seed + 0x9e3779b97f4a7c15u * ++counter;  // splitmix64
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  x ^= x >> 31;
  long most = pathconf(dir.c_str(), _PC_NAME_MAX);
  size_t limit = most > 0 ? static_cast<size_t>(most) : NAME_MAX;
  std::string name = (dir == "/" ? "" : dir) + "/." + (base.size() + 8 <= limit ? base : "pntg") + ".";
  for (int k = 0; k < 6; ++k, x /= 62) name += kLetters[x % 62];
  return name;
}

// Gives a temporary file its name while the slot is held: either by
// creating the file (fd is -1 on entry, the new descriptor on return) or by
// linking the unnamed file fd to it.  false with errno on failure.
bool NameTemporary(int slot, const std::string &dir, const std::string &base, int *fd, bool unnamed, mode_t mode,
                   std::string *temp) {
  Slot *s = slot < static_cast<int>(kSlots) ? &g_slots[slot] : nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = TemporaryName(dir, base);
    if (temp->size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::unique_lock<std::mutex> hold;
    if (s != nullptr) {
      hold = std::unique_lock<std::mutex>(s->lock);
      std::memcpy(s->name, temp->c_str(), temp->size() + 1);
      s->named = true;
    }
    bool made;
    if (unnamed) {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", *fd);
      made = linkat(AT_FDCWD, proc, AT_FDCWD, temp->c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else {
      *fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
      made = *fd >= 0;
    }
    if (made) return true;
    int problem = errno;
    if (s != nullptr) s->named = false;
    errno = problem;
    if (problem != EEXIST) return false;
  }
  return false;
}

void Unnamed(int slot) {
  if (slot < 0 || slot >= static_cast<int>(kSlots)) return;
  std::lock_guard<std::mutex> hold(g_slots[slot].lock);
  g_slots[slot].named = false;
}

std::string LoopOr(const std::string &target, int problem) {
  if (problem == ELOOP) return "cannot write " + target + ": its path runs through a loop of symbolic links";
  return "cannot write " + target + ": " + std::strerror(problem);
}

// An existing device or FIFO: written into as it is.
bool WriteInto(const std::string &target, const std::string &resolved, const struct stat &st,
               const struct iovec *pieces, int count, std::string *error) {
  if (S_ISSOCK(st.st_mode)) {
    *error = "cannot write " + target + ": it is a socket";
    return false;
  }
  int fd = open(resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write " + target + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAllPieces(fd, pieces, count);
  int problem = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    problem = errno;
  }
  if (!ok) *error = "cannot write " + target + ": " + std::strerror(problem);
  return ok;
}

}  // namespace

bool Stopping() { return g_stop.load(); }

// The batch may end while the signal thread is still at work: the process
// then waits for it to end the process with the signal's status, rather
// than ending first with the batch's.
static void AwaitTheSignal() {
  if (!g_stop.load()) return;
  for (;;) pause();
}

void StopOnSignals() {
  sigemptyset(&g_signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup and the like
    sigaddset(&g_signals, signal);
  }
  if (sigisemptyset(&g_signals) || pthread_sigmask(SIG_BLOCK, &g_signals, nullptr) != 0) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, TakeSignals, nullptr) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &g_signals, nullptr);
  } else {
    std::atexit(AwaitTheSignal);
  }
  pthread_attr_destroy(&attr);
}

bool WriteAll(int fd, const void *bytes, size_t size) {
  const uint8_t *at = static_cast<const uint8_t *>(bytes);
  while (size > 0) {
    ssize_t put = write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool WriteAllPieces(int fd, const struct iovec *pieces, int count) {
  struct iovec left[16];
  if (count < 0 || count > 16) {
    errno = EINVAL;
    return false;
  }
  std::memcpy(left, pieces, sizeof *pieces * size_t(count));
  struct iovec *at = left;
  while (count > 0) {
    if (at->iov_len == 0) {
      ++at;
      --count;
      continue;
    }
    ssize_t put = writev(fd, at, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // Step over the pieces written whole, into the one written in part.
    size_t done = static_cast<size_t>(put);
    while (count > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<uint8_t *>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
  return true;
}

bool WriteFileWhole(const std::string &target, const struct iovec *pieces, int count, mode_t newMode,
                    std::string *error) {
  error->clear();
  // A symbolic link is followed, as cp follows it: the file it names is the
  // one replaced, and the link stays a link.  A link to nothing is refused,
  // as cp refuses it, rather than replaced by the picture.
  std::string resolved = target;
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ELOOP) {
      *error = LoopOr(target, ELOOP);
      return false;
    }
  } else if (S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(target.c_str(), real) == nullptr) {
      *error = errno == ELOOP ? LoopOr(target, ELOOP)
                              : "cannot write " + target + ": it is a symbolic link to a file that does not exist";
      return false;
    }
    resolved = real;
  }
  bool exists = stat(resolved.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return WriteInto(target, resolved, st, pieces, count, error);
  size_t slash = resolved.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : resolved.substr(0, slash));
  std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (base.empty()) {
    *error = "cannot write " + target + ": it names a directory";
    return false;
  }
  // Replacing a file keeps its permission bits, as cp does.  The temporary
  // file is created with them, less the umask (newMode has lost those bits
  // already); fchmod puts back what the umask took from other bits.
  mode_t mode = exists && S_ISREG(st.st_mode) ? st.st_mode & 0777 : newMode;
  int slot = BeginOutput();
  if (slot < 0) return false;  // ending: nothing begun, nothing to say

  // First the unnamed file: it has no name until it is whole.  Where the
  // file system has none, a named one.
  // (An unnamed file is named through /proc, so only where that is there.)
  static const bool canLink = access("/proc/self/fd", X_OK) == 0;
  int fd = canLink ? open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777) : -1;
  bool unnamed = fd >= 0;
  bool named = false;  // temp is a file of ours
  std::string temp;
  if (!unnamed) {
    named = NameTemporary(slot, dir, base, &fd, false, mode, &temp);
    if (!named) {
      int problem = errno;
      EndOutput(slot);
      if (Stopping()) return false;
      if (stat(dir.c_str(), &st) != 0) {
        *error = errno == ELOOP ? LoopOr(target, ELOOP)
                                : "cannot write " + target + ": output directory " + dir +
                                      (errno == ENOENT ? " does not exist" : std::string(": ") + std::strerror(errno));
      } else if (!S_ISDIR(st.st_mode)) {
        *error = "cannot write " + target + ": " + dir + " is not a directory";
      } else {
        *error = "cannot write " + target + ": cannot create a file in " + dir + ": " + std::strerror(problem);
      }
      return false;
    }
  }
  bool ok = WriteAllPieces(fd, pieces, count) && (mode == newMode || fchmod(fd, mode) == 0);
  int problem = ok ? 0 : errno;
  if (ok && unnamed) {
    // A new output takes its name at once, when no file has it meanwhile;
    // one that replaces a file is named beside it first, then renamed.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    bool linked = false;
    if (!exists) {
      linked = linkat(AT_FDCWD, proc, AT_FDCWD, resolved.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!linked && errno != EEXIST) {
        ok = false;
        problem = errno;
      }
    }
    if (ok && !linked) {
      named = NameTemporary(slot, dir, base, &fd, true, mode, &temp);
      if (!named) {
        ok = false;
        problem = errno;
      }
    }
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    problem = errno;
  }
  if (ok && named && rename(temp.c_str(), resolved.c_str()) != 0) {
    ok = false;
    problem = errno;
  }
  if (!ok && named) unlink(temp.c_str());
  Unnamed(slot);
  EndOutput(slot);
  if (!ok && !Stopping()) *error = "cannot write " + target + ": " + std::strerror(problem);
  return ok;
}
