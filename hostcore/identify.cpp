/*
 * identify.cpp - what a file is, and what the filter is handed for it.
 *
 * The rules, in the order they are tried (docs/identification.md says them
 * for users):
 *   1. Nothing, or more than the cap: empty, or too large.
 *   2. A disk image or an archive (container.cpp), or a format that is surely
 *      something else, by the magic at its start: a file that begins with
 *      another format's signature is that format.
 *   3. The wrappers, by their own magic and checks: AppleSingle or
 *      AppleDouble, MacBinary I, II or III, BinHex 4.0 (looked for at the
 *      start, or after lines of plain text only).  A fork that is itself a
 *      wrapper is unwrapped in turn, to kMaxWrapDepth layers, and the
 *      innermost fork is judged as a bare one would be, with the innermost
 *      type as evidence: type PNTG counts for it; under another type the fork
 *      must be clearly a MacPaint document.  A wrapper that fails its own
 *      checks is damaged, and nothing is guessed past that; a MacBinary or
 *      AppleSingle header that only overstates its data fork's length is
 *      read as far as the file goes, and the reason says by how much.
 *   4. Text.
 *   5. A bare data fork, scored from the version field, the packets from
 *      offset 512 (rows that end at their row ends, 720 of them ending at or
 *      near the end of the data), a "._" sidecar of type PNTG, and the name's
 *      extension (weak; the MIME type image/x-macpaint counts as one).
 *      Below certainty, a PICT picture or a disk image recognised by its
 *      structure wins.
 * A score is 0 to 100; 50 or more is a MacPaint document, below 50 is not
 * (a fork whose container names another type needs 80, and scores 49 at
 * most when it falls short).  A wrapped document's
 * score stays below a certain bare one (98 at most), so that a file that
 * could be read either way resolves to the image.
 *
 * Layout: constants; the record's text fields; judging a data fork; the
 * plan of what to hand over; Identify, which does all of it into the record
 * and the plan; Unwrap; Prepare and the member calls; pntg_identify.
 */
#include "identify.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bytes.h"
#include "extensions.h"

namespace pntg {

namespace {

constexpr int kMacPaint = 50;    // the score that makes a MacPaint document
constexpr int kCertain = 90;     // above the structure of a PICT picture or a disk image
constexpr int kClearly = 80;     // a fork whose container names another type
constexpr int kWrappedMax = 98;  // a wrapped document, below a certain bare one
constexpr int kTypeBonus = 20;   // a container's or sidecar's type PNTG
constexpr int kNameBonus = 5;    // the name's extension
constexpr size_t kMacBinaryHeader = 128;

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

// The name's evidence: a MacPaint extension, or the MIME type a desktop gave
// the file (a host chosen for that type passes it as the name).
bool MacPaintName(const char *name) {
  if (name == nullptr) return false;
  if (strcasecmp(name, "image/x-macpaint") == 0) return true;
  const char *dot = std::strrchr(name, '.');
  const char *slash = std::strrchr(name, '/');
  if (dot == nullptr || (slash != nullptr && dot < slash)) return false;
  static const char *const kExtensions[] = {PNTG_EXTENSIONS_OWN, PNTG_EXTENSIONS_SHARED, PNTG_EXTENSIONS_EVIDENCE};
  for (const char *e : kExtensions) {
    if (strcasecmp(dot + 1, e) == 0) return true;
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

// The reason's tail for a fork whose header claims more than the file
// holds: the length field is wrong, and, when the rows run past what there
// is, which of them are missing.
void SayMissing(PntgIdentity *out, uint64_t missing) {
  if (missing == 0) return;
  out->flags |= PNTG_ID_FORK_SHORT;
  size_t used = std::strlen(out->reason);
  char *at = out->reason + used;
  size_t room = sizeof out->reason - used;
  if (out->first_uncovered_row > 0) {
    std::snprintf(at, room, ": the header claims %llu %s more than the file holds, and rows %d to %d are missing",
                  static_cast<unsigned long long>(missing), missing == 1 ? "byte" : "bytes", out->first_uncovered_row,
                  kRows);
  } else {
    std::snprintf(at, room, ": the header claims %llu %s more than the file holds",
                  static_cast<unsigned long long>(missing), missing == 1 ? "byte" : "bytes");
  }
}

// The same tail again once the rows read are not the ones the reason was
// written for (the filter's own reading of packets that run across row
// ends, which stops elsewhere than the re-cut).
void SayRowsMissing(PntgIdentity *out) {
  if ((out->flags & PNTG_ID_FORK_SHORT) == 0) return;
  static const char kRowsTail[] = ", and rows ";
  char *tail = std::strstr(out->reason, kRowsTail);
  if (tail != nullptr) *tail = '\0';
  if (out->first_uncovered_row == 0) return;
  size_t used = std::strlen(out->reason);
  std::snprintf(out->reason + used, sizeof out->reason - used, "%s%d to %d are missing", kRowsTail,
                out->first_uncovered_row, kRows);
}

// A data fork out of its wrappers (layers: "BinHex 4.0, MacBinary II"):
// judged, with the innermost type as evidence, and the verdict written.
void JudgeWrapped(const MacFacts &f, const std::string &layers, uint64_t missing, const uint8_t *fork, size_t n,
                  PntgIdentity *out, Plan *plan) {
  const char *label = layers.c_str();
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
    SayMissing(out, missing);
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

// A container that fails its own checks: which layer, and what failed.  The
// status name hosts print before the reason says that it is damaged.
void Damaged(PntgIdentity *out, Plan *plan, const std::string &layers, const std::string &what) {
  out->flags |= PNTG_ID_DAMAGED;
  out->macpaint = 0;
  out->score = 0;
  SetReason(out, "%s: %s", layers.c_str(), what.c_str());
  plan->status = PNTG_E_DAMAGED;
}

int TooLarge(PntgIdentity *out, Plan *plan) {
  SetReason(out, "larger than any MacPaint document (more than %u MiB)", PNTG_MAX_INPUT >> 20);
  out->flags |= PNTG_ID_TOO_LARGE;
  plan->status = PNTG_E_TOO_LARGE;
  return PNTG_E_TOO_LARGE;
}

// A disk image or archive, as the walker describes it.
int Container(const uint8_t *fork, size_t n, const std::string &layers, PntgIdentity *out, Plan *plan) {
  DescribeContainer(fork, n, layers, out);
  out->macpaint = 0;
  out->score = 0;
  ForgetRows(out);
  plan->status = PNTG_E_CONTAINER;
  return PNTG_OK;
}

// The inner layer's facts over the outer's, field by field.
void Merge(MacFacts *into, const MacFacts &inner) {
  if (!inner.name.empty()) into->name = inner.name;
  if (inner.hasType) {
    std::memcpy(into->type, inner.type, sizeof into->type);
    std::memcpy(into->creator, inner.creator, sizeof into->creator);
    into->hasType = true;
  }
  if (inner.hasDates != 0) {
    into->created = inner.created;
    into->modified = inner.modified;
    into->hasDates = inner.hasDates;
    into->localTime = inner.localTime;
  }
}

// ------------------------------------------------------------- Identify

// A bare data fork: data itself, with the evidence of its name, and of its
// "._" sidecar (sidecarFacts) or of the volume or archive it is a member of
// (memberFacts), when there is one.
int IdentifyBare(const uint8_t *data, size_t size, const char *name, const MacFacts *sidecarFacts,
                 const MacFacts *memberFacts, PntgIdentity *out, Plan *plan) {
  if (LooksLikeText(data, size)) {
    SetReason(out, "a text file");
    return PNTG_OK;
  }
  out->container = PNTG_CONTAINER_RAW;
  int bonus = MacPaintName(name) ? kNameBonus : 0;
  const MacFacts *facts = sidecarFacts != nullptr ? sidecarFacts : memberFacts;
  if (sidecarFacts != nullptr) {
    out->container = PNTG_CONTAINER_RAW_SIDECAR;
    out->flags |= PNTG_ID_SIDECAR_USED;
  }
  if (facts != nullptr) {
    SetFacts(out, *facts);
    if (TypeIs(*facts, "PNTG")) bonus += kTypeBonus;
  }
  // A member whose volume gives it another type must be clearly a document.
  bool otherType = memberFacts != nullptr && memberFacts->hasType && !TypeIs(*memberFacts, "PNTG");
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
  if (otherType && j.score < kClearly) {
    out->score = j.score < kMacPaint ? j.score : kMacPaint - 1;
    out->container = PNTG_CONTAINER_NONE;
    ForgetRows(out);
    const char *what = DescribeType(memberFacts->type);
    SetReason(out, "type '%s': %s", out->type, what != nullptr ? what : "not a picture");
    return PNTG_OK;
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
  if (otherType) {
    SetReason(out, "a MacPaint document (type '%s')", out->type);
  } else {
    SetReason(out, out->container == PNTG_CONTAINER_RAW_SIDECAR ? "a MacPaint document (with its AppleDouble sidecar)"
                                                                : "a MacPaint document");
  }
  plan->status = PNTG_OK;
  plan->present = Present::kFork;
  return PNTG_OK;
}

// What data is, into *out, and what Prepare is to hand over, into *plan.
// memberFacts: data is a file on a volume or in an archive, with these
// Finder facts (no sidecar then).
int Identify(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
             const MacFacts *memberFacts, PntgIdentity *out, Plan *plan) {
  std::memset(out, 0, sizeof *out);
  out->version = -1;
  out->fork_offset = -1;
  out->fork_length = -1;
  if (size > PNTG_MAX_CONTAINER) return TooLarge(out, plan);
  if (size == 0) {
    SetReason(out, "empty");
    return PNTG_OK;
  }
  // A file larger than one document can only be a disk image or an archive,
  // alone or wrapped.
  const bool large = size > PNTG_MAX_INPUT;

  // The wrappers, taken off; a disk image, an archive or another format's
  // magic ends the unwrapping.  BinHex is decoded once, up to one document's
  // size; only text whose data fork begins as a disk image does is decoded
  // again with a disk image's room.
  Unwrapped u;
  int unwrapped = Unwrap(data, size, large ? PNTG_MAX_CONTAINER : PNTG_MAX_INPUT, &u);
  if (unwrapped == PNTG_E_TOO_LARGE && !large && u.size > 0 && LooksLikeContainer(u.fork, u.size)) {
    unwrapped = Unwrap(data, size, PNTG_MAX_CONTAINER, &u);
  }
  if (u.depth == 0) {
    if (u.containerFork) return Container(data, size, "", out, plan);
    if (large) return TooLarge(out, plan);
    if (u.foreign != nullptr) {
      SetReason(out, "%s", u.foreign);
      return PNTG_OK;
    }
    AppleFile side;
    bool sideUsed = sidecar != nullptr && sidecarSize > 0 && memberFacts == nullptr &&
                    IdentifyAppleFile(sidecar, sidecarSize, &side) && side.isDouble && side.damage.empty();
    return IdentifyBare(data, size, name, sideUsed ? &side.facts : nullptr, memberFacts, out, plan);
  }

  out->container = u.container;
  MacFacts facts;
  if (memberFacts != nullptr) facts = *memberFacts;
  Merge(&facts, u.facts);
  SetFacts(out, facts);
  if (unwrapped == PNTG_E_DAMAGED) {
    if (large) return TooLarge(out, plan);
    Damaged(out, plan, u.layers, u.damage);
    return PNTG_OK;
  }
  if (unwrapped == PNTG_E_TOO_LARGE) {
    if (large) return TooLarge(out, plan);
    SetReason(out, "%s that decodes to more than %u MiB: larger than any MacPaint document", u.layers.c_str(),
              PNTG_MAX_INPUT >> 20);
    out->flags |= PNTG_ID_TOO_LARGE;
    plan->status = PNTG_E_TOO_LARGE;
    return PNTG_OK;
  }
  if (u.noFork) {
    if (large) return TooLarge(out, plan);
    if (u.innermost == PNTG_CONTAINER_APPLEDOUBLE && u.depth == 1) {
      out->flags |= PNTG_ID_IS_SIDECAR;
      SetReason(out, "an AppleDouble sidecar: the Finder's information for another file, not a picture");
      plan->status = PNTG_E_SIDECAR;
    } else {
      SetReason(out, "%s without a data fork: not a picture", u.layers.c_str());
    }
    return PNTG_OK;
  }
  if (u.containerFork) return Container(u.fork, u.size, u.layers, out, plan);
  if (large || u.size > PNTG_MAX_INPUT) return TooLarge(out, plan);

  out->fork_offset = u.encoded ? -1 : static_cast<int64_t>(u.forkOffset);
  out->fork_length = static_cast<int64_t>(u.size);
  // One MacBinary header of type PNTG right before the whole fork: the
  // filter skips the header itself, so the re-cut rows, if any, leave room
  // for both headers.
  bool asIs = u.depth == 1 && !u.encoded && u.forkOffset == kMacBinaryHeader && u.missing == 0 &&
              (u.container == PNTG_CONTAINER_MACBINARY_I || u.container == PNTG_CONTAINER_MACBINARY_II ||
               u.container == PNTG_CONTAINER_MACBINARY_III) &&
              TypeIs(facts, "PNTG");
  if (asIs) plan->rowsAt = kMacBinaryHeader + kHeaderBytes;
  plan->decoded = std::move(u.decoded);  // the fork stays where it was decoded
  JudgeWrapped(facts, u.layers, u.missing, u.fork, u.size, out, plan);
  if (plan->status == PNTG_OK && asIs) {
    plan->present = Present::kAsIs;
    out->flags &= ~PNTG_ID_BYTE65;
  }
  return PNTG_OK;
}

// Forced: a file identification does not take for a document, handed over
// as given, the filter's own rules throughout (it skips a MacBinary header
// where byte 65 is 0x50), its rows re-cut when they run as one stream.
void HandForced(const uint8_t *data, size_t size, uint32_t flags, PntgIdentity *out, Handed *handed) {
  handed->bytes = data;
  handed->size = size;
  out->realigned_rows = 0;
  if (flags & PNTG_DECODE_NO_REALIGN) return;
  size_t front = size > kMacBinaryHeader && data[kByte65] == 0x50 ? kMacBinaryHeader : 0;
  if (size - front < kHeaderBytes) return;
  std::vector<uint8_t> rows;
  PacketScan scan = ScanPackets(data + front, size - front, &rows, front + kHeaderBytes);
  if (!scan.recut) return;
  std::memcpy(rows.data(), data, front + kHeaderBytes);
  out->realigned_rows = scan.realigned;
  out->first_uncovered_row = scan.firstUncovered;
  handed->made.swap(rows);
  handed->bytes = handed->made.data();
  handed->size = handed->made.size();
}

// Prepare and PrepareMember: Identify, then the bytes to hand over.
int PrepareAny(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
               const MacFacts *memberFacts, uint32_t flags, PntgIdentity *out, Handed *handed) {
  if (out == nullptr || handed == nullptr) return PNTG_E_ARGUMENT;
  *handed = Handed();
  if ((data == nullptr && size != 0) || (sidecar == nullptr && sidecarSize != 0)) {
    std::memset(out, 0, sizeof *out);
    SetReason(out, "no data");
    return PNTG_E_ARGUMENT;
  }
  Plan plan;
  plan.wantRows = !(flags & PNTG_DECODE_NO_REALIGN);
  int status = Identify(data, size, name, sidecar, sidecarSize, memberFacts, out, &plan);
  if (status != PNTG_OK) return status;
  if (plan.status != PNTG_OK) {
    if (!(flags & PNTG_DECODE_FORCE) || size > PNTG_MAX_INPUT) return plan.status;
    HandForced(data, size, flags, out, handed);
    return PNTG_OK;
  }

  bool recut = plan.scan.recut && !(flags & PNTG_DECODE_NO_REALIGN);
  if (plan.scan.recut && !recut) {
    // The filter's own rule, as the rows read one by one.
    out->realigned_rows = 0;
    out->first_uncovered_row = plan.scan.firstUncoveredRow;
    out->trailing_bytes = plan.scan.firstUncoveredRow == 0 ? static_cast<int64_t>(plan.forkSize - plan.scan.rowEnd) : 0;
    SayRowsMissing(out);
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

// Identify's record for a caller that gives no plan, bad_alloc caught.
int IdentifyCaught(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
                   const MacFacts *memberFacts, PntgIdentity *out) {
  if (out == nullptr) return PNTG_E_ARGUMENT;
  if ((data == nullptr && size != 0) || (sidecar == nullptr && sidecarSize != 0)) {
    std::memset(out, 0, sizeof *out);
    out->version = -1;
    SetReason(out, "no data");
    return PNTG_E_ARGUMENT;
  }
  try {
    Plan plan;
    return Identify(data, size, name, sidecar, sidecarSize, memberFacts, out, &plan);
  } catch (const std::bad_alloc &) {
    std::memset(out, 0, sizeof *out);
    out->version = -1;
    SetReason(out, "no memory to identify the document");
    return PNTG_E_MEMORY;
  }
}

}  // namespace

// ------------------------------------------------------------ unwrapping

int Unwrap(const uint8_t *data, size_t size, size_t cap, Unwrapped *out) {
  *out = Unwrapped();
  out->fork = data;
  out->size = size;
  const uint8_t *p = data;
  size_t n = size;
  for (int depth = 0;; ++depth) {
    // A disk image, an archive or another format is not unwrapped further.
    if (n == 0) break;
    if (LooksLikeContainer(p, n)) {
      out->containerFork = true;
      break;
    }
    out->foreign = ForeignMagic(p, n);
    if (out->foreign != nullptr) break;
    int kind;
    MacFacts facts;
    std::string damage;
    bool pastEnd = false, noFork = false;
    uint64_t offset = 0, length = 0;
    AppleFile apple;
    MacBinary mb;
    BinHex hqx;
    if (depth == kMaxWrapDepth) {
      // Still a wrapping after as many as are taken off: what it holds is
      // not read (judged as a data fork it would be drawn as something it
      // is not).
      if (IdentifyAppleFile(p, n, &apple) || IdentifyMacBinary(p, n, &mb) || DecodeBinHex(p, n, &hqx, cap)) {
        out->damage = "wrapped more than " + std::to_string(kMaxWrapDepth) + " layers deep, not unwrapped further";
        out->fork = nullptr;
        out->size = 0;
        return PNTG_E_DAMAGED;
      }
      break;
    }
    if (IdentifyAppleFile(p, n, &apple)) {
      kind = apple.isDouble ? PNTG_CONTAINER_APPLEDOUBLE : PNTG_CONTAINER_APPLESINGLE;
      facts = apple.facts;
      damage = apple.damage;
      noFork = !apple.hasData;
      offset = apple.dataOffset;
      length = apple.dataLength;
      pastEnd = apple.forkPastEnd;
    } else if (IdentifyMacBinary(p, n, &mb)) {
      kind = mb.container;
      facts = mb.facts;
      if (mb.crcFails) {
        damage = "the header's CRC does not match";
      } else if (mb.lengthInvalid) {
        char what[96];
        std::snprintf(what, sizeof what, "its data fork length, 0x%08llX, is not one a Mac writes",
                      static_cast<unsigned long long>(mb.dataLength));
        damage = what;
      }
      offset = mb.dataOffset;
      length = mb.dataLength;
      pastEnd = mb.forkPastEnd;
    } else if (DecodeBinHex(p, n, &hqx, cap)) {
      kind = PNTG_CONTAINER_BINHEX;
      facts = hqx.facts;
      damage = hqx.damage;
    } else {
      break;
    }

    if (depth == 0) out->container = kind;
    if (depth > 0) out->layers += ", ";
    out->layers += Label(kind);
    out->depth = depth + 1;
    out->innermost = kind;
    Merge(&out->facts, facts);
    if (!damage.empty()) {
      out->damage = damage;
      out->fork = nullptr;
      out->size = 0;
      return PNTG_E_DAMAGED;
    }
    if (noFork) {
      out->noFork = true;
      out->fork = nullptr;
      out->size = 0;
      return PNTG_OK;
    }
    if (kind == PNTG_CONTAINER_BINHEX) {
      // The fork lies in the decoding, which replaces any earlier one (the
      // text it was decoded from is no longer read).
      out->decoded = std::move(hqx.decoded);
      out->encoded = true;
      const uint8_t *base = out->decoded.data();
      size_t have = out->decoded.size();
      size_t at = hqx.dataOffset < have ? static_cast<size_t>(hqx.dataOffset) : have;
      if (hqx.tooLarge) {
        out->fork = base + at;
        out->size = have - at;
        return PNTG_E_TOO_LARGE;
      }
      p = base + at;
      n = static_cast<size_t>(hqx.dataLength);
    } else {
      uint64_t there = offset <= n ? n - offset : 0;
      if (pastEnd || length > there) {
        // Read what there is when that is at least a MacPaint header and the
        // claim itself is one a file of this kind could make.
        if (offset > n || length > cap || there < kHeaderBytes) {
          out->damage = kind == PNTG_CONTAINER_APPLESINGLE || kind == PNTG_CONTAINER_APPLEDOUBLE
                            ? "its data fork runs past the end of the file"
                            : "the data fork runs past the end of the file";
          out->fork = nullptr;
          out->size = 0;
          return PNTG_E_DAMAGED;
        }
        if (out->missing == 0) out->missing = length - there;
        length = there;
      }
      if (!out->encoded) out->forkOffset += offset;
      p += offset;
      n = static_cast<size_t>(length);
    }
    out->fork = p;
    out->size = n;
  }
  return PNTG_OK;
}

// -------------------------------------------------------------- Prepare

std::vector<uint8_t> Handed::Read() const {
  std::vector<uint8_t> read(bytes, bytes + size);
  if (zeroByte65 && read.size() > kByte65) read[kByte65] = 0;
  return read;
}

int Prepare(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
            uint32_t flags, PntgIdentity *out, Handed *handed) {
  return PrepareAny(data, size, name, sidecar, sidecarSize, nullptr, flags, out, handed);
}

int IdentifyMember(const uint8_t *data, size_t size, const char *name, const MacFacts &facts, PntgIdentity *out) {
  return IdentifyCaught(data, size, name, nullptr, 0, &facts, out);
}

int PrepareMember(const uint8_t *data, size_t size, const char *name, const MacFacts &facts, uint32_t flags,
                  PntgIdentity *out, Handed *handed) {
  return PrepareAny(data, size, name, nullptr, 0, &facts, flags, out, handed);
}

}  // namespace pntg

extern "C" int pntg_identify(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar,
                             size_t sidecarSize, PntgIdentity *out) {
  return pntg::IdentifyCaught(data, size, name, sidecar, sidecarSize, nullptr, out);
}
