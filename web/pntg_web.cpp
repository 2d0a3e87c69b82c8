/*
 * pntg_web.cpp - what the WebAssembly module adds to the host core: a host
 * returned by value, since JavaScript handles a pointer more easily than a
 * place for one.  The core is built with the filter linked in, so the host
 * it loads reaches that filter, through its routine table; every other call
 * the page makes is the host core's own C API.
 */
#include <stddef.h>

#include "pntg_host.h"

// A host for the linked-in filter, or null with one line in why.  The page
// makes one at start-up and keeps it.
extern "C" PntgHost *pntg_web_host(char *why, size_t why_size) {
  PntgHost *host = nullptr;
  if (pntg_host_load(nullptr, &host, why, why_size) != PNTG_OK) return nullptr;
  return host;
}
