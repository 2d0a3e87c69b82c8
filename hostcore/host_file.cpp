/*
 * host_file.cpp - the file the host core hands the filter (see host_file.h).
 *
 * Layout: constants; the five routines the filter may call (read, seek,
 * tell, close, open); the constructor and the rest last.
 */
#include "host_file.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kHostFileMagic = 0x484f5354;  // "HOST": marks a live record
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;  // the filter takes any nonzero value as failure

void FreeRecord(HostFile *file) {
  file->magic = 0;
  std::free(file);
}

// ------------------------------------------------------------------ routines

int32_t FileClose(BlockHandle handle) {
  HostFile *file = HostFileFromHandle(handle);
  if (file == nullptr) return kFailed;
  FreeRecord(file);
  return kOk;
}

// Fills buf with count bytes from the current offset, or fewer at the end;
// *actual is written on every path.
int32_t FileRead(BlockHandle handle, void *buf, uint32_t count, uint32_t *actual) {
  *actual = 0;
  HostFile *file = HostFileFromHandle(handle);
  if (file == nullptr) return kFailed;
  uint8_t *to = static_cast<uint8_t *>(buf);
  size_t take = 0;
  if (file->pos < file->size) {
    take = file->size - static_cast<size_t>(file->pos);
    if (take > count) take = count;
    std::memcpy(to, file->bytes + file->pos, take);
    if (file->zeroAt >= 0 && static_cast<uint64_t>(file->zeroAt) - file->pos < take) {
      to[static_cast<uint64_t>(file->zeroAt) - file->pos] = 0;
    }
  }
  file->pos += take;
  *actual = static_cast<uint32_t>(take);
  return kOk;
}

int32_t FileSeek(BlockHandle handle, int32_t mode, uint32_t position) {
  HostFile *file = HostFileFromHandle(handle);
  if (file == nullptr) return kFailed;
  int64_t target;
  if (mode == VW_SEEK_SET) {
    target = position;
  } else if (mode == VW_SEEK_END) {
    target = static_cast<int64_t>(file->size) + static_cast<int32_t>(position);
  } else {
    return kFailed;
  }
  if (target < 0) return kFailed;
  file->pos = static_cast<uint64_t>(target);
  return kOk;
}

int32_t FileTell(BlockHandle handle, uint32_t *position) {
  HostFile *file = HostFileFromHandle(handle);
  if (file == nullptr || file->pos > UINT32_MAX) return kFailed;
  *position = static_cast<uint32_t>(file->pos);
  return kOk;
}

// A document comes alone: no further file is opened, by name or beside it.
int32_t FileOpen(BlockHandle *, int32_t, void *, int32_t) { return kFailed; }

}  // namespace

// -------------------------------------------------------------- the file

HostFile *HostFileOverBytes(const uint8_t *bytes, size_t size, int64_t zeroAt) {
  HostFile *file = static_cast<HostFile *>(std::calloc(1, sizeof(HostFile)));
  if (file == nullptr) return nullptr;
  file->rec.CloseRtn = FileClose;
  file->rec.ReadRtn = FileRead;
  file->rec.SeekRtn = FileSeek;
  file->rec.TellRtn = FileTell;
  file->rec.OpenRtn = FileOpen;
  file->magic = kHostFileMagic;
  file->bytes = bytes;
  file->size = size;
  file->zeroAt = zeroAt;
  return file;
}

void HostFileFree(HostFile *file) {
  if (file != nullptr) FreeRecord(file);
}

HostFile *HostFileFromHandle(BlockHandle handle) {
  if (handle == nullptr) return nullptr;
  HostFile *file = reinterpret_cast<HostFile *>(handle);
  return file->magic == kHostFileMagic ? file : nullptr;
}
