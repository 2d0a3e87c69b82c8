/*
 * image_out.cpp - PBM and PNG bytes, the gray downscale, the terminal
 * drawing (see image_out.h).
 */
#include "image_out.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "dates.h"

namespace {

constexpr int kWidth = PNTG_WIDTH;    // 576 pixels
constexpr int kHeight = PNTG_HEIGHT;  // 720 rows
const char kPbmHeader[] = "P4\n576 720\n";

// ------------------------------------------------------------------- PNG
//
// A PNG is the 8-byte signature and then chunks, each a 4-byte big-endian
// length, a 4-byte type, the data and a CRC-32 of type and data.  Ours are
// IHDR; the text chunks (tEXt for Latin-1, iTXt for UTF-8) and tIME; one
// IDAT holding the zlib stream of the rows, each row led by its filter type
// (0, none: the recommended choice below 8 bits a sample, and close enough
// for a thumbnail); IEND.  zlib does the deflating and the CRC; libpng would
// add nothing here but start-up time (it brings libm with it).

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void PutBig32(std::vector<uint8_t> *out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out->insert(out->end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t> *out, const char type[4], const uint8_t *data, size_t size) {
  PutBig32(out, static_cast<uint32_t>(size));
  size_t from = out->size();
  out->insert(out->end(), type, type + 4);
  if (size > 0) out->insert(out->end(), data, data + size);
  PutBig32(out, static_cast<uint32_t>(crc32(0, out->data() + from, static_cast<uInt>(size + 4))));
}

void PutChunk(std::vector<uint8_t> *out, const char type[4], const std::vector<uint8_t> &data) {
  PutChunk(out, type, data.data(), data.size());
}

bool IsAscii(const std::string &text) {
  for (unsigned char c : text)
    if (c >= 0x80 || c == 0) return false;
  return true;
}

// A text chunk: tEXt when the value is plain ASCII (a subset of its
// Latin-1), otherwise iTXt, whose text is UTF-8.  Keywords are ours and ASCII.
void PutText(std::vector<uint8_t> *out, const char *key, const std::string &value) {
  if (value.empty()) return;
  std::vector<uint8_t> data(key, key + std::strlen(key) + 1);
  bool ascii = IsAscii(value);
  if (!ascii) {
    const uint8_t rest[4] = {0, 0, 0, 0};  // not compressed, method 0, no language, no translated keyword
    data.insert(data.end(), rest, rest + 4);
  }
  data.insert(data.end(), value.begin(), value.end());
  PutChunk(out, ascii ? "tEXt" : "iTXt", data);
}

// The time as tIME's seven bytes and as RFC 3339 text; false when it is out
// of the range a PNG can hold.
bool PlanTime(const PngMetadata &meta, uint8_t stamp[7], std::string *text) {
  pntg::CivilTime t;
  if (!meta.hasTime || !pntg::CivilFromSeconds(meta.time, &t)) return false;
  const int year = t.year, month = t.month, day = t.day, hour = t.hour, minute = t.minute, second = t.second;
  stamp[0] = uint8_t(year >> 8);
  stamp[1] = uint8_t(year);
  stamp[2] = uint8_t(month);
  stamp[3] = uint8_t(day);
  stamp[4] = uint8_t(hour);
  stamp[5] = uint8_t(minute);
  stamp[6] = uint8_t(second);
  char buf[40];
  // tIME is UTC; for a writer's local time whose offset is unknown, that is
  // the best there is, and "-00:00" says so in the text.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", year, month, day, hour, minute, second,
                meta.localTime ? "-00:00" : "Z");
  *text = buf;
  return true;
}

void Big32At(uint8_t *at, uint32_t v) {
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

// Row y as PNG has it: its filter byte (0, none), then its samples.
void PutLine(const uint8_t *rows, size_t stride, bool invert, int y, uint8_t *to) {
  const uint8_t *from = rows + size_t(y) * stride;
  to[0] = 0;
  if (invert) {
    for (size_t k = 0; k < stride; ++k) to[1 + k] = static_cast<uint8_t>(~from[k]);
  } else {
    std::memcpy(to + 1, from, stride);
  }
}

// The whole file: height rows of stride bytes from rows, depth 1 or 8 gray;
// invert flips every sample byte (a MacPaint bit of 1 is black, a PNG gray
// sample of 0 is).
// The chunks before IDAT are made first; the zlib stream then goes straight
// into the file's buffer behind them, fed to deflate a few rows at a time
// through a small buffer that puts each row's filter byte in front, so that
// no copy of the picture is made and nothing is cleared that is not written.
bool Encode(int width, int height, int depth, const uint8_t *rows, size_t stride, bool invert, const PngMetadata &meta,
            EncodedFile *out, std::string *error) {
  std::vector<uint8_t> head(kPngSignature, kPngSignature + 8);
  std::vector<uint8_t> header;
  PutBig32(&header, static_cast<uint32_t>(width));
  PutBig32(&header, static_cast<uint32_t>(height));
  const uint8_t rest[5] = {uint8_t(depth), 0, 0, 0, 0};  // gray; deflate; adaptive filtering; not interlaced
  header.insert(header.end(), rest, rest + 5);
  PutChunk(&head, "IHDR", header);
  uint8_t stamp[7];
  std::string creation;
  bool timed = PlanTime(meta, stamp, &creation);
  PutText(&head, "Title", meta.title);
  PutText(&head, "Creation Time", creation);
  PutText(&head, "Software", meta.software);
  if (timed) PutChunk(&head, "tIME", stamp, sizeof stamp);

  // zlib's fastest level.  MacPaint pictures are long runs and short
  // repeating patterns, on which the lazy matching of the default level
  // costs three times as many instructions (most of a one-document run) for
  // files 8 % smaller.  An 8 KiB window and memory level 7: the window
  // slides a few times more and the work grows a little, but zlib's tables
  // take 102 instead of 262 KiB, so a one-document run touches some 40 pages
  // fewer, and that costs more here than the instructions (the whole run is
  // 2 to 4 % quicker; the files of a page of text 5 % larger, of pictures
  // within 0.5 %).
  const size_t line = stride + 1;  // the filter byte, then the row
  const size_t rawSize = line * size_t(height);
  z_stream z;
  std::memset(&z, 0, sizeof z);
  int status = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 13, 7, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    *error = std::string("cannot make the PNG: zlib: ") + (status == Z_MEM_ERROR ? "no memory" : "failed");
    return false;
  }
  const size_t bound = deflateBound(&z, static_cast<uLong>(rawSize));
  const size_t groupRows = std::max<size_t>(1, 4096 / line);
  out->data.reset(new (std::nothrow) uint8_t[head.size() + 8 + bound + 4 + 12]);  // IDAT's length, type, CRC; IEND
  std::unique_ptr<uint8_t[]> group(new (std::nothrow) uint8_t[groupRows * line]);
  if (out->data == nullptr || group == nullptr) {
    deflateEnd(&z);
    out->data.reset();
    *error = "cannot make the PNG: no memory";
    return false;
  }
  uint8_t *file = out->data.get();
  std::memcpy(file, head.data(), head.size());
  uint8_t *idat = file + head.size();  // length, type, data, CRC
  std::memcpy(idat + 4, "IDAT", 4);
  z.next_out = idat + 8;
  z.avail_out = static_cast<uInt>(bound);
  for (int y = 0; y < height && status == Z_OK;) {
    const size_t n = std::min<size_t>(groupRows, size_t(height - y));
    for (size_t r = 0; r < n; ++r, ++y) PutLine(rows, stride, invert, y, &group[r * line]);
    z.next_in = group.get();
    z.avail_in = static_cast<uInt>(n * line);
    status = deflate(&z, y == height ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_OK && z.avail_in != 0) status = Z_BUF_ERROR;  // out of room: the bound did not hold
  }
  const size_t packed = z.total_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END) {
    *error = std::string("cannot make the PNG: zlib: ") + (status == Z_MEM_ERROR ? "no memory" : "failed");
    out->data.reset();
    return false;
  }
  Big32At(idat, static_cast<uint32_t>(packed));
  uint8_t *at = idat + 8 + packed;
  Big32At(at, static_cast<uint32_t>(crc32(0, idat + 4, static_cast<uInt>(packed + 4))));
  at += 4;
  static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};  // no data; its CRC
  std::memcpy(at, kEnd, sizeof kEnd);
  out->size = static_cast<size_t>(at + sizeof kEnd - file);
  return true;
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

void PbmPieces(const DocumentImage &image, struct iovec pieces[2]) {
  pieces[0].iov_base = const_cast<char *>(kPbmHeader);
  pieces[0].iov_len = sizeof kPbmHeader - 1;
  pieces[1].iov_base = const_cast<uint8_t *>(&image.rows[0][0]);
  pieces[1].iov_len = sizeof image.rows;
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

bool EncodePng(const DocumentImage &image, const PngMetadata &meta, EncodedFile *out, std::string *error) {
  return Encode(kWidth, kHeight, 1, &image.rows[0][0], PNTG_ROW_BYTES, true, meta, out, error);
}

bool EncodeGrayPng(const GrayImage &image, const PngMetadata &meta, EncodedFile *out, std::string *error) {
  return Encode(image.width, image.height, 8, image.pixels.data(), static_cast<size_t>(image.width), false, meta, out,
                error);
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
