/*
 * host_file.cpp - the host file object of pntg-convert (see host_file.h).
 *
 * Layout: constants; record set-up and release; the five routines the filter
 * may call (read, seek, tell, close, open); the public constructors last.
 */
#include "host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kHostFileMagic = 0x484f5354;  // "HOST": marks a live record
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;  // the filter takes any nonzero value as failure

// ------------------------------------------------------------ set-up, release

int32_t FileClose(BlockHandle handle);
int32_t FileRead(BlockHandle handle, void *buf, uint32_t count, uint32_t *actual);
int32_t FileSeek(BlockHandle handle, int32_t mode, uint32_t position);
int32_t FileTell(BlockHandle handle, uint32_t *position);
int32_t FileOpen(BlockHandle *out, int32_t type, void *data, int32_t last);

HostFile *NewRecord() {
  HostFile *file = static_cast<HostFile *>(std::calloc(1, sizeof(HostFile)));
  if (file == nullptr) return nullptr;
  file->rec.CloseRtn = FileClose;
  file->rec.ReadRtn = FileRead;
  file->rec.SeekRtn = FileSeek;
  file->rec.TellRtn = FileTell;
  file->rec.OpenRtn = FileOpen;
  file->magic = kHostFileMagic;
  file->fd = -1;
  file->zeroAt = -1;
  return file;
}

void FreeRecord(HostFile *file) {
  if (file->fd >= 0) close(file->fd);
  if (file->ownsMemory) std::free(file->memory);
  std::free(file->dir);
  file->magic = 0;
  std::free(file);
}

// The directory part of path ("." for a bare name), malloc'd; null when out
// of memory.
char *DirectoryOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) return strdup(".");
  if (slash == path) return strdup("/");
  return strndup(path, static_cast<size_t>(slash - path));
}

// Reads fd to its end into file's memory.  false with errno set on failure.
bool SlurpDescriptor(HostFile *file, int fd) {
  size_t capacity = 0;
  size_t size = 0;
  uint8_t *bytes = nullptr;
  for (;;) {
    if (size == capacity) {
      if (capacity == kHostFileMemoryMax) {
        std::free(bytes);
        errno = EFBIG;
        return false;
      }
      size_t grown = capacity == 0 ? 65536 : capacity * 2;
      if (grown > kHostFileMemoryMax) grown = kHostFileMemoryMax;
      uint8_t *larger = static_cast<uint8_t *>(std::realloc(bytes, grown));
      if (larger == nullptr) {
        std::free(bytes);
        errno = ENOMEM;
        return false;
      }
      bytes = larger;
      capacity = grown;
    }
    ssize_t got = read(fd, bytes + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int saved = errno;
      std::free(bytes);
      errno = saved;
      return false;
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  file->memory = bytes;
  file->memorySize = size;
  file->ownsMemory = true;
  return true;
}

// Opens name read-only without blocking (a FIFO must not hang the host) and
// without following a final symbolic link when noFollow; requires a regular
// file.  -1 with errno set otherwise.
int OpenRegular(int dirfd, const char *name, bool noFollow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (noFollow) flags |= O_NOFOLLOW;
  int fd;
  do fd = openat(dirfd, name, flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int problem = 0;
  if (fstat(fd, &st) != 0)
    problem = errno;
  else if (S_ISDIR(st.st_mode))
    problem = EISDIR;
  else if (!S_ISREG(st.st_mode))
    problem = EINVAL;
  if (problem != 0) {
    close(fd);
    errno = problem;
    return -1;
  }
  int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// ------------------------------------------------------------------ routines

HostFile *Live(BlockHandle handle) { return HostFileFromHandle(handle); }

int32_t FileClose(BlockHandle handle) {
  HostFile *file = Live(handle);
  if (file == nullptr) return kFailed;
  FreeRecord(file);
  return kOk;
}

// Fills buf with count bytes from the current offset, or fewer at the end of
// the file; *actual is written on every path.
int32_t FileRead(BlockHandle handle, void *buf, uint32_t count, uint32_t *actual) {
  *actual = 0;
  HostFile *file = Live(handle);
  if (file == nullptr) return kFailed;
  uint8_t *to = static_cast<uint8_t *>(buf);
  if (file->fd < 0) {
    size_t take = 0;
    if (file->pos < file->memorySize) {
      take = file->memorySize - static_cast<size_t>(file->pos);
      if (take > count) take = count;
      std::memcpy(to, file->memory + file->pos, take);
      if (file->zeroAt >= 0 && static_cast<uint64_t>(file->zeroAt) - file->pos < take) {
        to[static_cast<uint64_t>(file->zeroAt) - file->pos] = 0;
      }
    }
    file->pos += take;
    *actual = static_cast<uint32_t>(take);
    return kOk;
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = pread(file->fd, to + done, count - done, static_cast<off_t>(file->pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *actual = done;
      return kFailed;
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<uint32_t>(got);
    file->pos += static_cast<uint64_t>(got);
  }
  *actual = done;
  return kOk;
}

int32_t FileSeek(BlockHandle handle, int32_t mode, uint32_t position) {
  HostFile *file = Live(handle);
  if (file == nullptr) return kFailed;
  int64_t target;
  if (mode == VW_SEEK_SET) {
    target = position;
  } else if (mode == VW_SEEK_END) {
    int64_t length = HostFileLength(file);
    if (length < 0) return kFailed;
    target = length + static_cast<int32_t>(position);
  } else {
    return kFailed;
  }
  if (target < 0) return kFailed;
  file->pos = static_cast<uint64_t>(target);
  return kOk;
}

int32_t FileTell(BlockHandle handle, uint32_t *position) {
  HostFile *file = Live(handle);
  if (file == nullptr || file->pos > UINT32_MAX) return kFailed;
  *position = static_cast<uint32_t>(file->pos);
  return kOk;
}

// A base name that names a file in its directory and nothing else.
bool BaseNameIsSafe(const char *field, size_t fieldSize) {
  const void *nul = std::memchr(field, '\0', fieldSize);
  if (nul == nullptr) return false;
  size_t length = static_cast<size_t>(static_cast<const char *>(nul) - field);
  if (length == 0) return false;
  if (std::strcmp(field, ".") == 0 || std::strcmp(field, "..") == 0) return false;
  return std::strpbrk(field, "/\\:") == nullptr;
}

int32_t FileOpen(BlockHandle *out, int32_t type, void *data, int32_t) {
  int fd = -1;
  char *dir = nullptr;
  if (type == VW_OPEN_NAME) {
    const char *name = static_cast<const char *>(data);
    if (name[0] == '\0') return kFailed;
    fd = OpenRegular(AT_FDCWD, name, false);
    if (fd < 0) return kFailed;
    dir = DirectoryOf(name);
  } else if (type == VW_OPEN_RELATED) {
    const RelatedName *related = static_cast<const RelatedName *>(data);
    HostFile *beside = Live(related->Related);
    if (beside == nullptr || beside->dir == nullptr) return kFailed;
    if (!BaseNameIsSafe(related->BaseName, sizeof related->BaseName)) return kFailed;
    int dirfd = open(beside->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return kFailed;
    fd = OpenRegular(dirfd, related->BaseName, true);
    close(dirfd);
    if (fd < 0) return kFailed;
    dir = strdup(beside->dir);
  } else {
    return kFailed;
  }
  HostFile *file = dir != nullptr ? NewRecord() : nullptr;
  if (file == nullptr) {
    std::free(dir);
    close(fd);
    return kFailed;
  }
  file->fd = fd;
  file->dir = dir;
  *out = &file->rec;
  return kOk;
}

}  // namespace

// ------------------------------------------------------------- constructors

void HostFileFree(HostFile *file) {
  if (file != nullptr) FreeRecord(file);
}

HostFile *HostFileFromHandle(BlockHandle handle) {
  if (handle == nullptr) return nullptr;
  HostFile *file = reinterpret_cast<HostFile *>(handle);
  return file->magic == kHostFileMagic ? file : nullptr;
}

int64_t HostFileLength(HostFile *file) {
  if (file->fd < 0) return static_cast<int64_t>(file->memorySize);
  struct stat st;
  if (fstat(file->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

HostFile *HostFileOpen(const char *path) {
  int fd;
  do fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return nullptr;
  }
  HostFile *file = NewRecord();
  char *dir = DirectoryOf(path);
  if (file == nullptr || dir == nullptr) {
    std::free(file);
    std::free(dir);
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  file->dir = dir;
  if (S_ISREG(st.st_mode)) {
    file->fd = fd;
    return file;
  }
  bool read = SlurpDescriptor(file, fd);
  int saved = errno;
  close(fd);
  if (!read) {
    FreeRecord(file);
    errno = saved;
    return nullptr;
  }
  return file;
}

HostFile *HostFileFromDescriptor(int fd) {
  HostFile *file = NewRecord();
  if (file == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!SlurpDescriptor(file, fd)) {
    int saved = errno;
    FreeRecord(file);
    errno = saved;
    return nullptr;
  }
  return file;
}

HostFile *HostFileFromBytes(const uint8_t *bytes, size_t size) {
  HostFile *file = NewRecord();
  if (file == nullptr) return nullptr;
  file->memory = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
  if (file->memory == nullptr) {
    FreeRecord(file);
    return nullptr;
  }
  file->ownsMemory = true;
  if (size != 0) std::memcpy(file->memory, bytes, size);
  file->memorySize = size;
  return file;
}

HostFile *HostFileOverBytes(const uint8_t *bytes, size_t size, int64_t zeroAt) {
  HostFile *file = NewRecord();
  if (file == nullptr) return nullptr;
  file->memory = const_cast<uint8_t *>(bytes);  // read, never written
  file->memorySize = size;
  file->zeroAt = zeroAt;
  return file;
}
