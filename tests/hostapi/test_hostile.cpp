// Hostile disk images, volumes, archives and wrappings through the host
// core's interface: every file is made here, at run time, from the layouts
// the readers read (MFS, HFS, the Apple partition map, DiskCopy 4.2, zip,
// tar, gzip, bzip2, AppleSingle, MacBinary II).  For each, pntg_identify and
// pntg_container_open end, say what they found in one line, read nothing
// outside the bytes given (the buffers are exactly as large as the file, so
// that AddressSanitizer sees any read past them), and report the cap or the
// damage that stopped them.  Each case prints its wall time and the
// process's peak resident size, which are measured, not asserted.
#include <bzlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pntg_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A sample that cannot be opened gives an empty vector and no error here; it shows up later, as
// document counts that do not match.
Bytes Sample() {
  std::ifstream in(PNTG_TEST_SAMPLE, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian, as the Mac layouts are, written over bytes that exist already: nothing grows and
// nothing is checked, so the caller sizes the buffer first. Bits of v above the low sixteen are
// dropped.
void Put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v & 0xFFFF);
}
// Little-endian, for zip, and unlike Put16 it appends: the order of the calls is the order of the
// fields in the file.
void Le16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes &b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }
// Overwrites in place, so at + n must lie within to. The test of n keeps memcpy from being handed
// the null pointer that an empty vector's data() may return.
void Copy(Bytes &to, size_t at, const void *from, size_t n) {
  if (n > 0) std::memcpy(to.data() + at, from, n);
}

// ------------------------------------------------------------- compression

// count zero bytes after prefix, as one gzip member (zlib, level 9).
Bytes GzipZeros(const Bytes &prefix, uint64_t count) {
  z_stream z{};
  // Window bits of 31 are 15, the largest window, plus 16, which asks zlib for a gzip header and
  // trailer instead of its own.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out, zeros(1 << 20), buf(1 << 16);
  auto pump = [&](const uint8_t *in, size_t n, int flush) {
    z.next_in = const_cast<uint8_t *>(in);
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer means deflate may hold more, so it is called again until it leaves
    // room. What it keeps back without a flush comes out in a later call.
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  pump(prefix.data(), prefix.size(), Z_NO_FLUSH);
  for (uint64_t left = count; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    pump(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  // No input is left by now; this call forces out what deflate still holds and writes the gzip
  // trailer, without which the member would be cut short.
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Raw deflate of count zeros (a zip member's data).
Bytes DeflateZeros(uint64_t count) {
  z_stream z{};
  // Negative window bits give a bare deflate stream with no header or checksum. Zip keeps the CRC
  // in its own headers, so callers pair this with Crc32Zeros of the same count.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out, zeros(1 << 20), buf(1 << 16);
  // The test is at the end, so that a count of 0 still makes one pass with Z_FINISH and gives a
  // valid empty stream. For 64 MiB there are 64 passes of 1 MiB, and the last one, with left at 0,
  // carries the finish.
  for (uint64_t left = count;;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(n);
    int r;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      r = deflate(&z, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && r == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// The CRC runs on from chunk to chunk, so 64 MiB of zeros are summed with only 1 MiB in memory.
uint32_t Crc32Zeros(uint64_t count) {
  Bytes zeros(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t left = count; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    crc = crc32(crc, zeros.data(), static_cast<uInt>(n));
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

// count zero bytes after prefix, as one bzip2 stream.
Bytes Bzip2Zeros(const Bytes &prefix, uint64_t count) {
  bz_stream z{};
  EXPECT_EQ(BZ2_bzCompressInit(&z, 9, 0, 0), BZ_OK);
  Bytes out, zeros(1 << 20), buf(1 << 16);
  // The two actions end differently. BZ_RUN is done once the input is taken in, whatever the
  // library still holds, while BZ_FINISH must be repeated until it reports the end of the stream,
  // since the last blocks may fill the buffer many times over.
  auto pump = [&](const uint8_t *in, size_t n, int action) {
    z.next_in = reinterpret_cast<char *>(const_cast<uint8_t *>(in));
    z.avail_in = static_cast<unsigned>(n);
    int r;
    do {
      z.next_out = reinterpret_cast<char *>(buf.data());
      z.avail_out = static_cast<unsigned>(buf.size());
      r = BZ2_bzCompress(&z, action);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (action == BZ_FINISH ? r != BZ_STREAM_END : z.avail_in > 0);
  };
  pump(prefix.data(), prefix.size(), BZ_RUN);
  for (uint64_t left = count; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    pump(zeros.data(), n, BZ_RUN);
    left -= n;
  }
  pump(nullptr, 0, BZ_FINISH);
  BZ2_bzCompressEnd(&z);
  return out;
}

// ---------------------------------------------------------------- archives

// A ustar header for a regular member of the given size (octal, 11 digits:
// up to 8 GiB, whatever follows it).
Bytes TarHeader(const std::string &name, uint64_t size) {
  Bytes h(512);
  // At most 99 bytes of the name are copied into its 100-byte field, which leaves the NUL that
  // ends it.
  Copy(h, 0, name.data(), std::min<size_t>(name.size(), 99));
  std::snprintf(reinterpret_cast<char *>(&h[100]), 8, "%07o", 0644);
  std::snprintf(reinterpret_cast<char *>(&h[108]), 8, "%07o", 0);
  std::snprintf(reinterpret_cast<char *>(&h[116]), 8, "%07o", 0);
  // Eleven digits and the NUL fill the twelve-byte field. The largest size it can state is
  // 077777777777, one byte short of 8 GiB, which the cases below use.
  std::snprintf(reinterpret_cast<char *>(&h[124]), 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(reinterpret_cast<char *>(&h[136]), 12, "%011o", 0);
  h[156] = '0';
  // Six bytes take the string's NUL along, since the ustar magic includes it. The version after it
  // is two digits without one.
  Copy(h, 257, "ustar", 6);
  Copy(h, 263, "00", 2);
  // The checksum is defined over the header with its own field read as eight spaces, so they go in
  // before the sum, and the sum comes after every other field. Even 512 bytes of 255 add up to
  // 130560, octal 377000, so six digits are enough.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (uint8_t c : h) sum += c;
  std::snprintf(reinterpret_cast<char *>(&h[148]), 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

// The headers are written from crc and size as given and are not compared with stored, so a case
// can declare 18360 bytes for a member that inflates to 64 MiB.
struct ZipMember {
  std::string name;
  Bytes stored;  // the member's bytes as stored (deflated when method is 8)
  uint16_t method = 0;
  uint32_t crc = 0, size = 0;  // what the headers declare
};

ZipMember Stored(const std::string &name, const Bytes &data) {
  ZipMember m{name, data, 0, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))),
              static_cast<uint32_t>(data.size())};
  return m;
}

// One loop body writes each member's header twice, once into out as the local header and once into
// central as the directory record, because the two share their middle fields. The directory is
// built on the side and appended after the last member's data, followed by the end record that
// points back to it.
Bytes Zip(const std::vector<ZipMember> &members) {
  Bytes out, central;
  for (const ZipMember &m : members) {
    // Taken before the local header is written, since the directory record must point at the start
    // of that header and not at the data.
    uint32_t offset = static_cast<uint32_t>(out.size());
    for (Bytes *b : {&out, &central}) {
      Le32(*b, b == &out ? 0x04034b50 : 0x02014b50);
      // The directory record has one version field more than the local header; from here on the
      // two run in step until the length of the extra field.
      if (b == &central) Le16(*b, 20);
      Le16(*b, 20);
      Le16(*b, 0);
      Le16(*b, m.method);
      Le16(*b, 0);
      Le16(*b, 0x21);
      Le32(*b, m.crc);
      Le32(*b, static_cast<uint32_t>(m.stored.size()));
      Le32(*b, m.size);
      Le16(*b, static_cast<uint32_t>(m.name.size()));
      Le16(*b, 0);
      // Only the directory record goes on: comment length, disk number, two sets of attributes and
      // the local header's offset. The name follows in both.
      if (b == &central) {
        Le16(*b, 0);
        Le16(*b, 0);
        Le16(*b, 0);
        Le32(*b, 0);
        Le32(*b, offset);
      }
      b->insert(b->end(), m.name.begin(), m.name.end());
    }
    Append(out, m.stored);
  }
  uint32_t at = static_cast<uint32_t>(out.size());
  Append(out, central);
  Le32(out, 0x06054b50);
  Le32(out, 0);
  // Clamped, because Le16 would otherwise wrap: 70000 members would be written as 4464. The cases
  // here stay well below the limit.
  Le16(out, static_cast<uint32_t>(std::min<size_t>(members.size(), 0xFFFF)));
  Le16(out, static_cast<uint32_t>(std::min<size_t>(members.size(), 0xFFFF)));
  Le32(out, static_cast<uint32_t>(central.size()));
  Le32(out, at);
  Le16(out, 0);
  return out;
}

// --------------------------------------------------------------- wrappings

uint16_t Crc16Xmodem(const uint8_t *p, size_t n) {
  // Bit by bit from the high end, starting at 0, so the CRC of no bytes is 0. MacBinary2 and
  // BinHex both use it.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    // The shift binds tighter than the exclusive or, and the cast drops the bit shifted out at the
    // top.
    for (int k = 0; k < 8; k++) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

Bytes AppleSingle(const Bytes &fork, const std::string &name) {
  // A fixed header of 26 bytes and two entries of 12 make 50, so the name starts at 50. With the
  // name "Disk" the fork starts at 54.
  Bytes out(26 + 2 * 12);
  Put32(out, 0, 0x00051600);
  Put32(out, 4, 0x00020000);
  Put16(out, 24, 2);
  uint32_t nameAt = static_cast<uint32_t>(out.size()), dataAt = nameAt + static_cast<uint32_t>(name.size());
  // Entry 3 is the file's name and entry 1 its data fork; each is an id, an offset from the start
  // of the file and a length.
  Put32(out, 26, 3);
  Put32(out, 30, nameAt);
  Put32(out, 34, static_cast<uint32_t>(name.size()));
  Put32(out, 38, 1);
  Put32(out, 42, dataAt);
  Put32(out, 46, static_cast<uint32_t>(fork.size()));
  out.insert(out.end(), name.begin(), name.end());
  Append(out, fork);
  return out;
}

Bytes MacBinary2(const Bytes &fork, const std::string &name, const char *type, const char *creator) {
  Bytes out(128);
  // The name's field runs from 2 to 64, so a name may have at most 63 bytes; a longer one would be
  // partly overwritten by the type at 65.
  out[1] = static_cast<uint8_t>(name.size());
  Copy(out, 2, name.data(), name.size());
  Copy(out, 65, type, 4);
  Copy(out, 69, creator, 4);
  // The length of the data fork. The resource fork's length after it stays zero, so the whole of
  // fork is read as data.
  Put32(out, 83, static_cast<uint32_t>(fork.size()));
  Put32(out, 91, 0xA0000000u);
  Put32(out, 95, 0xA0000000u);
  out[122] = 129;
  out[123] = 129;
  // The CRC covers the first 124 bytes, so it must come after every field set above; a later
  // change to one of them would make the header fail its check.
  Put16(out, 124, Crc16Xmodem(out.data(), 124));
  Append(out, fork);
  // The fork is padded with zeros to a multiple of 128: a fork of 100 bytes makes 228 with the
  // header and grows to 256.
  out.resize((out.size() + 127) / 128 * 128);
  return out;
}

// BinHex 4.0 text: the header, the data fork and an empty resource fork,
// each with its CRC; 0x90 escaped (no runs packed); six bits a character,
// 64 characters a line.
Bytes BinHex(const Bytes &fork, const std::string &name, const char *type, const char *creator) {
  Bytes raw;
  // The CRC is taken of the part alone, before escaping, and joins raw so that it is escaped with
  // the rest.
  auto withCrc = [&raw](const Bytes &part) {
    Append(raw, part);
    uint16_t crc = Crc16Xmodem(part.data(), part.size());
    raw.push_back(static_cast<uint8_t>(crc >> 8));
    raw.push_back(static_cast<uint8_t>(crc));
  };
  // Name length, name, a zero byte, type, creator, flags, data length and resource length. Flags
  // and resource length are left at zero.
  Bytes header(1 + name.size() + 1 + 4 + 4 + 2 + 4 + 4);
  header[0] = static_cast<uint8_t>(name.size());
  Copy(header, 1, name.data(), name.size());
  size_t at = 1 + name.size() + 1;
  Copy(header, at, type, 4);
  Copy(header, at + 4, creator, 4);
  Put32(header, at + 10, static_cast<uint32_t>(fork.size()));
  withCrc(header);
  withCrc(fork);
  // The resource fork has no bytes, but its CRC must still be there: two zero bytes.
  withCrc(Bytes());
  Bytes escaped;
  for (uint8_t c : raw) {
    escaped.push_back(c);
    // 0x90 announces a run, and the byte after it is the count; a count of 0 means the byte 0x90
    // itself. Left bare, it would turn the next byte of data into a count.
    if (c == 0x90) escaped.push_back(0);
  }
  static const char kDigits[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string text = "(This file must be converted with BinHex 4.0)\n:";
  size_t column = 1;
  // Only the low six bits are used, so callers shift and need not mask.
  auto put = [&](unsigned v) {
    text += kDigits[v & 63];
    if (++column == 64) text += '\n', column = 0;
  };
  size_t i = 0;
  for (; i + 3 <= escaped.size(); i += 3) {
    unsigned v = escaped[i] << 16 | escaped[i + 1] << 8 | escaped[i + 2];
    put(v >> 18), put(v >> 12), put(v >> 6), put(v);
  }
  // One byte left over makes two digits and two bytes make three, with the missing low bits as
  // zeros. The reader drops those bits, as they do not fill a byte.
  if (i < escaped.size()) {
    unsigned v = escaped[i] << 16 | (i + 1 < escaped.size() ? escaped[i + 1] << 8 : 0);
    put(v >> 18), put(v >> 12);
    if (i + 1 < escaped.size()) put(v >> 6);
  }
  text += ":\n";
  return Bytes(text.begin(), text.end());
}

// ----------------------------------------------------------- disk images

constexpr size_t kSector = 512;

// An MFS volume (the layout mfs.cpp reads): the master directory block at
// 1024 with the block map after it, the directory from sector 4, allocation
// block 2 at firstSector.  Files are laid out one after another; map and
// entries may be changed after.
struct MfsFile {
  std::string name;  // Mac Roman bytes, any of them
  Bytes data;
  const char *type = "PNTG";
};

// A volume that can still be broken: the cases patch image at the offsets kept in entries, or
// relink blocks with SetMap.
struct Mfs {
  Bytes image;
  uint32_t blockSize;
  uint32_t blocks;
  uint32_t firstSector;
  std::vector<size_t> entries;  // where each file's directory entry is

  // Map entries have 12 bits, two in three bytes, and start at block 2. Block 2 takes byte 1088
  // and the high half of 1089; block 3 takes the low half of 1089 and byte 1090. The other half of
  // the shared byte is kept, so entries can be set in any order. next must fit in 12 bits; a value
  // of 1 ends a file.
  void SetMap(uint32_t block, uint32_t next) {
    uint32_t i = block - 2;
    size_t p = 1024 + 64 + i / 2 * 3;
    if (i % 2 == 0) {
      image[p] = static_cast<uint8_t>(next >> 4);
      image[p + 1] = static_cast<uint8_t>((image[p + 1] & 0x0F) | (next & 0xF) << 4);
    } else {
      image[p + 1] = static_cast<uint8_t>((image[p + 1] & 0xF0) | next >> 8);
      image[p + 2] = static_cast<uint8_t>(next);
    }
  }
};

Mfs MakeMfs(const std::vector<MfsFile> &files, uint32_t blocks = 400, uint32_t blockSize = 1024,
            uint32_t firstSector = 12) {
  // 12 sectors and 400 blocks of 1024 bytes make 415744 bytes by default. The map has 960 bytes
  // before the directory at 2048, room for 640 entries, and file data are copied without a check,
  // so files must fit both limits.
  Mfs m{Bytes(firstSector * kSector + size_t{blocks} * blockSize), blockSize, blocks, firstSector, {}};
  Bytes &b = m.image;
  const size_t mdb = 1024;
  Put16(b, mdb, 0xD2D7);
  Put32(b, mdb + 2, 0xA0000000u);
  Put16(b, mdb + 12, static_cast<uint32_t>(files.size()));
  // The directory starts at sector 4 and is 8 sectors long, so it ends just where the default
  // firstSector of 12 begins.
  Put16(b, mdb + 14, 4);
  Put16(b, mdb + 16, 8);
  Put16(b, mdb + 18, blocks);
  Put32(b, mdb + 20, blockSize);
  Put16(b, mdb + 28, firstSector);
  b[mdb + 36] = 7;
  Copy(b, mdb + 37, "Hostile", 7);
  uint32_t next = 2;
  size_t sector = 4, at = 0;
  for (const MfsFile &f : files) {
    // 51 fixed bytes and the name, rounded up to an even size: "Picture" takes 58 bytes and "Disk"
    // would take 56.
    size_t size = (51 + f.name.size() + 1) & ~size_t{1};
    // An entry may not cross a sector boundary, so one that does not fit starts the next sector
    // and leaves zeros behind it.
    if (at + size > kSector) sector++, at = 0;
    size_t e = sector * kSector + at;
    at += size;
    m.entries.push_back(e);
    b[e] = 0x80;
    Copy(b, e + 2, f.type, 4);
    Copy(b, e + 6, "MPNT", 4);
    Put32(b, e + 18, static_cast<uint32_t>(m.entries.size()));
    Put16(b, e + 22, next);
    Put32(b, e + 24, static_cast<uint32_t>(f.data.size()));
    // Rounded up to whole blocks. An empty file uses none, and its entry then names a first block
    // that the next file will get as well.
    uint32_t used = static_cast<uint32_t>((f.data.size() + blockSize - 1) / blockSize);
    Put32(b, e + 28, used * blockSize);
    Put32(b, e + 42, 0xA0000000u);
    Put32(b, e + 46, 0xA0000000u);
    b[e + 50] = static_cast<uint8_t>(f.name.size());
    Copy(b, e + 51, f.name.data(), f.name.size());
    Copy(b, firstSector * kSector + size_t{next - 2} * blockSize, f.data.data(), f.data.size());
    // Each block leads to the next and the last one to 1: a file of three blocks from 2 on is 2 to
    // 3, 3 to 4, 4 to 1.
    for (uint32_t i = 0; i < used; i++) m.SetMap(next + i, i + 1 < used ? next + i + 1 : 1);
    next += used;
  }
  return m;
}

// An HFS volume (the layout hfs.cpp reads) of 512-byte allocation blocks
// from sector 4: the extents overflow file in blocks [0, 2), the catalog
// after it, then the files' data.  Its parts may be changed after.
struct HfsFile {
  std::string name;
  Bytes data;
  const char *type = "PNTG";
};

// Block 0 is at byte 2048. The extents overflow file takes blocks 0 and 1, so its nodes are at
// 2048 and 2560, and catalog node 0 follows at 3072. The cases use these two methods to find the
// node they damage.
struct Hfs {
  Bytes image;
  uint32_t blocks;
  uint32_t catalogNodes;
  std::vector<size_t> records;  // where each file's catalog record's data begin
  static constexpr size_t kFirst = 4 * kSector;
  size_t Node(uint32_t catalogNode) const { return kFirst + (2 + size_t{catalogNode}) * kSector; }
  size_t ExtentsNode(uint32_t n) const { return kFirst + size_t{n} * kSector; }
};

// Writes a B-tree node at `at`: descriptor, then the records, then their
// offsets from the node's end.
void WriteNode(Bytes &b, size_t at, int8_t kind, uint8_t height, uint32_t next, const std::vector<Bytes> &records,
               std::vector<size_t> *placed = nullptr) {
  // The link to the next node comes first in the node, so a case can redirect a chain by writing
  // four bytes at the node's start. The link back stays zero.
  Put32(b, at, next);
  b[at + 8] = static_cast<uint8_t>(kind);
  b[at + 9] = height;
  Put16(b, at + 10, static_cast<uint32_t>(records.size()));
  size_t off = 14;
  for (size_t i = 0; i < records.size(); i++) {
    // Offsets grow down from the end of the node: record 0's is at 510, record 1's at 508. Nothing
    // checks that they stay clear of the records, so callers limit how many go into a node.
    Put16(b, at + kSector - 2 * (i + 1), static_cast<uint32_t>(off));
    Copy(b, at + off, records[i].data(), records[i].size());
    if (placed != nullptr) placed->push_back(at + off);
    off += records[i].size();
  }
  // One offset more than there are records, giving the start of the free space; a node without
  // records still has this one, with the value 14.
  Put16(b, at + kSector - 2 * (records.size() + 1), static_cast<uint32_t>(off));
}

// The tree is described as one level deep with the first leaf as its root, and no index nodes are
// written. Where there are several leaves, the records past the first are reached only along the
// leaf chain.
void WriteHeaderNode(Bytes &b, size_t at, uint32_t firstLeaf, uint32_t lastLeaf, uint32_t leafRecords, uint32_t nodes) {
  Bytes h(106);
  Put16(h, 0, 1);
  Put32(h, 2, firstLeaf);
  Put32(h, 6, leafRecords);
  Put32(h, 10, firstLeaf);
  Put32(h, 14, lastLeaf);
  Put16(h, 18, kSector);
  Put16(h, 20, 37);
  Put32(h, 22, nodes);
  WriteNode(b, at, 1, 0, 0, {h});
}

Bytes CatalogKey(uint32_t parent, const std::string &name) {
  Bytes k(1 + 6 + name.size());
  // The length byte counts neither itself nor the padding: "Doc 1" gives 11 in a key of 12 bytes,
  // "Fragmented" gives 16 in a key of 17 that is padded to 18, so that the record's data start at
  // an even offset.
  k[0] = static_cast<uint8_t>(6 + name.size());
  Put32(k, 2, parent);
  k[6] = static_cast<uint8_t>(name.size());
  Copy(k, 7, name.data(), name.size());
  if (k.size() % 2 != 0) k.push_back(0);
  return k;
}

// firstExtent: where each file's first extent points, in place of where its
// data are written ((start, count) blocks); empty to lay them out.
Hfs MakeHfs(const std::vector<HfsFile> &files, uint32_t blocks = 1600,
            const std::vector<std::pair<uint32_t, uint32_t>> &firstExtent = {}) {
  // With names of up to 13 bytes a file record is at most 122 bytes, and four of them, the
  // descriptor of 14 and five offsets fill the node of 512 exactly. Longer names would need fewer
  // records in a leaf.
  const size_t perLeaf = 4;
  // The root folder's record is counted too. Seven files make eight records, so two full leaves
  // and, with the header node, a catalog of three.
  uint32_t leaves = static_cast<uint32_t>((files.size() + 1 + perLeaf - 1) / perLeaf);
  uint32_t catalogNodes = 1 + leaves;
  Hfs h{Bytes(Hfs::kFirst + size_t{blocks} * kSector), blocks, catalogNodes, {}};
  Bytes &b = h.image;
  const size_t mdb = 1024;
  Put16(b, mdb, 0x4244);
  Put32(b, mdb + 2, 0xA0000000u);
  Put32(b, mdb + 6, 0xA0000000u);
  Put16(b, mdb + 12, static_cast<uint32_t>(files.size()));
  Put16(b, mdb + 18, blocks);
  Put32(b, mdb + 20, kSector);
  Put16(b, mdb + 28, 4);
  b[mdb + 36] = 7;
  Copy(b, mdb + 37, "Hostile", 7);
  Put32(b, mdb + 130, 2 * kSector);
  Put16(b, mdb + 134, 0);
  Put16(b, mdb + 136, 2);
  Put32(b, mdb + 146, catalogNodes * kSector);
  Put16(b, mdb + 150, 2);
  Put16(b, mdb + 152, catalogNodes);
  // The extents overflow file: a header and one empty leaf.
  WriteHeaderNode(b, h.ExtentsNode(0), 1, 1, 0, 2);
  WriteNode(b, h.ExtentsNode(1), -1, 1, 0, {});

  std::vector<Bytes> records;
  // The root folder comes first in the first leaf. Its parent is 1 and its own id 2, which is the
  // parent in every file's key.
  Bytes root = CatalogKey(1, "Hostile");
  Bytes folder(70);
  folder[0] = 1;
  Put32(folder, 6, 2);
  Append(root, folder);
  records.push_back(root);
  // File data start at the first block behind the catalog. HfsManyForksClaimingTheSameBlocks works
  // out this same number, so the two must change together.
  uint32_t next = 2 + catalogNodes;
  for (size_t i = 0; i < files.size(); i++) {
    const HfsFile &f = files[i];
    Bytes r = CatalogKey(2, f.name);
    Bytes d(102);
    d[0] = 2;
    Copy(d, 4, f.type, 4);
    Copy(d, 8, "MPNT", 4);
    // File ids count from 100. The overflow record in
    // HfsExtentsOverflowRecordPointsOutsideTheImage names its file by this number.
    Put32(d, 20, static_cast<uint32_t>(100 + i));
    Put32(d, 26, static_cast<uint32_t>(f.data.size()));
    Put32(d, 44, 0xA0000000u);
    Put32(d, 48, 0xA0000000u);
    uint32_t used = static_cast<uint32_t>((f.data.size() + kSector - 1) / kSector);
    // A file given an extent here gets no data written and takes no space, so its blocks may lie
    // anywhere or be shared.
    if (i < firstExtent.size()) {
      Put16(d, 74, firstExtent[i].first);
      Put16(d, 76, firstExtent[i].second);
    } else {
      Put16(d, 74, next);
      Put16(d, 76, used);
      Copy(b, Hfs::kFirst + size_t{next} * kSector, f.data.data(), f.data.size());
      next += used;
    }
    Append(r, d);
    records.push_back(r);
  }
  for (uint32_t leaf = 0; leaf < leaves; leaf++) {
    std::vector<Bytes> these(records.begin() + leaf * perLeaf,
                             records.begin() + std::min<size_t>(records.size(), (leaf + 1) * perLeaf));
    std::vector<size_t> placed;
    // Node 0 is the header, so leaf 0 is node 1 and leads to node 2; the last leaf leads to 0, the
    // end of the chain.
    WriteNode(b, h.Node(1 + leaf), -1, 1, leaf + 1 < leaves ? leaf + 2 : 0, these, &placed);
    for (size_t p : placed) h.records.push_back(p);
  }
  h.records.erase(h.records.begin());  // the root folder's
  // Each offset so far points at a key. Adding the key's length and its length byte, rounded up to
  // even, moves it to the data, which is why the cases can write the file's length at +26 and its
  // first extent at +74.
  for (size_t &p : h.records) p += (1 + b[p] + 1) & ~size_t{1};
  WriteHeaderNode(b, h.Node(0), 1, leaves, static_cast<uint32_t>(records.size()), catalogNodes);
  return h;
}

// An HFS volume of `blocks` blocks of nothing but a catalog in every other
// block, each of its nodes an empty leaf chained to the next: its extents
// (one a node) lie in the extents overflow file, three to a record.
Bytes FragmentedCatalogHfs(uint32_t blocks) {
  Bytes b(Hfs::kFirst + size_t{blocks} * kSector);
  auto at = [](uint32_t block) { return Hfs::kFirst + size_t{block} * kSector; };
  std::vector<uint32_t> catalog;
  // Blocks for the overflow file's header and leaves, with some to spare: 72 of them for 8192
  // blocks. The catalog then takes blocks 73, 75 and so on to 8191, which makes 4060 nodes.
  const uint32_t extentsBlocks = blocks / 128 + 8;
  for (uint32_t n = extentsBlocks + 1; n < blocks; n += 2) catalog.push_back(n);
  std::vector<Bytes> records;
  // The first three extents go in the master directory block, so the records start with the
  // fourth. Each extent is one block long, so have is also the number of the file's block at which
  // the record begins, as its key requires.
  for (size_t have = 3; have < catalog.size(); have += 3) {
    Bytes r(20);
    r[0] = 7;
    Put32(r, 2, 4);
    Put16(r, 6, static_cast<uint32_t>(have));
    // The last record may be short; 4057 extents make 1353 records, the last with one extent, and
    // its unused ones stay zero.
    for (size_t k = 0; k < 3 && have + k < catalog.size(); k++) {
      Put16(r, 8 + 4 * k, catalog[have + k]);
      Put16(r, 10 + 4 * k, 1);
    }
    records.push_back(r);
  }
  // 22 records of 20 bytes, the descriptor and 23 offsets take 500 of the 512 bytes; a 23rd record
  // would need 522.
  const size_t perLeaf = 22;
  uint32_t leaves = static_cast<uint32_t>((records.size() + perLeaf - 1) / perLeaf);
  // The header node takes one block of the overflow file, so the leaves must number fewer than its
  // blocks. For 8192 blocks there are 62.
  EXPECT_LT(leaves, extentsBlocks);
  WriteHeaderNode(b, at(0), 1, leaves, static_cast<uint32_t>(records.size()), extentsBlocks);
  for (uint32_t i = 0; i < leaves; i++) {
    std::vector<Bytes> these(records.begin() + i * perLeaf,
                             records.begin() + std::min<size_t>(records.size(), (i + 1) * perLeaf));
    WriteNode(b, at(1 + i), -1, 1, i + 1 < leaves ? i + 2 : 0, these);
  }
  uint32_t nodes = static_cast<uint32_t>(catalog.size());
  WriteHeaderNode(b, at(catalog[0]), 1, nodes - 1, 0, nodes);
  // Links count nodes within the catalog, not blocks of the volume: node 1 leads to node 2
  // although a block lies between them. To follow a link, a reader has to look up the extent of
  // that node.
  for (uint32_t k = 1; k < nodes; k++) WriteNode(b, at(catalog[k]), -1, 1, k + 1 < nodes ? k + 1 : 0, {});
  const size_t mdb = 1024;
  Put16(b, mdb, 0x4244);
  Put16(b, mdb + 18, blocks);
  Put32(b, mdb + 20, kSector);
  Put16(b, mdb + 28, 4);
  b[mdb + 36] = 4;
  Copy(b, mdb + 37, "Frag", 4);
  Put32(b, mdb + 130, extentsBlocks * kSector);
  Put16(b, mdb + 136, extentsBlocks);
  Put32(b, mdb + 146, nodes * kSector);
  for (size_t k = 0; k < 3; k++) {
    Put16(b, mdb + 150 + 4 * k, catalog[k]);
    Put16(b, mdb + 152 + 4 * k, 1);
  }
  return b;
}

// An Apple partition map: the driver descriptor, then `count` entries
// (the map's own first), each given as (type, first block, blocks).
struct Partition {
  std::string type;
  uint32_t start, blocks;
};

// claimed goes into each entry as the size of the map and is independent of parts, so a map can
// announce 5000 entries and hold one.
Bytes PartitionMap(const std::vector<Partition> &parts, uint32_t claimed, size_t size) {
  Bytes b(size);
  Put16(b, 0, 0x4552);
  Put16(b, 2, kSector);
  // Entry i lies in sector 1 + i, and writing stops at the first one that would not fit in size.
  for (size_t i = 0; i < parts.size() && (1 + i + 1) * kSector <= size; i++) {
    size_t e = (1 + i) * kSector;
    Put16(b, e, 0x504D);
    Put32(b, e + 4, claimed);
    Put32(b, e + 8, parts[i].start);
    Put32(b, e + 12, parts[i].blocks);
    Copy(b, e + 48, parts[i].type.data(), std::min<size_t>(parts[i].type.size(), 32));
  }
  return b;
}

// claimed is the data length in the header, whatever sectors holds. The header's checksum fields
// are left at zero.
Bytes DiskCopy(const Bytes &sectors, uint32_t claimed) {
  // Sized once and filled in place: GCC 12 takes an append to a vector of
  // a size it knows for a write past its end (-Warray-bounds).
  Bytes b(84 + sectors.size());
  b[0] = 7;
  Copy(b, 1, "Hostile", 7);
  Put32(b, 64, claimed);
  b[80] = 1;
  b[81] = 0x22;
  Put16(b, 82, 0x0100);
  std::copy(sectors.begin(), sectors.end(), b.begin() + 84);
  return b;
}

// ------------------------------------------------------------- the cases

// What must hold after pntg_container_open of a hostile file.
struct Expect {
  int status = PNTG_OK;
  int documents = -1;     // -1: any
  int32_t flags = 0;      // PNTG_INFO_* bits that must be set
  // An empty string is found in every text, so a case that leaves it empty demands nothing of the
  // wording.
  const char *says = "";  // in the notice or the reason
};

// The table holds functions and not files: each file is made when its test runs and freed at its
// end, so the large ones are not in memory together.
struct Case {
  const char *name;
  std::function<Bytes()> make;
  Expect expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Linux gives this in KiB. It is the peak of the whole process and never falls, so a case's figure
// includes the cases run before it in the same process.
long PeakRssKib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool OneLine(const char *s) { return std::strchr(s, '\n') == nullptr && std::strchr(s, '\r') == nullptr; }

// Checks the form only: a lead byte and as many continuation bytes as it calls for, so E2 80 93
// passes as a lead and two more. Text cut inside a character fails at its NUL, which is no
// continuation byte, and the scan does not run past the end.
bool Utf8(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  while (*p != 0) {
    int more = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return false;
    ++p;
    for (int i = 0; i < more; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

Bytes Repeat(const Bytes &piece, size_t times) {
  Bytes out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; i++) Append(out, piece);
  return out;
}

std::vector<MfsFile> OneDocument() { return {{"Picture", Sample()}}; }

const Case kCases[] = {
    // ------------------------------------------------------------ MFS
    {"MfsBlockMapLoops",
     [] {
       Mfs m = MakeMfs(OneDocument());
       // Blocks of 1024 bytes, the default of MakeMfs; the file starts at block 2, so its last
       // block is 2 + used - 1.
       uint32_t used = static_cast<uint32_t>((Sample().size() + 1023) / 1024);
       m.SetMap(2 + used - 1, 2);  // the last block leads back to the first
       // The length is raised to 900 blocks, more than the volume's 400, so that the file's end
       // does not stop the reader before it meets the loop.
       Put32(m.image, m.entries[0] + 24, 900 * 1024);
       return m.image;
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "loops"}},
    {"MfsBlockMapPointsOutsideTheVolume",
     [] {
       Mfs m = MakeMfs(OneDocument());
       // Block 3 comes second in the chain that starts at block 2, and 4095 is far beyond the last
       // block, 401.
       m.SetMap(3, 0xFFF);
       return m.image;
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "outside the volume"}},
    {"MfsFileHoldsTheWholeVolume",  // allocation block 2 at byte 0: a file that is the disk itself
     [] {
       // A firstSector of 0 puts the file's blocks over the master directory block, the map and
       // the directory. The file is therefore given no data, which would overwrite them, and its
       // length and chain are set by hand afterwards.
       Mfs m = MakeMfs({{"Itself", Bytes(), "dImg"}}, 64, 1024, 0);
       Put32(m.image, m.entries[0] + 24, static_cast<uint32_t>(m.image.size()));
       for (uint32_t n = 2; n < 2 + 64; n++) m.SetMap(n, n + 1 < 2 + 64 ? n + 1 : 1);
       return m.image;
     },
     {PNTG_OK, 0, 0, "1 other file"}},
    {"MfsDirectoryRunsPastTheImage",
     [] {
       Mfs m = MakeMfs(OneDocument());
       Put16(m.image, 1024 + 14, static_cast<uint32_t>(m.image.size() / kSector - 1));  // a zero sector, then none
       // The directory now starts in sector 811, the last of 812, and claims 65535 sectors.
       Put16(m.image, 1024 + 16, 0xFFFF);
       return m.image;
     },
     {PNTG_OK, 0, PNTG_INFO_DAMAGED, "directory runs past the end"}},
    {"MfsClaimsMoreBlocksThanItsMapNumbers",
     [] {
       Mfs m = MakeMfs(OneDocument());
       Put16(m.image, 1024 + 18, 0xFFFF);
       return m.image;
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "more than its map can number"}},

    // ------------------------------------------------------------ HFS
    {"HfsCatalogLeafChainLoops",
     [] {
       std::vector<HfsFile> files;
       // With the root folder this makes two full leaves, nodes 1 and 2. All seven files have been
       // passed by the time the chain turns back, so all seven are expected.
       for (int i = 0; i < 7; i++) files.push_back({"Doc " + std::to_string(i), Sample()});
       Hfs h = MakeHfs(files);
       Put32(h.image, h.Node(2), 1);  // the second leaf leads back to the first
       return h.image;
     },
     {PNTG_OK, 7, PNTG_INFO_DAMAGED, "comes back to a node"}},
    {"HfsCatalogLeafChainPointsOutside",
     [] {
       std::vector<HfsFile> files;
       for (int i = 0; i < 7; i++) files.push_back({"Doc " + std::to_string(i), Sample()});
       Hfs h = MakeHfs(files);
       // This link led to node 2, which holds the last four of the seven files.
       Put32(h.image, h.Node(1), 0xFFFFFFF0u);
       return h.image;
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "outside the B-tree"}},
    {"HfsExtentsOverflowRecordPointsOutsideTheImage",
     [] {
       Hfs h = MakeHfs({{"Fragmented", Sample()}});
       // Its first extent holds 4 blocks; the rest is in an overflow record
       // whose extent lies past the end of the volume.
       Put16(h.image, h.records[0] + 76, 4);
       Bytes r(20);
       r[0] = 7;
       // The key names file 100, the first one made by MakeHfs, and block 4 of it, just where the
       // shortened first extent ends. Its one extent starts at block 65280 of a volume of 1600.
       Put32(r, 2, 100);
       Put16(r, 6, 4);
       Put16(r, 8, 0xFF00);
       Put16(r, 10, 0x00FF);
       WriteNode(h.image, h.ExtentsNode(1), -1, 1, 0, {r});
       // The header is written again because the tree now has one leaf record and not none.
       WriteHeaderNode(h.image, h.ExtentsNode(0), 1, 1, 1, 2);
       return h.image;
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "past the end of the volume"}},
    {"HfsExtentsOverlapAnotherFork",
     [] {
       Hfs h = MakeHfs({{"One", Sample()}, {"Two", Sample()}});
       // Four bytes are the first extent's start and count. Both files hold the same sample, so
       // the length still agrees, and only the second claim to the blocks is refused.
       Copy(h.image, h.records[1] + 74, &h.image[h.records[0] + 74], 4);  // Two's blocks are One's
       return h.image;
     },
     {PNTG_OK, 1, PNTG_INFO_DAMAGED, "overlap another fork"}},
    {"HfsMoreFilesThanTheCap",
     [] {
       std::vector<HfsFile> files(PNTG_MAX_MEMBERS + 50, HfsFile{"", Bytes(1), "TEXT"});
       for (size_t i = 0; i < files.size(); i++) files[i].name = "f" + std::to_string(i);
       // 20050 files need 5014 catalog blocks and one block each for their data, 25066 with the
       // overflow file, so the default of 1600 would be far too few.
       return MakeHfs(files, 32000).image;
     },
     {PNTG_OK, 0, PNTG_INFO_CAPPED, "more than 20000 files"}},
    {"HfsManyForksClaimingTheSameBlocks",  // each claim fails only at its last block
     [] {
       std::vector<HfsFile> files(PNTG_MAX_MEMBERS, HfsFile{"", Bytes(1), "TEXT"});
       for (size_t i = 0; i < files.size(); i++) files[i].name = "f" + std::to_string(i);
       const uint32_t blocks = 65535;
       // The first block after the overflow file, the catalog's header and its leaves, 5004 for
       // 20000 files.
       uint32_t free = 2 + 1 + static_cast<uint32_t>((files.size() + 1 + 3) / 4);
       std::vector<std::pair<uint32_t, uint32_t>> first(files.size(), {free, blocks - free});
       // The first file owns the very last block and all others claim everything from free to the
       // end. A check that goes block by block passes 60530 free ones before it meets the
       // conflict, for each of 19999 files: about 1.2 billion steps.
       first[0] = {blocks - 1, 1};
       Hfs h = MakeHfs(files, blocks, first);
       // The lengths are made to match the claimed blocks, so the forks are consistent in
       // themselves and fail only for the overlap.
       for (size_t i = 1; i < files.size(); i++) Put32(h.image, h.records[i] + 26, (blocks - free) * kSector);
       return h.image;
     },
     {PNTG_OK, 0, PNTG_INFO_DAMAGED, "overlap another fork"}},

    // ------------------------------------------- partition maps, DiskCopy
    {"PartitionMapClaimsThousandsOfEntries",
     [] {
       return PartitionMap({{"Apple_partition_map", 1, 63}}, 5000, 64 * kSector);
     },
     {PNTG_E_NOT_CONTAINER, -1, 0, "5000 entries"}},
    {"PartitionMapOfThousandsOfEntries",
     [] {
       std::vector<Partition> parts(4000, Partition{"Apple_Free", 1, 1});
       parts[0] = {"Apple_partition_map", 1, 4000};
       return PartitionMap(parts, 4000, 4002 * kSector);
     },
     {PNTG_E_NOT_CONTAINER, -1, 0, "4000 entries"}},
    {"PartitionEntriesPastTheEnd",
     [] {
       Bytes hfs = MakeHfs({{"Doc", Sample()}}, 64).image;
       uint32_t hfsBlocks = static_cast<uint32_t>(hfs.size() / kSector);
       // The first volume entry starts far past the end. The second starts at sector 4, where the
       // real volume is appended, but claims almost 2 to the 32 sectors; both byte positions need
       // more than 32 bits. The one document is still expected from the second.
       Bytes b =
           PartitionMap({{"Apple_partition_map", 1, 3}, {"Apple_HFS", 0x7FFFFFF0u, 100}, {"Apple_HFS", 4, 0xFFFFFFF0u}},
                        3, 4 * kSector);
       Append(b, hfs);
       (void)hfsBlocks;
       return b;
     },
     {PNTG_OK, 1, PNTG_INFO_DAMAGED, "past the end of the image"}},
    {"PartitionMapOfAThousandViewsOfOneVolume",
     [] {
       std::vector<HfsFile> files;
       for (int i = 0; i < 30; i++) files.push_back({"Doc " + std::to_string(i), Sample()});
       Bytes hfs = MakeHfs(files, 2000).image;
       uint32_t at = 1100, blocks = static_cast<uint32_t>(hfs.size() / kSector);
       std::vector<Partition> parts(1100, Partition{"Apple_HFS", at, blocks});
       parts[0] = {"Apple_partition_map", 1, 1100};
       Bytes b = PartitionMap(parts, 1100, at * kSector);
       Append(b, hfs);
       return b;
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "1100 entries"}},
    // Fifteen entries for one stretch: the volume is read once, the rest
    // are damage (each view would walk every catalog node again).
    {"PartitionMapOfManyViewsOfAFragmentedCatalog",
     [] {
       Bytes hfs = FragmentedCatalogHfs(8192);
       // The map takes sectors 1 to 16 and the volume starts at 18. Walking its 4060 catalog nodes
       // once for each of fifteen entries would make 60900 visits.
       const uint32_t views = 16, at = views + 2, blocks = static_cast<uint32_t>(hfs.size() / kSector);
       std::vector<Partition> parts(views, Partition{"Apple_HFS", at, blocks});
       parts[0] = {"Apple_partition_map", 1, views};
       Bytes b = PartitionMap(parts, views, at * kSector);
       Append(b, hfs);
       return b;
     },
     {PNTG_OK, 0, PNTG_INFO_DAMAGED, "overlaps a partition read before it"}},
    {"DiskCopyClaimsFourGigabytes",
     [] { return DiskCopy(MakeMfs(OneDocument()).image, 0xFFFFFE00u); },
     {PNTG_OK, 1, PNTG_INFO_DAMAGED, "cut short"}},
    {"SixtyFourMebibytesOfZeros", [] { return Bytes(PNTG_MAX_CONTAINER); }, {PNTG_E_NOT_CONTAINER, -1, 0, ""}},
    {"SixtyFourMebibytesOfZerosAfterADiskCopyHeader",
     [] { return DiskCopy(Bytes(PNTG_MAX_CONTAINER - 84), (PNTG_MAX_CONTAINER - 84) / 512 * 512); },
     {PNTG_E_NOT_CONTAINER, -1, 0, "no volume"}},
    {"OneByteMoreThanTheCap",
     [] { return DiskCopy(Bytes(PNTG_MAX_CONTAINER - 83), PNTG_MAX_CONTAINER - 84); },
     {PNTG_E_TOO_LARGE, -1, 0, "64 MiB"}},

    // ------------------------------------------------------------ archives
    {"ZipMemberInflatingToSixtyFourMebibytes",
     [] {
       // The declared size and CRC are true here, so the size alone is what the reader objects to,
       // and the member after it must still be read.
       ZipMember bomb{"bomb.mac", DeflateZeros(64u << 20), 8, Crc32Zeros(64u << 20), 64u << 20};
       return Zip({bomb, Stored("picture.mac", Sample())});
     },
     {PNTG_OK, 1, PNTG_INFO_CAPPED, "larger than 1 MiB"}},
    {"ZipMemberDeclaringLessThanItInflatesTo",
     [] {
       ZipMember bomb{"bomb.mac", DeflateZeros(64u << 20), 8, Crc32Zeros(64u << 20), 18360};
       return Zip({bomb, Stored("picture.mac", Sample())});
     },
     {PNTG_OK, -1, 0, ""}},
    {"ZipOfManyMembersEachNearTheCap",
     [] {
       // Each member is just under the limit for one, so none is refused for itself; 300 of them
       // reach the limit on the total.
       const uint32_t size = PNTG_MAX_INPUT - 1;
       Bytes deflated = DeflateZeros(size);
       uint32_t crc = Crc32Zeros(size);
       std::vector<ZipMember> members;
       for (int i = 0; i < 300; i++) members.push_back({"zeros" + std::to_string(i), deflated, 8, crc, size});
       return Zip(members);
     },
     {PNTG_OK, 0, PNTG_INFO_DAMAGED, "unpacked no further"}},
    {"ZipOfManyDocumentsPaddedToTheCap",  // every member is kept: the most an archive holds in memory
     [] {
       Bytes padded = Sample();
       padded.resize(PNTG_MAX_INPUT - 1);
       z_stream z{};
       deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
       // deflateBound is the most the output can take, so a single call with Z_FINISH completes
       // the stream and no loop is needed. The vector is then cut to what was written.
       Bytes out(deflateBound(&z, static_cast<uLong>(padded.size())));
       z.next_in = padded.data();
       z.avail_in = static_cast<uInt>(padded.size());
       z.next_out = out.data();
       z.avail_out = static_cast<uInt>(out.size());
       deflate(&z, Z_FINISH);
       out.resize(out.size() - z.avail_out);
       deflateEnd(&z);
       uint32_t crc = static_cast<uint32_t>(crc32(0, padded.data(), static_cast<uInt>(padded.size())));
       std::vector<ZipMember> members;
       for (int i = 0; i < 300; i++)
         members.push_back({"doc" + std::to_string(i) + ".mac", out, 8, crc, static_cast<uint32_t>(padded.size())});
       return Zip(members);
     },
     {PNTG_OK, -1, PNTG_INFO_DAMAGED, "unpacked no further"}},
    {"ZipOfMoreMembersThanTheCap",
     [] {
       std::vector<ZipMember> members;
       for (int i = 0; i < PNTG_MAX_MEMBERS + 10; i++) members.push_back(Stored(std::to_string(i), Bytes(1, 'x')));
       return Zip(members);
     },
     {PNTG_OK, 0, PNTG_INFO_CAPPED, "more than 20000 members"}},
    {"ZipNestedTwoThousandDeep",
     [] {
       Bytes inner = Zip({Stored("picture.mac", Sample())});
       // A layer adds 108 bytes: 35 for the local header with its name, 51 for the directory
       // record and 22 for the end record. 2000 layers come to 216000 bytes, and only the
       // outermost is opened.
       for (int i = 0; i < 2000; i++) inner = Zip({Stored("z.zip", inner)});
       return inner;
     },
     {PNTG_OK, 0, 0, "1 other file"}},
    {"TarGzUnpackingToHundredsOfMebibytes",  // gzip members one after another
     [] {
       // Header and zeros unpack to exactly PNTG_MAX_INPUT bytes, a whole number of tar blocks, so
       // the repeated pieces read on as one archive with no padding between members.
       Bytes piece = GzipZeros(TarHeader("zeros", PNTG_MAX_INPUT - 512), PNTG_MAX_INPUT - 512);
       return Repeat(piece, 400);
     },
     {PNTG_OK, 0, PNTG_INFO_DAMAGED, "unpacked no further"}},
    {"TarGzMemberDeclaringEightGibibytes",  // skipped unread, by inflating what follows it
     [] {
       Bytes piece = GzipZeros({}, 64u << 20);
       // This gzip member unpacks to the tar header alone. The 512 MiB of zeros that follow are
       // far less than the 8 GiB declared, so the skip would run to the end of the file.
       Bytes out = GzipZeros(TarHeader("huge", 077777777777ull), 0);
       Append(out, Repeat(piece, 8));
       return out;
     },
     {PNTG_OK, 0, PNTG_INFO_CAPPED, ""}},
    {"TarBz2MemberDeclaringEightGibibytes",
     [] { return Bzip2Zeros(TarHeader("huge", 077777777777ull), 512u << 20); },
     {PNTG_OK, 0, PNTG_INFO_CAPPED, ""}},

    // ------------------------------------------------------------ wrappings
    {"AppleSingleFiveDeepAroundAVolume",
     [] {
       Bytes b = MakeMfs(OneDocument()).image;
       for (int i = 0; i < 5; i++) b = AppleSingle(b, "Disk");
       return b;
     },
     {PNTG_E_DAMAGED, -1, 0, "layers deep, not unwrapped further"}},
    {"MacBinaryFiveDeepAroundAVolume",
     [] {
       Bytes b = MakeMfs(OneDocument()).image;
       for (int i = 0; i < 5; i++) b = MacBinary2(b, "Disk", "dImg", "dCpy");
       return b;
     },
     {PNTG_E_DAMAGED, -1, 0, "layers deep, not unwrapped further"}},
    {"BinHexFourDeepAroundAVolume",
     [] {
       Bytes b = MakeMfs(OneDocument()).image;
       // Six bits a character make each layer a third larger, not counting line breaks, so four
       // layers make the file more than three times its size.
       for (int i = 0; i < 4; i++) b = BinHex(b, "Disk", "dImg", "dCpy");
       return b;
     },
     {PNTG_E_DAMAGED, -1, 0, "layers deep, not unwrapped further"}},
    {"BinHexTwiceAroundAVolume",  // within the depth: the control
     [] {
       Bytes b = MakeMfs(OneDocument()).image;
       for (int i = 0; i < 2; i++) b = BinHex(b, "Disk", "dImg", "dCpy");
       return b;
     },
     {PNTG_OK, 1, 0, "BinHex 4.0, BinHex 4.0"}},
    {"VolumeOfDocumentsWrappedThreeDeep",  // within the depth: the control
     [] {
       Bytes doc = Sample();
       // From the inside out: AppleSingle, MacBinary II, AppleSingle. The volume lists the result
       // with type "BINA", so the document must be recognised by its content.
       for (int i = 0; i < 3; i++)
         doc = i % 2 == 0 ? AppleSingle(doc, "Deep") : MacBinary2(doc, "Deep", "PNTG", "MPNT");
       return MakeMfs({{"Deep", doc, "BINA"}, {"Picture", Sample()}}, 400).image;
     },
     {PNTG_OK, 2, 0, "2 MacPaint documents"}},
};

class HostileContainers : public ::testing::TestWithParam<Case> {};

// Builds the file, identifies it, opens it, holds both answers against the case's Expect and
// against each other, and then asks for every document. EXPECT is used where the rest still makes
// sense after a failure, ASSERT where it would not.
TEST_P(HostileContainers, EndsWithOneLineAndWhatMustHold) {
  const Case &c = GetParam();
  Bytes file = c.make();
  if (const char *dump = std::getenv("PNTG_HOSTILE_DUMP")) {  // a folder to keep each file in, to replay it
    std::ofstream(std::string(dump) + "/" + c.name, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  file.shrink_to_fit();  // exactly as large as the file: a read past it is AddressSanitizer's
  // shrink_to_fit is only a request to the library; without this check, slack behind the data
  // could hide a short read past the end.
  ASSERT_EQ(file.capacity(), file.size());

  auto start = std::chrono::steady_clock::now();
  PntgIdentity id;
  int identified = pntg_identify(file.data(), file.size(), "hostile", nullptr, 0, &id);
  auto identifiedAt = std::chrono::steady_clock::now();
  // A file that is neither document nor container is still answered with PNTG_OK; the only error
  // accepted here is that the file is too large.
  EXPECT_TRUE(identified == PNTG_OK || identified == PNTG_E_TOO_LARGE) << identified;
  EXPECT_TRUE(OneLine(id.reason) && Utf8(id.reason)) << id.reason;
  // No case is a document itself; pictures inside a volume or an archive do not make the whole
  // one.
  EXPECT_EQ(id.macpaint, 0) << id.reason;

  PntgContainer *container = nullptr;
  PntgContainerInfo info;
  int status = pntg_container_open(file.data(), file.size(), "hostile", &container, &info);
  auto openedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(status, c.expect.status) << info.reason << " / " << info.notice;
  EXPECT_TRUE(OneLine(info.reason) && OneLine(info.notice) && Utf8(info.reason) && Utf8(info.notice));
  // Only the bits asked for are tested. Others may be set too, and a case with flags of 0 demands
  // none.
  EXPECT_EQ(info.flags & c.expect.flags, c.expect.flags) << info.notice;
  std::string said = std::string(info.notice) + " | " + info.reason;
  EXPECT_NE(said.find(c.expect.says), std::string::npos) << said;
  if (status == PNTG_OK) {
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(pntg_container_count(container), static_cast<size_t>(info.documents));
    if (c.expect.documents >= 0) {
      EXPECT_EQ(info.documents, c.expect.documents) << said;
    }
    // Identification says the same of the whole.
    EXPECT_TRUE(id.container == PNTG_CONTAINER_VOLUME || id.container == PNTG_CONTAINER_ARCHIVE) << id.reason;
    // (unless a cap on what is kept, which identification does not keep,
    // left some out, or the line is cut to fit)
    std::string count = info.documents == 0 ? "no MacPaint" : std::to_string(info.documents) + " MacPaint";
    // A reason that fills its array to the last byte may have been cut, so its count is looked for
    // only when there is room left.
    if ((info.flags & PNTG_INFO_CAPPED) == 0 && std::strlen(id.reason) + 1 < sizeof id.reason) {
      EXPECT_NE(std::string(id.reason).find(count), std::string::npos) << id.reason;
    }
    for (size_t i = 0; i < pntg_container_count(container); i++) {
      char path[PNTG_PATH_MAX], volume[256];
      PntgIdentity doc;
      ASSERT_EQ(pntg_container_document(container, i, path, sizeof path, volume, sizeof volume, &doc), PNTG_OK);
      EXPECT_TRUE(path[0] != 0 && path[0] != '/' && Utf8(path) && Utf8(volume)) << path;
      EXPECT_EQ(doc.macpaint, 1) << doc.reason;
    }
  } else {
    EXPECT_EQ(container, nullptr);
  }
  // Also reached with a null pointer, after an open that failed.
  pntg_container_free(container);

  using Ms = std::chrono::duration<double, std::milli>;
  std::printf("hostile %s: %zu bytes; identify %.1f ms, open %.1f ms; peak RSS %ld MiB\n  identify: %s\n  open: %s\n",
              c.name, file.size(), Ms(identifiedAt - start).count(), Ms(openedAt - identifiedAt).count(),
              PeakRssKib() >> 10, id.reason, said.c_str());
}

// The case's name becomes part of the test's name, so names in kCases must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, HostileContainers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ------------------------------------------------------------- wrappings

Bytes WrappedDeep(int layers) {
  Bytes doc = Sample();
  // Layers alternate from the inside out, AppleSingle first, so an odd number ends with
  // AppleSingle outside. With no layers the sample comes back as it is.
  for (int i = 0; i < layers; i++)
    doc = i % 2 == 0 ? AppleSingle(doc, "Deep") : MacBinary2(doc, "Deep", "PNTG", "MPNT");
  return doc;
}

// Wrapped three deep, a document is read as it is alone; wrapped deeper than
// the core unwraps, what is left is still a wrapping, and no document
// (fuzz/regressions/identify/wrapped_five_deep_read_as_a_document was once
// drawn as a picture that is not the document's).
TEST(HostileWrapping, DocumentWrappedPastTheDepthIsNoDocument) {
  Bytes alone = Sample(), three = WrappedDeep(3), five = WrappedDeep(5);
  PntgIdentity id;
  ASSERT_EQ(pntg_identify(three.data(), three.size(), nullptr, nullptr, 0, &id), PNTG_OK);
  EXPECT_EQ(id.macpaint, 1) << id.reason;
  // Still PNTG_OK: that the file is no document is an answer and not an error.
  ASSERT_EQ(pntg_identify(five.data(), five.size(), nullptr, nullptr, 0, &id), PNTG_OK);
  EXPECT_EQ(id.macpaint, 0) << id.reason;
  EXPECT_TRUE(OneLine(id.reason)) << id.reason;
  Bytes volume = MakeMfs({{"Five", five, "BINA"}, {"Three", three, "BINA"}, {"Alone", alone}}).image;
  PntgContainer *c = nullptr;
  PntgContainerInfo info;
  ASSERT_EQ(pntg_container_open(volume.data(), volume.size(), nullptr, &c, &info), PNTG_OK) << info.reason;
  // "Three" and "Alone" count; "Five" is left out, so the limit holds for a file inside a volume
  // as well as for one given directly.
  EXPECT_EQ(info.documents, 2) << info.reason;
  pntg_container_free(c);
}

// ------------------------------------------------------------------ names

// Mac names hold any byte: '/', NUL, "..", a path, 255 bytes, characters
// that are three bytes in UTF-8.  Every path the core gives is UTF-8, never
// absolute, and holds no '/' but between folders (an MFS volume has none).
TEST(HostileNames, PathsAreUtf8AndNeverAbsoluteWhateverTheMacName) {
  const std::string enDashes(255, '\xD0');  // Mac Roman 0xD0, three bytes in UTF-8
  // The checks below go by position in this list, so new names belong at its end. Names with a NUL
  // are built with an explicit length, as a plain literal would stop there.
  const std::vector<std::string> names = {"..",
                                          ".",
                                          "/",
                                          "a/b",
                                          "../../etc/passwd",
                                          std::string("x\0y", 3),
                                          std::string(1, '\0'),
                                          std::string(255, 'A'),
                                          enDashes,
                                          "\x01\x0A\x0D"};
  std::vector<MfsFile> files;
  for (const std::string &n : names) files.push_back({n, Sample()});
  Bytes image = MakeMfs(files, 500).image;

  PntgContainer *c = nullptr;
  PntgContainerInfo info;
  ASSERT_EQ(pntg_container_open(image.data(), image.size(), nullptr, &c, &info), PNTG_OK) << info.reason;
  // Every name must give a document, or the numbered checks of paths below would look at the wrong
  // name or past the end.
  ASSERT_EQ(pntg_container_count(c), names.size()) << info.reason;
  std::vector<std::string> paths;
  for (size_t i = 0; i < names.size(); i++) {
    char path[PNTG_PATH_MAX], volume[256];
    PntgIdentity id;
    ASSERT_EQ(pntg_container_document(c, i, path, sizeof path, volume, sizeof volume, &id), PNTG_OK);
    SCOPED_TRACE(path);
    EXPECT_TRUE(Utf8(path) && Utf8(id.name));
    EXPECT_NE(path[0], 0);
    EXPECT_EQ(std::strchr(path, '/'), nullptr);
    EXPECT_TRUE(OneLine(path) && OneLine(id.name));
    EXPECT_LT(std::strlen(id.name), sizeof id.name);
    paths.push_back(path);
  }
  pntg_container_free(c);
  // A slash in a Mac name becomes a colon, NUL is dropped, so "x", NUL, "y" gives "xy", and a name
  // with nothing left gives "_".
  EXPECT_EQ(paths[2], ":");
  EXPECT_EQ(paths[3], "a:b");
  EXPECT_EQ(paths[5], "xy");
  EXPECT_EQ(paths[6], "_");
  EXPECT_EQ(paths[7], std::string(255, 'A'));
  // 765 bytes, so the path buffer has to hold the longest Mac name at three bytes a character.
  EXPECT_EQ(paths[8].size(), 3u * 255);
  // The name field keeps whole characters only.
  char path[4];
  PntgIdentity id;
  ASSERT_EQ(pntg_container_open(image.data(), image.size(), nullptr, &c, &info), PNTG_OK);
  // Four bytes have room for one dash and the NUL. A path that does not fit is cut between
  // characters, and the call still succeeds; the volume's name may be declined with a null pointer
  // and a size of 0.
  ASSERT_EQ(pntg_container_document(c, 8, path, sizeof path, nullptr, 0, &id), PNTG_OK);
  EXPECT_STREQ(path, "\xE2\x80\x93");
  EXPECT_EQ(std::strlen(id.name), 255u);  // 85 characters of 3 bytes
  pntg_container_free(c);
}

}  // namespace
