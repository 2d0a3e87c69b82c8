/*
 * image_out.h - what pntg-convert makes of a decoded picture: PBM bytes, PNG
 * bytes (the picture itself, or a gray picture scaled down to fit a square),
 * and a drawing for the terminal.
 */
#ifndef PNTG_CLI_IMAGE_OUT_H
#define PNTG_CLI_IMAGE_OUT_H

#include <cstdint>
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

// Raw PBM (P4): "P4\n576 720\n" and the rows as they are (1 is black in both).
std::vector<uint8_t> EncodePbm(const DocumentImage &image);

// The picture scaled to fit within size x size (never enlarged), keeping its
// shape: each output pixel is the mean of the source area it covers, a white
// pixel counting 255 and a black one 0, rounded to the nearest level.
GrayImage Downscale(const DocumentImage &image, int size);

// PNG, 1-bit grayscale: each sample is the inverse of the MacPaint bit, so a
// set bit is black.  false with a reason when zlib fails.
bool EncodePng(const DocumentImage &image, const PngMetadata &meta, std::vector<uint8_t> *out, std::string *error);

// PNG, 8-bit grayscale.
bool EncodeGrayPng(const GrayImage &image, const PngMetadata &meta, std::vector<uint8_t> *out, std::string *error);

// The picture drawn with Unicode quadrant block characters, two by two pixels
// of a reduced image to a character cell, fitted into columns x lines cells.
// Black pixels are drawn as the filled part of a cell.
std::string DrawPreview(const DocumentImage &image, int columns, int lines);

#endif  // PNTG_CLI_IMAGE_OUT_H
