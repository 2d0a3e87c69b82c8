/*
 * image_out.cpp - PBM and PNG bytes, the gray downscale, the terminal
 * drawing (see image_out.h).
 */
#include "image_out.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kWidth = PNTG_WIDTH;    // 576 pixels
constexpr int kHeight = PNTG_HEIGHT;  // 720 rows
const char kPbmHeader[] = "P4\n576 720\n";

// ------------------------------------------------------------------- PNG

struct PngSink {
  std::vector<uint8_t> *out;
  char message[200];
  jmp_buf failed;
};

// Everything libpng is to write, in plain fields: RunPng may leave by
// longjmp, so nothing it touches may need a destructor.
struct PngPlan {
  int width;
  int height;
  int depth;            // 1 or 8
  const uint8_t *rows;  // height rows of stride bytes, the samples as PNG stores them
  size_t stride;
  png_text *texts;
  int textCount;
  bool hasTime;
  png_time time;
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

// Runs libpng over a plan.  An error comes back here by longjmp; png and
// info are not changed after setjmp, so they hold their values then.
bool RunPng(const PngPlan &plan, PngSink *sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(sink->message, sizeof sink->message, "libpng could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "libpng has no memory");
    return false;
  }
  if (setjmp(sink->failed) != 0) {
    png_destroy_write_struct(&png, &info);
    if (sink->message[0] == '\0') std::snprintf(sink->message, sizeof sink->message, "libpng failed");
    return false;
  }
  png_set_write_fn(png, sink, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(plan.width), static_cast<png_uint_32>(plan.height), plan.depth,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (plan.textCount > 0) png_set_text(png, info, plan.texts, plan.textCount);
  if (plan.hasTime) png_set_tIME(png, info, &plan.time);
  png_write_info(png, info);
  for (int y = 0; y < plan.height; ++y) png_write_row(png, plan.rows + size_t(y) * plan.stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool IsAscii(const std::string &text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The metadata as libpng's records, and the time into plan.  The texts point
// into meta and into *creation, which must outlive the write.
void PlanMetadata(const PngMetadata &meta, std::vector<png_text> *texts, std::string *creation, PngPlan *plan) {
  auto add = [&](const char *key, const std::string &value) {
    if (value.empty()) return;
    png_text t;
    std::memset(&t, 0, sizeof t);
    // Latin-1 text for plain ASCII; international text (UTF-8) otherwise.
    t.compression = IsAscii(value) ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    t.key = const_cast<char *>(key);
    t.text = const_cast<char *>(value.c_str());
    t.text_length = value.size();
    texts->push_back(t);
  };
  plan->hasTime = false;
  creation->clear();
  if (meta.hasTime) {
    time_t t = static_cast<time_t>(meta.time);
    struct tm tm;
    if (static_cast<int64_t>(t) == meta.time && gmtime_r(&t, &tm) != nullptr && tm.tm_year + 1900 >= 1 &&
        tm.tm_year + 1900 <= 9999) {
      // tIME is UTC; a local time whose offset is unknown is the best there is.
      plan->hasTime = true;
      plan->time.year = static_cast<png_uint_16>(tm.tm_year + 1900);
      plan->time.month = static_cast<png_byte>(tm.tm_mon + 1);
      plan->time.day = static_cast<png_byte>(tm.tm_mday);
      plan->time.hour = static_cast<png_byte>(tm.tm_hour);
      plan->time.minute = static_cast<png_byte>(tm.tm_min);
      plan->time.second = static_cast<png_byte>(tm.tm_sec);
      char text[40];
      // RFC 3339; "-00:00" says the local offset is unknown.
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, meta.localTime ? "-00:00" : "Z");
      *creation = text;
    }
  }
  add("Title", meta.title);
  add("Creation Time", *creation);
  add("Software", meta.software);
}

bool Encode(PngPlan plan, const PngMetadata &meta, std::vector<uint8_t> *out, std::string *error) {
  std::vector<png_text> texts;
  std::string creation;
  PlanMetadata(meta, &texts, &creation, &plan);
  plan.texts = texts.data();
  plan.textCount = static_cast<int>(texts.size());
  PngSink sink;
  sink.out = out;
  sink.message[0] = '\0';
  out->clear();
  if (RunPng(plan, &sink)) return true;
  *error = std::string("cannot make the PNG: ") + sink.message;
  return false;
}

// ------------------------------------------------------------- downscale

// The source pixels one output pixel spans along an axis of `from` pixels
// reduced to `to`, and how much of each it covers, in units of 1/to of a
// source pixel: output k covers [k*from, (k+1)*from) of those units, source
// pixel i covers [i*to, (i+1)*to).
struct Span {
  int first;
  std::vector<int> weights;
};

std::vector<Span> Spans(int from, int to) {
  std::vector<Span> spans(static_cast<size_t>(to));
  for (int k = 0; k < to; ++k) {
    long lo = long(k) * from, hi = long(k + 1) * from;
    Span &s = spans[static_cast<size_t>(k)];
    s.first = static_cast<int>(lo / to);
    for (long i = s.first; i * to < hi; ++i) {
      long a = std::max(lo, i * to), b = std::min(hi, (i + 1) * to);
      s.weights.push_back(static_cast<int>(b - a));
    }
  }
  return spans;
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

GrayImage Downscale(const DocumentImage &image, int size) {
  GrayImage out;
  out.height = std::max(1, std::min(size, kHeight));
  out.width = std::max(1, (kWidth * out.height + kHeight / 2) / kHeight);
  const std::vector<Span> across = Spans(kWidth, out.width), down = Spans(kHeight, out.height);
  // Each row's white, reduced across: row r, output column x, in units of
  // 1/width of a pixel (at most kWidth).
  std::vector<int32_t> reduced(size_t(kHeight) * out.width);
  for (int r = 0; r < kHeight; ++r) {
    for (int x = 0; x < out.width; ++x) {
      const Span &s = across[static_cast<size_t>(x)];
      int32_t sum = 0;
      for (size_t k = 0; k < s.weights.size(); ++k)
        if (!Black(image, s.first + static_cast<int>(k), r)) sum += s.weights[k];
      reduced[size_t(r) * out.width + x] = sum;
    }
  }
  // Then down; the whole area of an output pixel is kWidth * kHeight units.
  const int64_t area = int64_t(kWidth) * kHeight;
  out.pixels.resize(size_t(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    const Span &s = down[static_cast<size_t>(y)];
    for (int x = 0; x < out.width; ++x) {
      int64_t sum = 0;
      for (size_t k = 0; k < s.weights.size(); ++k)
        sum += int64_t(s.weights[k]) * reduced[size_t(s.first + static_cast<int>(k)) * out.width + x];
      out.pixels[size_t(y) * out.width + x] = static_cast<uint8_t>((255 * sum + area / 2) / area);
    }
  }
  return out;
}

bool EncodePng(const DocumentImage &image, const PngMetadata &meta, std::vector<uint8_t> *out, std::string *error) {
  std::vector<uint8_t> rows(sizeof image.rows);
  const uint8_t *from = &image.rows[0][0];
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = static_cast<uint8_t>(~from[k]);
  PngPlan plan{};
  plan.width = kWidth;
  plan.height = kHeight;
  plan.depth = 1;
  plan.rows = rows.data();
  plan.stride = PNTG_ROW_BYTES;
  return Encode(plan, meta, out, error);
}

bool EncodeGrayPng(const GrayImage &image, const PngMetadata &meta, std::vector<uint8_t> *out, std::string *error) {
  PngPlan plan{};
  plan.width = image.width;
  plan.height = image.height;
  plan.depth = 8;
  plan.rows = image.pixels.data();
  plan.stride = static_cast<size_t>(image.width);
  return Encode(plan, meta, out, error);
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
