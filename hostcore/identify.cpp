/*
 * identify.cpp - what a file is, and what the filter is handed for it.
 *
 * The rules, in the order they are tried (docs/identification.md says them
 * for users):
 *   1. Nothing, or more than the cap: empty, or too large.
 *   2. A container, by its own magic and checks: AppleSingle or AppleDouble,
 *      MacBinary I, II or III, BinHex 4.0.  Its data fork is then judged as a
 *      bare one would be, with the container's type as evidence: type PNTG
 *      counts for it; under another type the fork must be clearly a MacPaint
 *      document.  A container that fails its own checks is damaged, and
 *      nothing is guessed past that.
 *   3. A format that is surely something else, by the magic at its start.
 *   4. Text.
 *   5. A bare data fork, scored from the version field, the packets from
 *      offset 512 (rows that end at their row ends, 720 of them ending at or
 *      near the end of the data), a "._" sidecar of type PNTG, and the name's
 *      extension (weak).  Below certainty, a PICT picture or a disk image
 *      recognised by its structure wins.
 * A score is 0 to 100; 50 or more is a MacPaint document, below 50 is not
 * (a fork whose container names another type needs 80, and scores 49 at
 * most when it falls short).  A wrapped document's
 * score stays below a certain bare one (98 at most), so that a file that
 * could be read either way resolves to the image.
 *
 * Layout: constants; the record's text fields; judging a data fork; the
 * containers; Identify, which does all of it into the record and a plan of
 * what to hand over; pntg_identify; Prepare.
 */
#include "identify.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace pntg {

namespace {

constexpr int kMacPaint = 50;    // the score that makes a MacPaint document
constexpr int kCertain = 90;     // above the structure of a PICT picture or a disk image
constexpr int kClearly = 80;     // a fork whose container names another type
constexpr int kWrappedMax = 98;  // a wrapped document, below a certain bare one
constexpr int kTypeBonus = 20;   // a container's or sidecar's type PNTG
constexpr int kNameBonus = 5;    // the name's extension
constexpr size_t kMacBinaryHeader = 128;

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// --------------------------------------------------------- record text

void SetReason(PntgIdentity *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SetReason(PntgIdentity *out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out->reason, sizeof out->reason, format, args);
  va_end(args);
}

// Four bytes of a type or creator as text: printable ASCII kept, anything
// else '?'; four zero bytes give "".
void SetCode(char *field, const char *code) {
  if (code[0] == 0 && code[1] == 0 && code[2] == 0 && code[3] == 0) {
    field[0] = 0;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(code[i]);
    field[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  field[4] = 0;
}

void SetFacts(PntgIdentity *out, const MacFacts &f) {
  if (f.hasType) {
    SetCode(out->type, f.type);
    SetCode(out->creator, f.creator);
  }
  // The name, cut at a character boundary to fit.
  size_t n = f.name.size();
  if (n > sizeof out->name - 1) {
    n = sizeof out->name - 1;
    while (n > 0 && (static_cast<unsigned char>(f.name[n]) & 0xC0) == 0x80) n--;
  }
  std::memcpy(out->name, f.name.data(), n);
  out->name[n] = 0;
  out->created = f.created;
  out->modified = f.modified;
  out->has_dates = f.hasDates;
  if (f.localTime && f.hasDates != 0) out->flags |= PNTG_ID_LOCAL_TIME;
}

bool TypeIs(const MacFacts &f, const char *type) { return f.hasType && std::memcmp(f.type, type, 4) == 0; }

// "MacBinary II", "AppleSingle", ...: the container in a reason.
const char *Label(int container) {
  switch (container) {
    case PNTG_CONTAINER_MACBINARY_I: return "MacBinary I";
    case PNTG_CONTAINER_MACBINARY_II: return "MacBinary II";
    case PNTG_CONTAINER_MACBINARY_III: return "MacBinary III";
    case PNTG_CONTAINER_APPLESINGLE: return "AppleSingle";
    case PNTG_CONTAINER_APPLEDOUBLE: return "AppleDouble";
    case PNTG_CONTAINER_BINHEX: return "BinHex 4.0";
    default: return "";
  }
}

bool MacPaintExtension(const char *name) {
  if (name == nullptr) return false;
  const char *dot = std::strrchr(name, '.');
  const char *slash = std::strrchr(name, '/');
  if (dot == nullptr || (slash != nullptr && dot < slash)) return false;
  static const char *const kExtensions[] = {".mac", ".pntg", ".pnt", ".macp", ".pic"};
  for (const char *e : kExtensions) {
    if (strcasecmp(dot, e) == 0) return true;
  }
  return false;
}

// ------------------------------------------------------ judging a data fork

struct Judgement {
  int score = 0;
  int32_t version = -1;
  PacketScan scan;
  const char *why = "";  // when it is not a MacPaint document
};

Judgement JudgeFork(const uint8_t *fork, size_t n, int bonus, std::vector<uint8_t> *recut, size_t front) {
  Judgement j;
  if (n >= 4) j.version = static_cast<int32_t>(Be32(fork));
  if (n < kHeaderBytes) {
    j.score = 0;
    j.scan.firstUncovered = j.scan.firstUncoveredRow = 1;
    j.why = "too short for a MacPaint document";
    return j;
  }
  j.scan = ScanPackets(fork, n, recut, front);
  const PacketScan &s = j.scan;
  int score = bonus;
  uint32_t version = Be32(fork);
  if (version == 0 || version == 2 || version == 3) {
    score += 15;
  } else if (version < 16) {
    score += 5;
  } else {
    score -= 30;
  }
  if (s.recut) {
    score += 75;  // a stream that ends exactly at the end of the data
  } else if (s.rowsCovered == kRows) {
    uint64_t tail = static_cast<uint64_t>(s.trailing);
    bool padding = tail <= 1;
    if (!padding) {
      padding = true;
      for (size_t i = s.rowEnd; i < n && padding; ++i) padding = fork[i] == 0;
    }
    score += padding ? 50 : tail <= 4096 ? 35 : 10;
    int exact = s.exactRows * 100 / kRows;
    score += exact >= 95 ? 35 : exact >= 80 ? 20 : 0;
  } else {
    // The data end early: a cut-off document still reads, its last rows
    // black, if what there is of it is clearly rows.
    int covered = s.rowsCovered;
    if (covered >= 16 && s.exactRows * 100 >= covered * 95) {
      score += 45;
    } else if (covered >= 4 && s.exactRows == covered) {
      score += 20;
    }
  }
  if (s.zeroData) {
    score = score < 20 ? score : 20;
    j.why = "zero bytes where a MacPaint document's rows would be";
  } else {
    j.why = "no MacPaint header or rows";
  }
  j.score = score < 0 ? 0 : score > 100 ? 100 : score;
  return j;
}

// ----------------------------------------------------------------- plan

enum class Present { kNothing, kFork, kAsIs };

// What Identify decided, for Prepare.
struct Plan {
  int status = PNTG_E_NOT_MACPAINT;  // what Prepare returns unless forced
  Present present = Present::kNothing;
  const uint8_t *fork = nullptr;  // the data fork, in the input or in decoded
  size_t forkSize = 0;
  std::vector<uint8_t> decoded;  // what BinHex text decodes to: the fork lies within
  PacketScan scan;
  bool wantRows = false;           // Prepare: keep the re-cut rows the scan writes
  size_t rowsAt = kHeaderBytes;    // where in recutRows they begin: room for the headers
  std::vector<uint8_t> recutRows;  // room, then the re-cut rows, when scan.recut
};

// Not a MacPaint document: no header or rows to speak of.
void ForgetRows(PntgIdentity *out) {
  out->version = -1;
  out->first_uncovered_row = 0;
  out->trailing_bytes = 0;
  out->realigned_rows = 0;
}

void TakeJudgement(const Judgement &j, PntgIdentity *out, Plan *plan, const uint8_t *fork, size_t forkSize) {
  out->version = j.version;
  out->first_uncovered_row = j.scan.firstUncovered;
  out->trailing_bytes = j.scan.trailing;
  out->realigned_rows = j.scan.recut ? j.scan.realigned : 0;
  plan->scan = j.scan;
  plan->fork = fork;
  plan->forkSize = forkSize;
}

// A data fork out of a container: judged, with the container's type as
// evidence, and the verdict written.
void JudgeWrapped(const MacFacts &f, const uint8_t *fork, size_t n, PntgIdentity *out, Plan *plan) {
  const char *label = Label(out->container);
  bool pntg = TypeIs(f, "PNTG");
  Judgement j = JudgeFork(fork, n, pntg ? kTypeBonus : 0, plan->wantRows ? &plan->recutRows : nullptr, plan->rowsAt);
  TakeJudgement(j, out, plan, fork, n);
  int need = pntg || !f.hasType ? kMacPaint : kClearly;
  if (j.score >= need) {
    out->macpaint = 1;
    out->score = j.score < kWrappedMax ? j.score : kWrappedMax;
    if (pntg || !f.hasType) {
      SetReason(out, "a MacPaint document (%s)", label);
    } else {
      SetReason(out, "a MacPaint document (%s, type '%s')", label, out->type);
    }
    plan->status = PNTG_OK;
    plan->present = Present::kFork;
    if (n > kByte65 && fork[kByte65] == 0x50) out->flags |= PNTG_ID_BYTE65;
    return;
  }
  // Not taken: however the rows scored, the verdict is no.
  out->score = j.score < kMacPaint ? j.score : kMacPaint - 1;
  ForgetRows(out);
  const char *inside = ForeignMagic(fork, n);
  if (f.hasType && !pntg) {
    const char *what = DescribeType(f.type);
    if (what == nullptr) what = inside != nullptr ? inside : "not a picture";
    SetReason(out, "%s, type '%s': %s", label, out->type, what);
  } else {
    SetReason(out, "%s%s: its data fork is not a MacPaint document (%s)", label, pntg ? ", type 'PNTG'" : "",
              inside != nullptr ? inside : j.why);
  }
}

void Damaged(PntgIdentity *out, Plan *plan, const char *what) {
  out->flags |= PNTG_ID_DAMAGED;
  out->macpaint = 0;
  out->score = 0;
  SetReason(out, "%s: %s (the file is damaged)", Label(out->container), what);
  plan->status = PNTG_E_DAMAGED;
}

// ------------------------------------------------------------- Identify

int Identify(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
             PntgIdentity *out, Plan *plan) {
  std::memset(out, 0, sizeof *out);
  out->version = -1;
  out->fork_offset = -1;
  out->fork_length = -1;
  if (size > PNTG_MAX_INPUT) {
    SetReason(out, "larger than any MacPaint document (more than %u MiB)", PNTG_MAX_INPUT >> 20);
    plan->status = PNTG_E_TOO_LARGE;
    return PNTG_E_TOO_LARGE;
  }
  if (size == 0) {
    SetReason(out, "empty");
    return PNTG_OK;
  }

  AppleFile apple;
  if (IdentifyAppleFile(data, size, &apple)) {
    out->container = apple.isDouble ? PNTG_CONTAINER_APPLEDOUBLE : PNTG_CONTAINER_APPLESINGLE;
    SetFacts(out, apple.facts);
    if (!apple.damage.empty()) {
      Damaged(out, plan, apple.damage.c_str());
    } else if (!apple.hasData) {
      if (apple.isDouble) {
        out->flags |= PNTG_ID_IS_SIDECAR;
        SetReason(out, "an AppleDouble sidecar: the Finder's information for another file, not a picture");
        plan->status = PNTG_E_SIDECAR;
      } else {
        SetReason(out, "AppleSingle without a data fork: not a picture");
      }
    } else {
      out->fork_offset = static_cast<int64_t>(apple.dataOffset);
      out->fork_length = static_cast<int64_t>(apple.dataLength);
      JudgeWrapped(apple.facts, data + apple.dataOffset, apple.dataLength, out, plan);
    }
    return PNTG_OK;
  }

  MacBinary mb;
  if (IdentifyMacBinary(data, size, &mb)) {
    out->container = mb.container;
    SetFacts(out, mb.facts);
    if (mb.crcFails) {
      Damaged(out, plan, "the header's CRC does not match");
      return PNTG_OK;
    }
    if (mb.forkPastEnd) {
      Damaged(out, plan, "the data fork runs past the end of the file");
      return PNTG_OK;
    }
    out->fork_offset = static_cast<int64_t>(mb.dataOffset);
    out->fork_length = static_cast<int64_t>(mb.dataLength);
    // Type PNTG right after the header: the filter skips the header itself,
    // so the re-cut rows, if any, leave room for both headers.
    bool asIs = TypeIs(mb.facts, "PNTG") && mb.dataOffset == kMacBinaryHeader;
    if (asIs) plan->rowsAt = kMacBinaryHeader + kHeaderBytes;
    JudgeWrapped(mb.facts, data + mb.dataOffset, mb.dataLength, out, plan);
    if (plan->status == PNTG_OK && asIs) {
      plan->present = Present::kAsIs;
      out->flags &= ~PNTG_ID_BYTE65;
    }
    return PNTG_OK;
  }

  BinHex hqx;
  if (DecodeBinHex(data, size, &hqx)) {
    out->container = PNTG_CONTAINER_BINHEX;
    SetFacts(out, hqx.facts);
    if (hqx.tooLarge) {
      SetReason(out, "BinHex 4.0 that decodes to more than %u MiB: larger than any MacPaint document",
                PNTG_MAX_INPUT >> 20);
      plan->status = PNTG_E_TOO_LARGE;
    } else if (!hqx.damage.empty()) {
      Damaged(out, plan, hqx.damage.c_str());
    } else {
      // The fork stays where it was decoded, after the header.
      plan->decoded = std::move(hqx.decoded);
      out->fork_length = static_cast<int64_t>(hqx.dataLength);
      JudgeWrapped(hqx.facts, plan->decoded.data() + hqx.dataOffset, static_cast<size_t>(hqx.dataLength), out, plan);
    }
    return PNTG_OK;
  }

  if (const char *what = ForeignMagic(data, size)) {
    SetReason(out, "%s", what);
    return PNTG_OK;
  }
  if (LooksLikeText(data, size)) {
    SetReason(out, "a text file");
    return PNTG_OK;
  }

  // A bare data fork, with its sidecar's word when there is one.
  out->container = PNTG_CONTAINER_RAW;
  int bonus = MacPaintExtension(name) ? kNameBonus : 0;
  AppleFile side;
  if (sidecar != nullptr && sidecarSize > 0 && IdentifyAppleFile(sidecar, sidecarSize, &side) && side.isDouble &&
      side.damage.empty()) {
    out->container = PNTG_CONTAINER_RAW_SIDECAR;
    out->flags |= PNTG_ID_SIDECAR_USED;
    SetFacts(out, side.facts);
    if (TypeIs(side.facts, "PNTG")) bonus += kTypeBonus;
  }
  Judgement j = JudgeFork(data, size, bonus, plan->wantRows ? &plan->recutRows : nullptr, plan->rowsAt);
  TakeJudgement(j, out, plan, data, size);
  out->score = j.score;
  if (j.score < kCertain) {
    if (const char *what = ForeignStructure(data, size)) {
      out->container = PNTG_CONTAINER_NONE;
      out->score = 0;
      ForgetRows(out);
      SetReason(out, "%s", what);
      return PNTG_OK;
    }
  }
  if (j.score < kMacPaint) {
    if (out->container == PNTG_CONTAINER_RAW) out->container = PNTG_CONTAINER_NONE;
    ForgetRows(out);
    SetReason(out, "unrecognised data: %s", j.why);
    return PNTG_OK;
  }
  out->macpaint = 1;
  out->fork_offset = 0;
  out->fork_length = static_cast<int64_t>(size);
  if (size > kByte65 && data[kByte65] == 0x50) out->flags |= PNTG_ID_BYTE65;
  SetReason(out, out->container == PNTG_CONTAINER_RAW_SIDECAR ? "a MacPaint document (with its AppleDouble sidecar)"
                                                              : "a MacPaint document");
  plan->status = PNTG_OK;
  plan->present = Present::kFork;
  return PNTG_OK;
}

}  // namespace

// -------------------------------------------------------------- Prepare

std::vector<uint8_t> Handed::Read() const {
  std::vector<uint8_t> read(bytes, bytes + size);
  if (zeroByte65 && read.size() > kByte65) read[kByte65] = 0;
  return read;
}

int Prepare(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
            uint32_t flags, PntgIdentity *out, Handed *handed) {
  if (out == nullptr || handed == nullptr) return PNTG_E_ARGUMENT;
  *handed = Handed();
  if ((data == nullptr && size != 0) || (sidecar == nullptr && sidecarSize != 0)) {
    std::memset(out, 0, sizeof *out);
    SetReason(out, "no data");
    return PNTG_E_ARGUMENT;
  }
  Plan plan;
  plan.wantRows = !(flags & (PNTG_DECODE_FORCE | PNTG_DECODE_NO_REALIGN));
  int status = Identify(data, size, name, sidecar, sidecarSize, out, &plan);
  if (status != PNTG_OK) return status;
  if (flags & PNTG_DECODE_FORCE) {
    // Exactly as given: nothing re-cut, the filter's own rules throughout.
    handed->bytes = data;
    handed->size = size;
    out->realigned_rows = 0;
    return PNTG_OK;
  }
  if (plan.status != PNTG_OK) return plan.status;

  bool recut = plan.scan.recut && !(flags & PNTG_DECODE_NO_REALIGN);
  if (plan.scan.recut && !recut) {
    // The filter's own rule, as the rows read one by one.
    out->realigned_rows = 0;
    out->first_uncovered_row = plan.scan.firstUncoveredRow;
    out->trailing_bytes = plan.scan.firstUncoveredRow == 0 ? static_cast<int64_t>(plan.forkSize - plan.scan.rowEnd) : 0;
  }
  size_t header = plan.present == Present::kAsIs ? kMacBinaryHeader : 0;
  if (recut) {
    // The headers as they are, then the rows packed anew.  The bytes after
    // the image (padding) are not handed over; trailing_bytes still counts
    // them, as it describes the document.
    // The scan wrote the rows after room for the headers, which go there.
    if (plan.rowsAt != header + kHeaderBytes) return PNTG_E_ARGUMENT;  // cannot happen: Identify made the room
    std::memcpy(plan.recutRows.data(), data, header);
    std::memcpy(plan.recutRows.data() + header, plan.fork, kHeaderBytes);
    handed->made.swap(plan.recutRows);
    handed->bytes = handed->made.data();
    handed->size = handed->made.size();
  } else if (plan.present == Present::kAsIs) {
    // The MacBinary header and the fork after it, in place.
    if (plan.fork != data + header) return PNTG_E_ARGUMENT;  // cannot happen: the fork follows the header
    handed->bytes = data;
    handed->size = header + plan.forkSize;
  } else {
    // The fork where it lies: in the input, or in the BinHex decoding, whose
    // buffer moves here unchanged.
    handed->made.swap(plan.decoded);
    handed->bytes = plan.fork;
    handed->size = plan.forkSize;
  }
  handed->zeroByte65 = plan.present == Present::kFork;
  return PNTG_OK;
}

}  // namespace pntg

extern "C" int pntg_identify(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar,
                             size_t sidecarSize, PntgIdentity *out) {
  if (out == nullptr) return PNTG_E_ARGUMENT;
  if ((data == nullptr && size != 0) || (sidecar == nullptr && sidecarSize != 0)) {
    std::memset(out, 0, sizeof *out);
    out->version = -1;
    std::snprintf(out->reason, sizeof out->reason, "no data");
    return PNTG_E_ARGUMENT;
  }
  try {
    pntg::Plan plan;
    return pntg::Identify(data, size, name, sidecar, sidecarSize, out, &plan);
  } catch (const std::bad_alloc &) {
    std::memset(out, 0, sizeof *out);
    out->version = -1;
    std::snprintf(out->reason, sizeof out->reason, "no memory to identify the document");
    return PNTG_E_MEMORY;
  }
}
