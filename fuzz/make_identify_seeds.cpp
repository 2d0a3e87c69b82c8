// make_identify_seeds.cpp - writes the seed corpus of the identification
// fuzz target: our own sample as a bare fork and in every container the host
// core reads, wrappers inside wrappers, headers that overstate the data fork,
// an AppleDouble pair, a stream packed across the row ends (also in a
// MacBinary I header that overstates it, forced), and a few files that are
// not MacPaint, one of them carrying BinHex text.  Each seed ends with the
// options byte fuzz_identify.cpp reads.
//
//   pntg_fuzz_identify_seeds SAMPLE DIRECTORY
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fixtures.h"

using fixtures::Bytes;

namespace {

bool Write(const std::string &dir, const char *name, Bytes file, uint8_t options, const Bytes *sidecar = nullptr) {
  if (sidecar != nullptr) {
    file.insert(file.end(), sidecar->begin(), sidecar->end());
    file.push_back(static_cast<uint8_t>(sidecar->size() >> 8));
    file.push_back(static_cast<uint8_t>(sidecar->size()));
    options |= 0x10;
  }
  file.push_back(options);
  return fixtures::WriteAll(dir + "/" + name, file);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLE DIRECTORY\n", argv[0]);
    return 2;
  }
  Bytes doc = fixtures::ReadAll(argv[1]);
  if (doc.size() < 512) {
    std::fprintf(stderr, "cannot read the sample %s\n", argv[1]);
    return 1;
  }
  std::string dir = argv[2];
  mkdir(dir.c_str(), 0755);
  // The picture for the stream: the sample's rows as the filter's rule reads
  // them, decoded here without the filter (each row's first 72 bytes).
  Bytes picture;
  size_t pos = 512;
  for (int r = 0; r < PNTG_HEIGHT; ++r) {
    Bytes row;
    while (row.size() < PNTG_ROW_BYTES && pos < doc.size()) {
      unsigned h = doc[pos++];
      if (h & 0x80) {
        uint8_t v = pos < doc.size() ? doc[pos++] : 0xFF;
        row.insert(row.end(), 257 - h, v);
      } else {
        for (unsigned n = 0; n <= h; ++n) row.push_back(pos < doc.size() ? doc[pos++] : 0xFF);
      }
    }
    row.resize(PNTG_ROW_BYTES, 0xFF);
    picture.insert(picture.end(), row.begin(), row.end());
  }
  Bytes byte65 = doc;
  byte65[65] = 'P';
  Bytes sidecar = fixtures::AppleFile(true, {{9, fixtures::FinderInfo("PNTG", "MPNT")}, {3, {'C', 'a', 'f', 0x8E}}});
  Bytes stream = fixtures::StreamDocument(doc, picture);
  Bytes padded = stream;
  padded.resize(padded.size() + 300, 0);
  const std::string text = "(This file must be converted; you knew that already.)\n";
  // MacBinary I that claims the whole file's length for the data fork, 128
  // bytes more than follows the header, as one modern encoder writes it.
  auto macBinaryI = [](const Bytes &fork, uint32_t claimed) {
    Bytes b = fixtures::MacBinaryII(Bytes());
    b.resize(128);
    std::fill(b.begin() + 99, b.begin() + 126, 0);
    fixtures::Put32At(&b, 83, claimed);
    b.insert(b.end(), fork.begin(), fork.end());
    return b;
  };
  const uint32_t whole = static_cast<uint32_t>(128 + stream.size());
  Bytes binary = fixtures::MacBinaryII(doc);
  Bytes hqxOfBinary = fixtures::BinHex(binary, static_cast<uint32_t>(binary.size()));
  Bytes appleCut = fixtures::AppleSingle(doc);
  appleCut.resize(appleCut.size() / 2);
  Bytes pngCarrying = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  pngCarrying.insert(pngCarrying.end(), hqxOfBinary.begin(), hqxOfBinary.end());
  bool ok = Write(dir, "raw", doc, 1) && Write(dir, "raw_byte65", byte65, 0) &&
            Write(dir, "raw_cut", Bytes(doc.begin(), doc.begin() + static_cast<long>(doc.size() / 2)), 0) &&
            Write(dir, "raw_forced", byte65, 0x08) && Write(dir, "macbinary2", fixtures::MacBinaryII(doc), 0) &&
            Write(dir, "macbinary2_bina", fixtures::MacBinaryII(byte65, "BINA"), 0) &&
            Write(dir, "applesingle", fixtures::AppleSingle(doc), 0) &&
            Write(dir, "appledouble_pair", doc, 1, &sidecar) && Write(dir, "appledouble_alone", sidecar, 3) &&
            Write(dir, "binhex", fixtures::BinHex(doc, static_cast<uint32_t>(doc.size())), 0) &&
            Write(dir, "stream", stream, 0) && Write(dir, "stream_padded", padded, 0) &&
            Write(dir, "stream_own_rule", stream, 0x04) &&
            Write(dir, "overlong_rows", fixtures::OverlongRowsDocument(doc, picture), 0) &&
            Write(dir, "png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, 1) &&
            Write(dir, "text", Bytes(text.begin(), text.end()), 2) && Write(dir, "empty", {}, 0) &&
            Write(dir, "macbinary1_whole_file_length", macBinaryI(stream, whole), 0) &&
            Write(dir, "macbinary1_whole_file_length_forced", macBinaryI(stream, whole), 0x08) &&
            Write(dir, "macbinary1_length_ffffffff", macBinaryI(doc, 0xFFFFFFFFu), 0) &&
            Write(dir, "applesingle_cut", appleCut, 0) && Write(dir, "binhex_of_macbinary2", hqxOfBinary, 1) &&
            Write(dir, "applesingle_of_macbinary2", fixtures::AppleSingle(binary), 0) &&
            Write(dir, "png_carrying_binhex", pngCarrying, 1);
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
