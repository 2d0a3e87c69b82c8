/*
 * filter.h - loading the MacPaint filter and reading one document through it.
 *
 * pntg-convert reaches the filter only as a loaded library: it looks up
 * VwGetRtns by name and from then on calls nothing but the routine table.
 * A loaded Filter is read-only and may serve documents on several threads;
 * every document gets its own Proc, CharHandle and DocumentImage.
 */
#ifndef PNTG_HOST_FILTER_H
#define PNTG_HOST_FILTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host_file.h"
#include "vs_pntg.h"

struct Filter {
  void *library;     // the dlopen handle
  std::string path;  // where it was loaded from
  VwRtns rtns;       // filled by VwGetRtns
  int16_t fileId;    // the filter's file id, from information item 7
  std::string name;  // the identity record's name, when exported
};

// The decoded picture: 720 rows of 72 bytes, a set bit a black pixel.
struct DocumentImage {
  uint8_t rows[VW_ROWS][VW_ROW_BYTES];
};

// Loads the filter from path, or (path empty) from the default places in
// order: beside the executable (../lib, then the install library directory),
// the build tree, the loader's search path.  false with a one-line reason.
bool FilterLoad(const std::string &path, Filter *filter, std::string *error);
void FilterUnload(Filter *filter);

// The default places, in the order FilterLoad tries them.
std::vector<std::string> FilterSearchPath();

struct ReadOutcome {
  bool ok;                // the whole section was delivered
  std::string error;      // why not
  int firstUncoveredRow;  // 1 to 720: the first row that read past the end of the file; 0: none
};

// Reads the document in file (positioned at 0) into image through the filter.
ReadOutcome FilterReadDocument(const Filter &filter, HostFile *file, DocumentImage *image);

#endif  // PNTG_HOST_FILTER_H
