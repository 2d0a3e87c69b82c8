// netpbm's macptopbm as the peer: its picture of a document, for the tests
// that compare what the host core draws with an independent reader.
#ifndef PNTG_TESTS_SUPPORT_PEER_PICTURE_H
#define PNTG_TESTS_SUPPORT_PEER_PICTURE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pntg_test {

// macptopbm's picture of the document at path, 720 rows of 72 bytes, or
// empty when it gives none.
inline std::vector<uint8_t> PeerPicture(const std::string &path) {
  constexpr size_t kImageBytes = 720 * 72;
  std::string command = "macptopbm '" + path + "' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(pipe);
  const std::string header = "P4\n576 720\n";
  if (out.size() != header.size() + kImageBytes || std::memcmp(out.data(), header.data(), header.size()) != 0) {
    return {};
  }
  return std::vector<uint8_t>(out.begin() + static_cast<long>(header.size()), out.end());
}

}  // namespace pntg_test

#endif  // PNTG_TESTS_SUPPORT_PEER_PICTURE_H
