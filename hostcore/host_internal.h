/*
 * host_internal.h - inside the host core: what host_core.cpp (the calling
 * sequence, the JSON form) and container.cpp (volumes and archives) give
 * each other.
 */
#ifndef PNTG_HOSTCORE_HOST_INTERNAL_H
#define PNTG_HOSTCORE_HOST_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "identify.h"
#include "pntg_host.h"

namespace pntg {

// host_core.cpp.  Runs the calling sequence over bytes Prepare (or
// PrepareMember) made ready, completing *out as pntg_decode does: PNTG_OK
// with out->first_uncovered_row set, or a status with out->reason.
int ReadHanded(const PntgHost &host, const Handed &handed, uint8_t *image, PntgRowFn row, void *context,
               PntgIdentity *out);

// host_core.cpp.  Text as a JSON string, quoted and escaped; null as null.
void AppendJsonString(std::string *out, const char *text);

// container.cpp.  True when the first bytes of a file (at most 64 KiB of
// it) are those of a disk image or archive, alone or inside MacBinary,
// AppleSingle or BinHex: then a file larger than one document is read, up to
// PNTG_MAX_CONTAINER.  Magic only; never allocates.
bool MayBeContainer(const uint8_t *head, size_t size);

}  // namespace pntg

#endif  // PNTG_HOSTCORE_HOST_INTERNAL_H
