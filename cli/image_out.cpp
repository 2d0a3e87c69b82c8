/*
 * image_out.cpp - PBM and PNG bytes, whole-or-nothing files, the terminal
 * drawing (see image_out.h).
 */
#include "image_out.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = VW_ROW_BYTES * 8;  // 576 pixels
constexpr int kHeight = VW_ROWS;          // 720 rows
const char kPbmHeader[] = "P4\n576 720\n";

// ------------------------------------------------------------------- PNG

struct PngSink {
  std::vector<uint8_t> *out;
  char message[200];
  jmp_buf failed;
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  PngSink *sink = static_cast<PngSink *>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

void PngFlush(png_structp) {}

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  PngSink *sink = static_cast<PngSink *>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  std::longjmp(sink->failed, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Runs libpng; kept free of objects with destructors, because an error
// returns here by longjmp.
bool RunPng(const DocumentImage &image, PngSink *sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(sink->message, sizeof sink->message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(sink->failed) != 0) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "libpng failed");
    return false;
  }
  png_set_write_fn(png, sink, PngWrite, PngFlush);
  png_set_IHDR(png, info, kWidth, kHeight, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  uint8_t row[VW_ROW_BYTES];
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < VW_ROW_BYTES; ++x) row[x] = static_cast<uint8_t>(~image.rows[y][x]);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ------------------------------------------------------------- preview

// Quadrant characters by their filled quarters: 1 upper left, 2 upper right,
// 4 lower left, 8 lower right.
const char *const kQuadrants[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛", "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};

bool Black(const DocumentImage &image, int x, int y) { return (image.rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

// Whether enough pixels of the rectangle [x0, x1) x [y0, y1) are black for
// it to be drawn filled: one in sixteen, so that a line one pixel wide still
// shows once the picture is reduced (areas of pattern come out solid).
bool InkedEnough(const DocumentImage &image, int x0, int x1, int y0, int y1) {
  x1 = std::min(std::max(x1, x0 + 1), kWidth);
  y1 = std::min(std::max(y1, y0 + 1), kHeight);
  if (x0 >= kWidth || y0 >= kHeight) return false;
  int black = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) black += Black(image, x, y);
  return 16 * black >= (x1 - x0) * (y1 - y0);
}

}  // namespace

std::vector<uint8_t> EncodePbm(const DocumentImage &image) {
  const size_t headerSize = sizeof kPbmHeader - 1;
  std::vector<uint8_t> out(headerSize + sizeof image.rows);
  std::memcpy(out.data(), kPbmHeader, headerSize);
  std::memcpy(out.data() + headerSize, image.rows, sizeof image.rows);
  return out;
}

bool EncodePng(const DocumentImage &image, std::vector<uint8_t> *out, std::string *error) {
  PngSink sink;
  sink.out = out;
  sink.message[0] = '\0';
  out->clear();
  if (RunPng(image, &sink)) return true;
  *error = std::string("cannot make the PNG: ") + sink.message;
  return false;
}

bool WriteAll(int fd, const void *bytes, size_t size) {
  const uint8_t *at = static_cast<const uint8_t *>(bytes);
  while (size > 0) {
    ssize_t put = write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool WriteFileWhole(const std::string &target, const std::vector<uint8_t> &bytes, mode_t mode, std::string *error) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    *error = "cannot write " + target + ": it names a directory";
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    *error = "cannot write " + target + ": output directory " + dir +
             (errno == ENOENT ? " does not exist" : std::string(": ") + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "cannot write " + target + ": " + dir + " is not a directory";
    return false;
  }
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write " + target + ": cannot create a file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && fchmod(fd, mode) == 0;
  int problem = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    problem = errno;
  }
  if (ok && rename(name.data(), target.c_str()) != 0) {
    ok = false;
    problem = errno;
  }
  if (!ok) {
    unlink(name.data());
    *error = "cannot write " + target + ": " + std::strerror(problem);
  }
  return ok;
}

std::string DrawPreview(const DocumentImage &image, int columns, int lines) {
  columns = std::max(columns, 1);
  lines = std::max(lines, 1);
  // A character cell is about twice as tall as wide, so each of its four
  // quarters covers s pixels across and 2s down.
  double s = std::max({1.0, kWidth / (2.0 * columns), kHeight / (4.0 * lines)});
  int subW = static_cast<int>(kWidth / s + 0.999);
  int subH = static_cast<int>(kHeight / (2 * s) + 0.999);
  std::string out;
  for (int cy = 0; cy < (subH + 1) / 2; ++cy) {
    for (int cx = 0; cx < (subW + 1) / 2; ++cx) {
      int bits = 0;
      for (int q = 0; q < 4; ++q) {
        int sx = 2 * cx + (q & 1);
        int sy = 2 * cy + (q >> 1);
        int x0 = static_cast<int>(sx * s), x1 = static_cast<int>((sx + 1) * s);
        int y0 = static_cast<int>(sy * 2 * s), y1 = static_cast<int>((sy + 1) * 2 * s);
        if (InkedEnough(image, x0, x1, y0, y1)) bits |= 1 << q;
      }
      out += kQuadrants[bits];
    }
    out += '\n';
  }
  return out;
}
