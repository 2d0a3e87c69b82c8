// Placeholder until the disk-image reader lands: recognises nothing.
#include "volumes.h"

namespace pntg {
bool LooksLikeDiskImage(const uint8_t *, size_t) { return false; }
bool ReadDiskImage(const uint8_t *, size_t, DiskImage *) { return false; }
bool ReadVolumeFork(const Volume &, const VolumeFile &, size_t, std::vector<uint8_t> *, const uint8_t **) {
  return false;
}
bool ReadMfs(Span, Volume *) { return false; }
bool ReadHfs(Span, Volume *) { return false; }
}  // namespace pntg
