/*
 * native_bench.cpp - the native side of the web viewer's comparison: the
 * same sources as the WebAssembly module (filter and host core, the filter
 * linked in), built for this machine, timing the same call the page times.
 *
 *   native_bench time FILE...     per file, one line of JSON:
 *                                 {"file", "status", "hash", "ms_min", "ms_median", "n"}
 *   native_bench identify FILE [SIDECAR]
 *                                 {"status", "error", "message", "identity": <the record's JSON>},
 *                                 message the core's line for it (pntg_message),
 *                                 SIDECAR given as the "._" file beside FILE
 *   native_bench container FILE   {"status", "error", "summary": <the container's JSON>,
 *                                 "documents": [{"status", "message", "hash", "identity": <the
 *                                 document's JSON>}, ...]}, for a disk image
 *
 * "time" reads each document once and checks it decodes, then times rounds
 * of pntg_decode over the bytes in memory; ms_* are per call.  hash is the
 * FNV-1a hash of the 51,840 image bytes, which the page reports too.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pntg_host.h"

namespace {

constexpr int kRounds = 7;              // the minimum and the median of these are reported
constexpr double kRoundSeconds = 0.05;  // each round runs about this long

uint32_t Fnv1a(const uint8_t *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

bool ReadAll(const char *path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + got);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// JSON string contents for a file name (quotes, backslashes, controls).
std::string Escape(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;

int Time(const PntgHost *host, const char *path) {
  std::vector<uint8_t> data;
  if (!ReadAll(path, &data)) {
    std::fprintf(stderr, "native_bench: cannot read %s\n", path);
    return 1;
  }
  std::string name = BaseName(path);
  std::vector<uint8_t> image(PNTG_IMAGE_BYTES);
  PntgIdentity id;
  int status =
      pntg_decode(host, data.data(), data.size(), name.c_str(), nullptr, 0, 0, image.data(), nullptr, nullptr, &id);
  if (status != PNTG_OK) {
    std::printf("{\"file\":\"%s\",\"status\":%d}\n", Escape(name).c_str(), status);
    return 1;
  }
  uint32_t hash = Fnv1a(image.data(), image.size());

  // Calls per round: enough for the round to last about kRoundSeconds.
  long n = 1;
  for (;;) {
    auto start = Clock::now();
    for (long i = 0; i < n; i++) {
      pntg_decode(host, data.data(), data.size(), name.c_str(), nullptr, 0, 0, image.data(), nullptr, nullptr, &id);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds >= kRoundSeconds / 4 || n >= (1L << 24)) {
      n = std::max(1L, static_cast<long>(n * kRoundSeconds / std::max(seconds, 1e-9)));
      break;
    }
    n *= 4;
  }
  std::vector<double> ms;
  for (int r = 0; r < kRounds; r++) {
    auto start = Clock::now();
    for (long i = 0; i < n; i++) {
      pntg_decode(host, data.data(), data.size(), name.c_str(), nullptr, 0, 0, image.data(), nullptr, nullptr, &id);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n);
  }
  if (Fnv1a(image.data(), image.size()) != hash) {
    std::fprintf(stderr, "native_bench: %s decodes differently when repeated\n", path);
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("{\"file\":\"%s\",\"status\":0,\"hash\":%u,\"ms_min\":%.6f,\"ms_median\":%.6f,\"n\":%ld}\n",
              Escape(name).c_str(), hash, ms.front(), ms[ms.size() / 2], n);
  return 0;
}

int Identify(const PntgHost *host, const char *path, const char *sidecar_path) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> sidecar;
  if (!ReadAll(path, &data) || (sidecar_path != nullptr && !ReadAll(sidecar_path, &sidecar))) {
    std::fprintf(stderr, "native_bench: cannot read %s\n", sidecar_path != nullptr ? sidecar_path : path);
    return 1;
  }
  std::string name = BaseName(path);
  std::vector<uint8_t> image(PNTG_IMAGE_BYTES);
  PntgIdentity id;
  int status =
      pntg_decode(host, data.data(), data.size(), name.c_str(), sidecar_path != nullptr ? sidecar.data() : nullptr,
                  sidecar.size(), 0, image.data(), nullptr, nullptr, &id);
  size_t need = pntg_identity_json(&id, name.c_str(), nullptr, 0);
  std::string json(need + 1, '\0');
  pntg_identity_json(&id, name.c_str(), &json[0], json.size());
  json.resize(need);
  std::string message(pntg_message(status, &id, nullptr, 0) + 1, '\0');
  message.resize(pntg_message(status, &id, &message[0], message.size()));
  std::printf("{\"status\":%d,\"error\":\"%s\",\"message\":\"%s\",\"identity\":%s}\n", status,
              Escape(pntg_strerror(status)).c_str(), Escape(message).c_str(), json.c_str());
  return 0;
}

// The JSON text of a pntg_*_json call: write(buf, cap) returns the length needed.
template <typename Write>
std::string JsonText(Write write) {
  size_t need = write(nullptr, 0);
  std::string json(need + 1, '\0');
  write(&json[0], json.size());
  json.resize(need);
  return json;
}

int Container(const PntgHost *host, const char *path) {
  std::vector<uint8_t> data;
  if (!ReadAll(path, &data)) {
    std::fprintf(stderr, "native_bench: cannot read %s\n", path);
    return 1;
  }
  std::string name = BaseName(path);
  PntgContainer *container = nullptr;
  PntgContainerInfo info;
  int status = pntg_container_open(data.data(), data.size(), name.c_str(), &container, &info);
  std::string summary =
      JsonText([&](char *buf, size_t cap) { return pntg_container_json(&info, name.c_str(), buf, cap); });
  std::printf("{\"status\":%d,\"error\":\"%s\",\"summary\":%s,\"documents\":[", status,
              Escape(pntg_strerror(status)).c_str(), summary.c_str());
  size_t count = status == PNTG_OK ? pntg_container_count(container) : 0;
  std::vector<uint8_t> image(PNTG_IMAGE_BYTES);
  for (size_t i = 0; i < count; i++) {
    char member[PNTG_PATH_MAX];
    char volume[256];
    PntgIdentity id;
    pntg_container_document(container, i, member, sizeof member, volume, sizeof volume, &id);
    int read = pntg_container_decode(host, container, i, 0, image.data(), nullptr, nullptr, &id);
    std::string json =
        JsonText([&](char *buf, size_t cap) { return pntg_member_json(&id, name.c_str(), member, volume, buf, cap); });
    std::string message(pntg_message(read, &id, nullptr, 0) + 1, '\0');
    message.resize(pntg_message(read, &id, &message[0], message.size()));
    std::printf("%s{\"status\":%d,\"message\":\"%s\",\"hash\":%u,\"identity\":%s}", i > 0 ? "," : "", read,
                Escape(message).c_str(), read == PNTG_OK ? Fnv1a(image.data(), image.size()) : 0u, json.c_str());
  }
  std::printf("]}\n");
  pntg_container_free(container);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || (std::strcmp(argv[1], "time") != 0 && std::strcmp(argv[1], "identify") != 0 &&
                   std::strcmp(argv[1], "container") != 0)) {
    std::fprintf(stderr,
                 "usage: native_bench time FILE... | native_bench identify FILE [SIDECAR] | "
                 "native_bench container FILE\n");
    return 2;
  }
  char why[256] = "";
  PntgHost *host = nullptr;
  if (pntg_host_load(nullptr, &host, why, sizeof why) != PNTG_OK) {
    std::fprintf(stderr, "native_bench: %s\n", why);
    return 1;
  }
  int failed = 0;
  if (std::strcmp(argv[1], "identify") == 0) {
    failed = Identify(host, argv[2], argc > 3 ? argv[3] : nullptr);
  } else if (std::strcmp(argv[1], "container") == 0) {
    failed = Container(host, argv[2]);
  } else {
    for (int i = 2; i < argc; i++) failed |= Time(host, argv[i]);
  }
  pntg_host_free(host);
  return failed;
}
