/*
 * image_out.h - what pntg-convert makes of a decoded picture: PBM and PNG
 * bytes, a file written whole or not at all, and a drawing for the terminal.
 */
#ifndef PNTG_HOST_IMAGE_OUT_H
#define PNTG_HOST_IMAGE_OUT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter.h"

// Raw PBM (P4): "P4\n576 720\n" and the rows as they are (1 is black in both).
std::vector<uint8_t> EncodePbm(const DocumentImage &image);

// PNG, 1-bit grayscale: each sample is the inverse of the MacPaint bit, so a
// set bit is black.  false with a reason when libpng fails.
bool EncodePng(const DocumentImage &image, std::vector<uint8_t> *out, std::string *error);

// Writes bytes to target through a temporary file in target's directory,
// renamed into place only when every byte is written and the file is closed.
// On failure target is as it was, the temporary file is gone, and *error
// holds a one-line reason.  mode: the permission bits of the new file.
bool WriteFileWhole(const std::string &target, const std::vector<uint8_t> &bytes, mode_t mode, std::string *error);

// Writes every byte to descriptor fd.  false with errno set on failure.
bool WriteAll(int fd, const void *bytes, size_t size);

// The picture drawn with Unicode quadrant block characters, two by two pixels
// of a reduced image to a character cell, fitted into columns x lines cells.
// Black pixels are drawn as the filled part of a cell.
std::string DrawPreview(const DocumentImage &image, int columns, int lines);

#endif  // PNTG_HOST_IMAGE_OUT_H
