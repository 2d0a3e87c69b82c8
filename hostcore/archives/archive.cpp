// Placeholder until the archive reader lands: recognises nothing.
#include "archives.h"

namespace pntg {
bool LooksLikeArchive(const uint8_t *, size_t) { return false; }
bool ReadArchive(const uint8_t *, size_t, Archive *, const std::function<void(ArchiveMember &)> &) { return false; }
}  // namespace pntg
