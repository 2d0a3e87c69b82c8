/*
 * out_file.cpp - whole-or-nothing outputs and the table of temporary files
 * that an interruption removes (see out_file.h).
 */
#include "out_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// ------------------------------------------------ temporaries in flight

// One slot for every output that can be in flight at once (one a worker, at
// most 1024 workers).  A slot's name is written while it is kFilling, which
// the handler passes over, and is read by the handler only once kArmed.
constexpr size_t kSlots = 1040;
enum : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
  std::atomic<int> state;
  char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");

Slot g_slots[kSlots];

int ClaimSlot() {
  for (size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) return static_cast<int>(i);
  }
  return -1;
}

// Async-signal-safe: atomic loads, unlink and raise only.  The disposition
// is already back to the default (SA_RESETHAND) and the signal is not
// blocked (SA_NODEFER), so raise ends the program with the signal's status.
extern "C" void OnTerminatingSignal(int signal) {
  for (size_t i = 0; i < kSlots; ++i)
    if (g_slots[i].state.load(std::memory_order_acquire) == kArmed) unlink(g_slots[i].name);
  raise(signal);
}

// A name for a temporary file beside base in dir: ".BASE.XXXXXX" with six
// letters and digits.  Our own name in our own pattern: if the handler ever
// removes one that exists already, it was left by an earlier run of ours.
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
  std::string name = (dir == "/" ? "" : dir) + "/." + base + ".";
  for (int k = 0; k < 6; ++k, x /= 62) name += kLetters[x % 62];
  return name;
}

}  // namespace

void RemoveTemporariesOnSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminatingSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup and the like
    sigaction(signal, &action, nullptr);
  }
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
  // A symbolic link is followed, as cp follows it: the file it names is the
  // one replaced, and the link stays a link.  A link to nothing is refused,
  // as cp refuses it, rather than replaced by the picture.
  std::string resolved = target;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(target.c_str(), real) == nullptr) {
      *error = "cannot write " + target + ": it is a symbolic link to a file that does not exist";
      return false;
    }
    resolved = real;
  }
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
  mode_t mode = newMode;
  if (stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  int slot = ClaimSlot();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = TemporaryName(dir, base);
    if (temp.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      break;
    }
    // Named in the table before it exists, so that no moment is left in
    // which the file exists and the handler does not know it.
    if (slot >= 0) {
      std::memcpy(g_slots[slot].name, temp.c_str(), temp.size() + 1);
      g_slots[slot].state.store(kArmed, std::memory_order_release);
    }
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    if (fd < 0 && slot >= 0) g_slots[slot].state.store(kFilling, std::memory_order_release);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int problem = errno;
    if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
    if (stat(dir.c_str(), &st) != 0) {
      *error = "cannot write " + target + ": output directory " + dir +
               (errno == ENOENT ? " does not exist" : std::string(": ") + std::strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
      *error = "cannot write " + target + ": " + dir + " is not a directory";
    } else {
      *error = "cannot write " + target + ": cannot create a file in " + dir + ": " + std::strerror(problem);
    }
    return false;
  }
  bool ok = WriteAllPieces(fd, pieces, count) && (mode == newMode || fchmod(fd, mode) == 0);
  int problem = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    problem = errno;
  }
  if (ok && rename(temp.c_str(), resolved.c_str()) != 0) {
    ok = false;
    problem = errno;
  }
  if (!ok) unlink(temp.c_str());
  if (slot >= 0) g_slots[slot].state.store(kFree, std::memory_order_release);
  if (!ok) *error = "cannot write " + target + ": " + std::strerror(problem);
  return ok;
}
