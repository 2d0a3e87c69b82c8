/*
 * identify.h - inside the host core: identification and what the filter is
 * handed.  host_core.cpp runs the calling sequence over the bytes Prepare
 * gives it; identify.cpp and the container readers decide what those are.
 */
#ifndef PNTG_HOSTCORE_IDENTIFY_H
#define PNTG_HOSTCORE_IDENTIFY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pntg_host.h"

namespace pntg {

// Identifies the document (as pntg_identify does, into *out) and, when it is
// one the filter can draw, puts into *presented the bytes to hand the filter:
//  - a bare data fork: a copy with byte 65 read as 0 (the filter would take
//    0x50 there for a MacBinary header);
//  - a MacBinary document of type PNTG: the MacBinary header and the data
//    fork as they are; the filter skips the header itself;
//  - any other container: its data fork, as for a bare one;
//  - packets that run across row ends, unless PNTG_DECODE_NO_REALIGN: a
//    re-cut copy of the fork in which every row's packets make exactly its
//    72 bytes (out->realigned_rows says how many rows changed).
// With PNTG_DECODE_FORCE the bytes are handed over exactly as given,
// whatever the verdict.
// out->first_uncovered_row and out->trailing_bytes are what the packets of
// the presented bytes predict; the reading confirms them.
// Returns PNTG_OK with *presented set, or the status pntg_decode is to return
// (PNTG_E_NOT_MACPAINT, PNTG_E_SIDECAR, PNTG_E_DAMAGED, PNTG_E_TOO_LARGE,
// PNTG_E_MEMORY, PNTG_E_ARGUMENT) with out->reason saying why.
int Prepare(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
            uint32_t flags, PntgIdentity *out, std::vector<uint8_t> *presented);

}  // namespace pntg

#endif  // PNTG_HOSTCORE_IDENTIFY_H
