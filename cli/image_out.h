/*
 * image_out.h - what pntg-convert makes of a decoded picture: PBM bytes, PNG
 * bytes (the picture itself, or a gray picture scaled down to fit a square),
 * and a drawing for the terminal.
 */
#ifndef PNTG_CLI_IMAGE_OUT_H
#define PNTG_CLI_IMAGE_OUT_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pntg_host.h"

// The decoded picture: 720 rows of 72 bytes, a set bit a black pixel.
struct DocumentImage {
  uint8_t rows[PNTG_HEIGHT][PNTG_ROW_BYTES];
};

// A gray picture, one byte a pixel (0 black, 255 white), row after row.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// What the PNG says about itself besides the pixels.  Empty texts and an
// unknown time are left out.
struct PngMetadata {
  std::string title;       // the Mac file name (UTF-8)
  std::string software;    // "pntg-convert 1.0.0"
  bool hasTime = false;    // the document's modification date is known
  int64_t time = 0;        // seconds since 1970-01-01
  bool localTime = false;  // time is the writer's local time, its offset unknown
};

// An encoded file: size bytes at data, allocated and never cleared beyond
// what was written.
struct EncodedFile {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// Raw PBM (P4) as two pieces to write one after the other, with no copy of
// the picture: "P4\n576 720\n", then the rows as they are (1 is black in
// both).  pieces[1] points into image.
void PbmPieces(const DocumentImage &image, struct iovec pieces[2]);

// The picture scaled to fit within size x size (never enlarged), keeping its
// shape: each output pixel is the mean of the source area it covers, a white
// pixel counting 255 and a black one 0, rounded to the nearest level.
GrayImage Downscale(const DocumentImage &image, int size);

// PNG, 1-bit grayscale: each sample is the inverse of the MacPaint bit, so a
// set bit is black.  false with a reason when zlib fails or memory runs out.
bool EncodePng(const DocumentImage &image, const PngMetadata &meta, EncodedFile *out, std::string *error);

// PNG, 8-bit grayscale.
bool EncodeGrayPng(const GrayImage &image, const PngMetadata &meta, EncodedFile *out, std::string *error);

// The picture drawn with Unicode quadrant block characters, two by two pixels
// of a reduced image to a character cell, fitted into columns x lines cells.
// Black pixels are drawn as the filled part of a cell.
std::string DrawPreview(const DocumentImage &image, int columns, int lines);

#endif  // PNTG_CLI_IMAGE_OUT_H
