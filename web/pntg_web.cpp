/*
 * pntg_web.cpp - what the WebAssembly module adds to the host core: a host
 * for the filter linked into the module.  JavaScript cannot name a C
 * function pointer, so the one call that takes VwGetRtns is made here; every
 * other call the page makes is the host core's own C API.
 */
#include <stddef.h>

#include "pntg_host.h"
#include "vs_pntg.h"

// A host for the linked-in filter, or null with one line in why.  The page
// makes one at start-up and keeps it; the core reaches the filter only
// through the routine table that VwGetRtns fills.
extern "C" PntgHost *pntg_web_host(char *why, size_t why_size) {
  PntgHost *host = nullptr;
  if (pntg_host_from_entry(reinterpret_cast<PntgGetRtnsFn>(&VwGetRtns), &host, why, why_size) != PNTG_OK) {
    return nullptr;
  }
  return host;
}
