/*
 * identify.cpp - placeholder while identification is written: every input
 * is taken as a bare data fork and handed over as it is.
 */
#include "identify.h"

#include <cstring>

extern "C" int pntg_identify(const uint8_t *data, size_t size, const char *, const uint8_t *, size_t,
                             PntgIdentity *out) {
  if (out == nullptr || (data == nullptr && size != 0)) return PNTG_E_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  out->macpaint = 1;
  out->container = PNTG_CONTAINER_RAW;
  out->version = -1;
  out->fork_length = static_cast<int64_t>(size);
  return size > PNTG_MAX_INPUT ? PNTG_E_TOO_LARGE : PNTG_OK;
}

namespace pntg {

int Prepare(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
            uint32_t, PntgIdentity *out, std::vector<uint8_t> *presented) {
  int status = pntg_identify(data, size, name, sidecar, sidecarSize, out);
  if (status != PNTG_OK) return status;
  presented->assign(data, data + size);
  return PNTG_OK;
}

}  // namespace pntg
