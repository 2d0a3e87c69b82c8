/*
 * report.cpp - --identify (one line a file, one more for each document of
 * a disk image or archive; or JSON) and --info (what the filter says about
 * itself), and the terminal's size for --preview.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "out_file.h"
#include "pntg_host.h"

namespace pntg_cli {
namespace {

// -------------------------------------------------------------- --identify

// The text line of one record: "NAME: MacPaint (raw, score 100): why".
std::string IdentityLine(const std::string &display, const PntgIdentity &id) {
  std::string why(id.reason, strnlen(id.reason, sizeof id.reason));
  if (id.macpaint != 0 && id.first_uncovered_row != 0 && (id.flags & PNTG_ID_FORK_SHORT) == 0)
    why += "; cut off: row " + std::to_string(id.first_uncovered_row) + " of " + std::to_string(PNTG_HEIGHT) +
           " is the first the data do not cover";
  return Escaped(display) + ": " + (id.macpaint ? "MacPaint" : "not MacPaint") + " (" +
         pntg_container_name(id.container) + ", score " + std::to_string(id.score) + ")" +
         (why.empty() ? "" : ": " + Escaped(why));
}

template <typename Fn>
std::string Json(Fn write) {
  std::string text;
  size_t need = write(nullptr, 0);
  text.resize(need + 1);
  write(&text[0], text.size());
  text.resize(need);
  return text;
}

// The lines of a volume or an archive: one for it, one a document (--json:
// one object a document, or the container's own when it holds none).
// *any: it holds at least one document.
std::string ContainerLines(const Options &o, const std::string &in, const std::string &display, const Buffer &data,
                           bool *any) {
  PntgContainer *opened = nullptr;
  PntgContainerInfo info;
  int status = pntg_container_open(data.bytes, data.size, in.c_str(), &opened, &info);
  std::unique_ptr<PntgContainer, void (*)(PntgContainer *)> container(opened, pntg_container_free);
  size_t count = status == PNTG_OK ? pntg_container_count(container.get()) : 0;
  *any = count > 0;
  std::string lines;
  // With documents listed, --json prints no object of the container's own,
  // so what its line would add (damage, a checksum, a cap reached) is said
  // on standard error, as a conversion says it.
  size_t noticed = strnlen(info.notice, sizeof info.notice);
  if (o.json && count > 0 && noticed > 0) {
    std::string line = "pntg-convert: " + display + ": warning: " + std::string(info.notice, noticed);
    std::fprintf(stderr, "%s\n", Escaped(line).c_str());
  }
  if (!o.json || count == 0) {
    if (o.json) {
      lines = Json([&](char *buf, size_t cap) { return pntg_container_json(&info, in.c_str(), buf, cap); }) + "\n";
    } else {
      std::string reason(info.reason, strnlen(info.reason, sizeof info.reason));
      std::string notice(info.notice, strnlen(info.notice, sizeof info.notice));
      std::string format(info.format, strnlen(info.format, sizeof info.format));
      std::string volume(info.volume, strnlen(info.volume, sizeof info.volume));
      std::string line = Escaped(display) + ": ";
      if (status != PNTG_OK) {
        line += "not read: " + (reason.empty() ? std::string(pntg_strerror(status)) : reason);
      } else {
        line += std::string(info.kind == PNTG_CONTAINER_VOLUME ? "volume" : "archive") + " (" + format + ")";
        if (!volume.empty()) line += " \"" + volume + "\"";
        line += ": " + std::to_string(info.documents) + " MacPaint document" + (info.documents == 1 ? "" : "s") + ", " +
                std::to_string(info.skipped) + " other file" + (info.skipped == 1 ? "" : "s") + " skipped";
        if (!notice.empty()) line += "; " + notice;
      }
      lines = Escaped(line) + "\n";
    }
  }
  for (size_t k = 0; k < count; ++k) {
    char path[PNTG_PATH_MAX], volume[256];
    PntgIdentity id;
    if (pntg_container_document(container.get(), k, path, sizeof path, volume, sizeof volume, &id) != PNTG_OK) continue;
    if (o.json)
      lines +=
          Json([&](char *buf, size_t cap) { return pntg_member_json(&id, in.c_str(), path, volume, buf, cap); }) + "\n";
    else
      lines += IdentityLine(display + ": " + path, id) + "\n";
  }
  return lines;
}

}  // namespace

// One line a file on standard output (a volume or archive: one more for
// each document on it); true when every file is MacPaint or holds at least
// one MacPaint document.  *written: standard output took every line.
bool Identify(const Options &o, bool *written) {
  bool all = true;
  *written = true;
  for (const std::string &in : o.inputs) {
    Job job;
    job.input = in;
    job.display = in == "-" ? kStdinName : in;
    Buffer data, sidecar;
    std::string reason;
    PntgIdentity id;
    std::memset(&id, 0, sizeof id);
    std::string lines;
    bool read = ReadInput(job, &data, &sidecar, &reason);
    if (read) {
      int status =
          pntg_identify(data.bytes, data.size, in == "-" ? nullptr : in.c_str(), sidecar.bytes, sidecar.size, &id);
      if (status != PNTG_OK) {
        std::memset(&id, 0, sizeof id);
        std::snprintf(id.reason, sizeof id.reason, "%s", pntg_strerror(status));
      }
    } else {
      // Not read: still one line, a verdict of "not MacPaint" with the reason.
      id.version = -1;
      id.fork_offset = -1;
      id.fork_length = -1;
      std::snprintf(id.reason, sizeof id.reason, "%s", reason.c_str());
    }
    if (read && (id.container == PNTG_CONTAINER_VOLUME || id.container == PNTG_CONTAINER_ARCHIVE)) {
      bool any = false;
      lines = ContainerLines(o, in, job.display, data, &any);
      all = all && any;
    } else {
      all = all && id.macpaint != 0;
      if (o.json)
        lines = Json(
            [&](char *buf, size_t cap) { return pntg_identity_json(&id, in == "-" ? nullptr : in.c_str(), buf, cap); });
      else
        lines = IdentityLine(job.display, id);
      lines += '\n';
    }
    if (!WriteAll(STDOUT_FILENO, lines.data(), lines.size())) {
      *written = false;
      return false;
    }
  }
  return all;
}

// ------------------------------------------------------------------ --info

namespace {

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// false when standard output could not be written.
bool PrintInfo(const PntgHost *host, bool json) {
  uint8_t buf[64];
  auto item16 = [&](uint32_t item, long *value) {
    uint16_t v;
    if (pntg_host_filter_info(host, item, buf, sizeof buf) != 2) return false;
    std::memcpy(&v, buf, sizeof v);
    *value = v;
    return true;
  };
  auto itemText = [&](uint32_t item, std::string *text) {
    size_t n = pntg_host_filter_info(host, item, buf, sizeof buf);
    if (n == 0) return false;
    text->assign(reinterpret_cast<const char *>(buf), strnlen(reinterpret_cast<const char *>(buf), n));
    return true;
  };
  long privateArea = -1;
  bool hasPrivate = item16(2, &privateArea);
  // Item 7: one 16-bit file id per identity record.
  std::vector<long> ids;
  size_t idBytes = pntg_host_filter_info(host, 7, buf, sizeof buf);
  for (size_t k = 0; k + 2 <= idBytes; k += 2) {
    int16_t id;
    std::memcpy(&id, buf + k, sizeof id);
    ids.push_back(id);
  }
  std::string date, time;
  bool hasDate = itemText(8, &date), hasTime = itemText(9, &time);
  std::string order = "unknown", orderBytes;
  if (pntg_host_filter_info(host, 12, buf, sizeof buf) == 4) {
    const uint8_t big[4] = {0x12, 0x34, 0x56, 0x78}, little[4] = {0x78, 0x56, 0x34, 0x12};
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%02x %02x %02x %02x", buf[0], buf[1], buf[2], buf[3]);
    orderBytes = bytes;
    order = std::memcmp(buf, big, 4) == 0      ? "big-endian"
            : std::memcmp(buf, little, 4) == 0 ? "little-endian"
                                               : "unrecognised";
  }
  // The items the filter gives without saying what they mean.
  std::vector<std::pair<uint32_t, long>> others;
  for (uint32_t item : {1u, 3u, 4u, 5u, 6u, 10u, 11u}) {
    long v;
    if (item16(item, &v)) others.emplace_back(item, v);
  }

  std::string out;
  if (json) {
    auto number = [](bool known, long v) { return known ? std::to_string(v) : std::string("null"); };
    auto text = [](bool known, const std::string &v) { return known ? JsonString(v) : std::string("null"); };
    out = "{\"filter\":" + JsonString(pntg_host_filter_path(host)) +
          ",\"name\":" + JsonString(pntg_host_filter_name(host)) +
          ",\"file_id\":" + std::to_string(pntg_host_file_id(host)) + ",\"file_ids\":[";
    for (size_t k = 0; k < ids.size(); ++k) out += (k ? "," : "") + std::to_string(ids[k]);
    out += "],\"private_area\":" + number(hasPrivate, privateArea) + ",\"build_date\":" + text(hasDate, date) +
           ",\"build_time\":" + text(hasTime, time) + ",\"byte_order\":" + JsonString(order) + ",\"items\":{";
    for (size_t k = 0; k < others.size(); ++k)
      out +=
          std::string(k ? "," : "") + "\"" + std::to_string(others[k].first) + "\":" + std::to_string(others[k].second);
    out += "},\"host_core\":" + JsonString(pntg_host_version()) + "}\n";
  } else {
    auto line = [&](const char *label, const std::string &value) {
      char head[32];
      std::snprintf(head, sizeof head, "%-14s", label);
      out += std::string(head) + value + "\n";
    };
    std::string idText;
    for (size_t k = 0; k < ids.size(); ++k) idText += (k ? ", " : "") + std::to_string(ids[k]);
    line("filter:", pntg_host_filter_path(host)[0] != '\0' ? pntg_host_filter_path(host) : "(linked in)");
    line("name:", pntg_host_filter_name(host));
    line("file ids:", ids.empty() ? "unknown" : idText);
    line("private area:", hasPrivate ? std::to_string(privateArea) + " bytes" : "unknown");
    line("build date:", hasDate ? date : "unknown");
    line("build time:", hasTime ? time : "unknown");
    line("byte order:", orderBytes.empty() ? order : order + " (0x12345678 stored as " + orderBytes + ")");
    // The items whose meaning the filter does not say, each by its number.
    for (const auto &other : others) {
      std::string label = other.first == 1 ? "info version:" : "item " + std::to_string(other.first) + ":";
      line(label.c_str(), std::to_string(other.second) + (other.first == 1 ? " (item 1)" : ""));
    }
    line("host core:", pntg_host_version());
  }
  return WriteAll(STDOUT_FILENO, out.data(), out.size());
}

void TerminalSize(int *columns, int *lines) {
  struct winsize ws;
  *columns = 80;
  *lines = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *columns = ws.ws_col;
    *lines = ws.ws_row;
    return;
  }
  if (const char *c = std::getenv("COLUMNS")) *columns = std::max(1, std::atoi(c));
  if (const char *l = std::getenv("LINES")) *lines = std::max(1, std::atoi(l));
}

}  // namespace pntg_cli
