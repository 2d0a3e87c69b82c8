/*
 * main.cpp - pntg-convert: turns MacPaint documents into PNG or PBM, and
 * says what a file is, through the host core (pntg_host.h).
 *
 * Layout: usage text; options and their parsing; planning the jobs (which
 * input goes where, and the checks that no input is overwritten and no two
 * inputs write one file); messages and the progress line; loading the
 * filter; one job; the worker pool; --identify; --info; main last.
 *
 * Exit status: 0 when every document converted, 1 when any failed (the others
 * are still converted), 2 for a usage error.
 */
#include <limits.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "image_out.h"
#include "out_file.h"
#include "pntg_host.h"

#ifndef PNTG_VERSION
#define PNTG_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kProgressMinInputs = 4;  // fewer finish before a line is worth drawing
constexpr const char *kStdinName = "standard input";

const char kUsage[] =
    "usage: pntg-convert [options] FILE...\n"
    "       pntg-convert --size N IN OUT\n"
    "       pntg-convert --identify [--json] FILE...\n"
    "       pntg-convert --info [--json]\n"
    "\n"
    "Converts MacPaint documents to PNG or PBM through the MacPaint filter\n"
    "libvs_pntg: bare data forks, MacBinary I, II and III, AppleSingle,\n"
    "AppleDouble and BinHex 4.0.\n"
    "\n"
    "  FILE             writes FILE's name with .png beside it; '-' reads\n"
    "                   standard input\n"
    "  -o, --output OUT write OUT (one input only); the format from its\n"
    "                   extension, .png or .pbm; '-' writes PBM to standard output\n"
    "  -d, --directory DIR\n"
    "                   write each FILE's output into DIR\n"
    "  -f, --format png|pbm\n"
    "                   the format of outputs named after their input (png)\n"
    "  -s, --size N     scale the picture to fit within N x N pixels, as 8-bit\n"
    "                   gray (each pixel the mean of the area it covers); PNG.\n"
    "                   With exactly two FILEs and no -o or -d, the second is\n"
    "                   the output (a thumbnailer's IN OUT), and it is replaced\n"
    "                   only when it is missing, empty or a PNG\n"
    "  -j, --jobs N     convert N documents at once (default: the processors)\n"
    "      --strict     fail a document whose data end before its last row\n"
    "      --force      convert a file even when it is not a MacPaint document\n"
    "      --no-realign keep the filter's own reading of packets that run across\n"
    "                   row ends, instead of re-cutting them at the row ends\n"
    "      --preview    draw each picture in the terminal (black as filled\n"
    "                   blocks); writes files only with -o or -d\n"
    "      --identify   say whether each FILE is a MacPaint document, in which\n"
    "                   container, how sure (0-100), and why; converts nothing\n"
    "      --json       with --identify or --info: one JSON object per line\n"
    "      --filter PATH\n"
    "                   load this build of the filter instead of the installed one\n"
    "      --info       print what the filter says about itself\n"
    "  -h, --help       print this help\n"
    "  -V, --version    print the version\n"
    "\n"
    "Outputs are written whole or not at all, and never over an input.  A\n"
    "document whose data end early is converted (the missing rows are black)\n"
    "with a warning that names the first row the data do not cover.\n"
    "Exit status: 0 all converted (--identify: all MacPaint), 1 any failed,\n"
    "2 usage error.\n";

enum class Format { kPng, kPbm };

struct Options {
  std::vector<std::string> inputs;
  std::string output;     // -o; empty: named after the input
  std::string directory;  // -d; empty: beside the input
  Format format = Format::kPng;
  bool formatGiven = false;
  int size = 0;       // --size; 0: the picture as it is
  unsigned jobs = 0;  // 0: the processors
  bool strict = false;
  bool force = false;
  bool noRealign = false;
  bool preview = false;
  bool identify = false;
  bool json = false;
  bool info = false;
  std::string filter;
};

// One document to convert.
struct Job {
  std::string input;    // a path, or "-"
  std::string display;  // how messages name it
  std::string output;   // a path, "-" for standard output, empty for none
  Format format;
};

struct JobResult {
  bool ok = false;
  std::unique_ptr<DocumentImage> image;  // kept for --preview
};

// ---------------------------------------------------------------- options

std::string Escaped(const std::string &text);

[[noreturn]] void UsageError(const std::string &message) {
  std::fprintf(stderr, "pntg-convert: %s\nTry 'pntg-convert --help'.\n", Escaped(message).c_str());
  std::exit(kExitUsage);
}

bool ParseFormat(const std::string &word, Format *format) {
  if (word == "png")
    *format = Format::kPng;
  else if (word == "pbm")
    *format = Format::kPbm;
  else
    return false;
  return true;
}

unsigned long ParseCount(const std::string &option, const std::string &word, unsigned long most) {
  char *end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(word.c_str(), &end, 10);
  if (word.empty() || word[0] == '-' || *end != '\0' || errno != 0 || n == 0 || n > most)
    UsageError(option + " takes a number from 1 to " + std::to_string(most) + ", not '" + word + "'");
  return n;
}

Options ParseOptions(int argc, char **argv) {
  Options o;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    // --name=value and -xVALUE forms as well as separate words.
    std::string name = arg, value;
    bool hasValue = false;
    if (arg.compare(0, 2, "--") == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      hasValue = true;
    }
    auto takeValue = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) UsageError(name + " needs a value");
      return argv[++i];
    };
    auto noValue = [&]() {
      if (hasValue) UsageError(name + " takes no value");
    };
    if (name == "-h" || name == "--help") {
      noValue();
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    } else if (name == "-V" || name == "--version") {
      noValue();
      std::printf("pntg-convert %s\n", PNTG_VERSION);
      std::exit(kExitOk);
    } else if (name == "-o" || name == "--output") {
      if (!o.output.empty()) UsageError("-o given twice");
      o.output = takeValue();
      if (o.output.empty()) UsageError("-o needs a file name");
    } else if (name == "-d" || name == "--directory") {
      if (!o.directory.empty()) UsageError("-d given twice");
      o.directory = takeValue();
      if (o.directory.empty()) UsageError("-d needs a directory");
    } else if (name == "-f" || name == "--format") {
      if (!ParseFormat(takeValue(), &o.format)) UsageError("--format is png or pbm");
      o.formatGiven = true;
    } else if (name == "-s" || name == "--size") {
      o.size = static_cast<int>(ParseCount("--size", takeValue(), 65535));
    } else if (name == "-j" || name == "--jobs") {
      o.jobs = static_cast<unsigned>(ParseCount("--jobs", takeValue(), 1024));
    } else if (name == "--strict") {
      noValue();
      o.strict = true;
    } else if (name == "--force") {
      noValue();
      o.force = true;
    } else if (name == "--no-realign") {
      noValue();
      o.noRealign = true;
    } else if (name == "--preview") {
      noValue();
      o.preview = true;
    } else if (name == "--identify") {
      noValue();
      o.identify = true;
    } else if (name == "--json") {
      noValue();
      o.json = true;
    } else if (name == "--info") {
      noValue();
      o.info = true;
    } else if (name == "--filter") {
      o.filter = takeValue();
      if (o.filter.empty()) UsageError("--filter needs a path");
    } else {
      UsageError("unknown option '" + arg + "'");
    }
  }
  return o;
}

// ------------------------------------------------------------- messages

// A name or message as one line: control characters (a newline in a file
// name, an escape sequence) are shown as \n, \t, \r or \xHH.
std::string Escaped(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Messages come from several workers; each goes out as one line, whole.
class Console {
 public:
  Console(size_t total, bool progress) : total_(total), progress_(progress) {}

  void Say(const std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string text = (drawn_ ? "\r\033[K" : "") + Escaped(line) + "\n";
    WriteAll(STDERR_FILENO, text.data(), text.size());
    drawn_ = false;
    Draw();
  }

  void Finished() {
    std::lock_guard<std::mutex> hold(lock_);
    ++done_;
    Draw();
  }

  void End() {
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_) WriteAll(STDERR_FILENO, "\r\033[K", 4);
    drawn_ = false;
  }

 private:
  void Draw() {
    if (!progress_ || done_ == total_) return;
    std::string text =
        "\r\033[Kpntg-convert: " + std::to_string(done_) + " of " + std::to_string(total_) + " converted";
    WriteAll(STDERR_FILENO, text.data(), text.size());
    drawn_ = true;
  }

  std::mutex lock_;
  size_t total_;
  size_t done_ = 0;
  bool progress_;
  bool drawn_ = false;
};

void SayOnce(const std::string &line) {
  std::string text = Escaped(line) + "\n";
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

// ---------------------------------------------------------------- planning

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// IN.mac -> IN.png: the last extension replaced (or one added).
std::string OutputNameFor(const std::string &input, Format format) {
  std::string dir, base = input;
  size_t slash = input.rfind('/');
  if (slash != std::string::npos) {
    dir = input.substr(0, slash + 1);
    base = input.substr(slash + 1);
  }
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot != 0) base.resize(dot);
  return dir + base + (format == Format::kPng ? ".png" : ".pbm");
}

std::string Lowered(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file an output path comes to, whatever the spelling: an existing file
// by its device and inode (through symbolic links and hard links alike), a
// new one by its directory's device and inode and its name; the spelling
// itself when not even the directory is there.
std::string OutputKey(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return "f" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  if (stat(DirName(path).c_str(), &st) == 0)
    return "d" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + BaseName(path);
  return "s" + path;
}

// Whether the file at path begins with the PNG signature.
bool IsPngFile(const std::string &path) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t head[8];
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool png = std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head, kSignature, 8) == 0;
  std::fclose(file);
  return png;
}

// "--size N IN OUT", the form a freedesktop thumbnailer entry calls
// ("--size %s %i %o"): with --size, exactly two FILEs and neither -o nor -d,
// the second is the output.  A thumbnailer's output is a new file, an empty
// one or an earlier thumbnail; a regular file with anything else in it (a
// second document, most likely) is not replaced.
void TakeThumbnailForm(Options *o) {
  if (o->size == 0 || o->inputs.size() != 2 || !o->output.empty() || !o->directory.empty() || o->preview) return;
  const std::string out = o->inputs[1];
  struct stat st;
  if (out != "-" && stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && !IsPngFile(out))
    UsageError("--size N IN OUT: " + out +
               " is there and is not a PNG, so it is not replaced; for several inputs, use -d DIR");
  o->inputs.pop_back();
  o->output = out;
}

std::vector<Job> PlanJobs(const Options &o) {
  if (o.inputs.empty()) UsageError("no input given");
  size_t stdinCount = 0;
  for (const std::string &in : o.inputs) stdinCount += in == "-";
  if (stdinCount > 1) UsageError("standard input ('-') given more than once");
  if (!o.output.empty() && o.inputs.size() > 1) UsageError("-o names one output; use -d DIR for several inputs");
  if (!o.output.empty() && !o.directory.empty()) UsageError("-o and -d do not go together");
  if (o.preview && o.output == "-") UsageError("--preview and -o - would both write to standard output");
  if (o.size != 0 && o.formatGiven && o.format == Format::kPbm) UsageError("--size writes PNG, not PBM");

  bool writeFiles = !o.preview || !o.output.empty() || !o.directory.empty();
  std::vector<Job> jobs;
  std::map<std::string, std::string> outputs;  // key -> the first spelling
  for (const std::string &in : o.inputs) {
    Job job;
    job.input = in;
    job.display = in == "-" ? kStdinName : in;
    job.format = o.size != 0 ? Format::kPng : o.format;
    if (!o.output.empty()) {
      job.output = o.output;
      std::string ext = o.output.size() > 4 ? Lowered(o.output.substr(o.output.size() - 4)) : "";
      if (o.size != 0) {
        // A thumbnailer's output name need not say PNG; only .pbm is wrong.
        if (ext == ".pbm") UsageError("--size writes PNG, not PBM ('" + o.output + "')");
      } else if (o.output == "-") {
        job.format = Format::kPbm;
      } else if (ext == ".png") {
        job.format = Format::kPng;
      } else if (ext == ".pbm") {
        job.format = Format::kPbm;
      } else if (!o.formatGiven) {
        UsageError("cannot tell the format of '" + o.output + "': name it .png or .pbm");
      }
    } else if (writeFiles) {
      if (in == "-") UsageError("reading standard input needs -o OUT");
      std::string named = OutputNameFor(in, job.format);
      job.output = o.directory.empty() ? named : o.directory + "/" + BaseName(named);
      if (!outputs.emplace(OutputKey(job.output), job.output).second)
        UsageError("two inputs would both write " + job.output);
    }
    jobs.push_back(job);
  }
  return jobs;
}

// Refuses, before anything is written, every output that is one of the
// inputs (the same device and inode, by any spelling, hard link or symbolic
// link): one line each; false when there was one.
bool NoInputOverwritten(const std::vector<Job> &jobs) {
  struct Input {
    dev_t dev;
    ino_t ino;
    const Job *job;
  };
  std::vector<Input> inputs;
  for (const Job &job : jobs) {
    struct stat st;
    int got = job.input == "-" ? fstat(STDIN_FILENO, &st) : stat(job.input.c_str(), &st);
    if (got == 0 && (job.input != "-" || S_ISREG(st.st_mode))) inputs.push_back({st.st_dev, st.st_ino, &job});
  }
  bool ok = true;
  for (const Job &job : jobs) {
    struct stat st;
    if (job.output.empty() || job.output == "-" || stat(job.output.c_str(), &st) != 0) continue;
    for (const Input &in : inputs) {
      if (in.dev != st.st_dev || in.ino != st.st_ino) continue;
      std::string what = in.job == &job ? "its own input" : "the input " + in.job->display;
      SayOnce("pntg-convert: " + job.display + ": refused: the output " + job.output + " is " + what +
              "; nothing written");
      ok = false;
      break;
    }
  }
  return ok;
}

// ----------------------------------------------------------- the filter

// The directory this program was started from, or empty.
std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return DirName(path);
}

// --filter PATH; else the filter installed beside this program (../lib, or
// the install library directory as seen from the install binary directory);
// else the host core's own places (the build tree, the loader's path).
PntgHost *LoadFilter(const std::string &path, std::string *error) {
  std::string place = path;
  if (place.empty()) {
    std::string dir = ProgramDirectory();
    std::vector<std::string> beside = {dir + "/../lib/" PNTG_FILTER_SONAME};
#ifdef PNTG_INSTALL_LIBDIR_FROM_BINDIR
    if (std::string(PNTG_INSTALL_LIBDIR_FROM_BINDIR) != "../lib")
      beside.push_back(dir + "/" PNTG_INSTALL_LIBDIR_FROM_BINDIR "/" PNTG_FILTER_SONAME);
#endif
    for (const std::string &candidate : beside) {
      if (!dir.empty() && access(candidate.c_str(), F_OK) == 0) {
        place = candidate;
        break;
      }
    }
  }
  PntgHost *host = nullptr;
  char why[512] = "";
  if (pntg_host_load(place.empty() ? nullptr : place.c_str(), &host, why, sizeof why) != PNTG_OK) {
    *error = why[0] != '\0' ? why : "cannot load the filter";
    return nullptr;
  }
  return host;
}

// ----------------------------------------------------------------- one job

struct Run {
  const Options *options;
  const PntgHost *host;
  mode_t fileMode;  // 0666 less the umask
  Console *console;
};

void Fail(const Run &run, const Job &job, const std::string &reason) {
  run.console->Say("pntg-convert: " + job.display + ": " + reason);
}

// A buffer from pntg_read_path or pntg_read_fd, freed with pntg_free.
struct Buffer {
  uint8_t *bytes = nullptr;
  size_t size = 0;
  ~Buffer() { pntg_free(bytes); }
  void Release() {
    pntg_free(bytes);
    bytes = nullptr;
    size = 0;
  }
};

// Reads the input within the host core's cap, with its "._" sidecar when
// there is one.  false with a one-line reason.
bool ReadInput(const Job &job, Buffer *data, Buffer *sidecar, std::string *reason) {
  char why[256] = "";
  int status = job.input == "-"
                   ? pntg_read_fd(STDIN_FILENO, &data->bytes, &data->size, why, sizeof why)
                   : pntg_read_path(job.input.c_str(), &data->bytes, &data->size, sidecar ? &sidecar->bytes : nullptr,
                                    sidecar ? &sidecar->size : nullptr, why, sizeof why);
  if (status == PNTG_OK) return true;
  if (status == PNTG_E_IO)
    *reason = std::string("cannot read it: ") + why;
  else if (status == PNTG_E_TOO_LARGE)
    *reason = std::string("not read: ") + (why[0] != '\0' ? why : pntg_strerror(status));
  else
    *reason = std::string("cannot read it: ") + pntg_strerror(status);
  return false;
}

// The modification date for the PNG: the container's, else the input file's.
void DateFor(const Job &job, const PntgIdentity &id, PngMetadata *meta) {
  if ((id.has_dates & 2) != 0) {
    meta->hasTime = true;
    meta->time = id.modified;
    meta->localTime = (id.flags & PNTG_ID_LOCAL_TIME) != 0;
    return;
  }
  struct stat st;
  if (job.input != "-" && stat(job.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    meta->hasTime = true;
    meta->time = static_cast<int64_t>(st.st_mtime);
  }
}

bool ConvertOne(const Run &run, const Job &job, JobResult *result) {
  const Options &o = *run.options;
  Buffer data, sidecar;
  std::string reason;
  if (!ReadInput(job, &data, &sidecar, &reason)) {
    Fail(run, job, reason);
    return false;
  }
  uint32_t flags = (o.force ? PNTG_DECODE_FORCE : 0u) | (o.noRealign ? PNTG_DECODE_NO_REALIGN : 0u);
  // Not cleared: on success the filter has written every row.
  std::unique_ptr<DocumentImage> image(new (std::nothrow) DocumentImage);
  if (image == nullptr) {
    Fail(run, job, "no memory for the picture");
    return false;
  }
  PntgIdentity id;
  int status = pntg_decode(run.host, data.bytes, data.size, job.input == "-" ? nullptr : job.input.c_str(),
                           sidecar.bytes, sidecar.size, flags, &image->rows[0][0], nullptr, nullptr, &id);
  // The document is read; its pages go back to the heap for the encoder.
  data.Release();
  sidecar.Release();
  std::string why(id.reason, strnlen(id.reason, sizeof id.reason));
  if (status == PNTG_E_SIDECAR) {
    // The metadata of another file: nothing to convert, and nothing wrong.
    run.console->Say("pntg-convert: " + job.display + ": skipped: " + (why.empty() ? pntg_strerror(status) : why));
    return true;
  }
  if (status != PNTG_OK) {
    if (status == PNTG_E_NOT_MACPAINT) {
      // "a PNG image" -> "not a MacPaint document: it is a PNG image"
      bool noun = why.compare(0, 2, "a ") == 0 || why.compare(0, 3, "an ") == 0 || why == "empty";
      Fail(run, job, std::string(pntg_strerror(status)) + (why.empty() ? "" : (noun ? ": it is " : ": ") + why));
    } else {
      Fail(run, job, why.empty() ? pntg_strerror(status) : why);
    }
    return false;
  }
  if (id.realigned_rows > 0) {
    run.console->Say("pntg-convert: " + job.display + ": packets run across row ends in " +
                     std::to_string(id.realigned_rows) + " rows; re-cut at the row ends");
  }
  if (id.first_uncovered_row != 0) {
    std::string what = "the data end early: row " + std::to_string(id.first_uncovered_row) + " of " +
                       std::to_string(PNTG_HEIGHT) + " is the first the file does not cover";
    if (o.strict) {
      Fail(run, job, what + "; not converted (--strict)");
      return false;
    }
    run.console->Say("pntg-convert: " + job.display + ": warning: " + what + " (filled with black)");
  }

  if (!job.output.empty()) {
    // PBM: the header and the picture's rows as they are; PNG: the file made.
    struct iovec pieces[2];
    int count = 2;
    EncodedFile png;
    std::string error;
    if (job.format == Format::kPbm) {
      PbmPieces(*image, pieces);
    } else {
      PngMetadata meta;
      meta.title.assign(id.name, strnlen(id.name, sizeof id.name));
      if (meta.title.empty() && job.input != "-") meta.title = BaseName(job.input);
      meta.software = "pntg-convert " PNTG_VERSION;
      DateFor(job, id, &meta);
      bool made = o.size != 0 ? EncodeGrayPng(Downscale(*image, o.size), meta, &png, &error)
                              : EncodePng(*image, meta, &png, &error);
      if (!made) {
        Fail(run, job, error);
        return false;
      }
      pieces[0].iov_base = png.data.get();
      pieces[0].iov_len = png.size;
      count = 1;
    }
    if (job.output == "-") {
      if (!WriteAllPieces(STDOUT_FILENO, pieces, count)) {
        Fail(run, job, std::string("cannot write standard output: ") + std::strerror(errno));
        return false;
      }
    } else if (!WriteFileWhole(job.output, pieces, count, run.fileMode, &error)) {
      Fail(run, job, error);
      return false;
    }
  }
  if (o.preview) result->image = std::move(image);
  return true;
}

// --------------------------------------------------------------- the pool

unsigned Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void RunJobs(const Run &run, const std::vector<Job> &jobs, std::vector<JobResult> *results, unsigned workers) {
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      (*results)[i].ok = ConvertOne(run, jobs[i], &(*results)[i]);
      run.console->Finished();
    }
  };
  if (workers <= 1) {
    work();
    return;
  }
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(work);
  for (std::thread &t : pool) t.join();
}

// -------------------------------------------------------------- --identify

// One line a file on standard output; true when every file is MacPaint.
bool Identify(const Options &o) {
  bool all = true;
  for (const std::string &in : o.inputs) {
    Job job;
    job.input = in;
    job.display = in == "-" ? kStdinName : in;
    Buffer data, sidecar;
    std::string reason;
    PntgIdentity id;
    std::memset(&id, 0, sizeof id);
    if (ReadInput(job, &data, &sidecar, &reason)) {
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
    all = all && id.macpaint != 0;
    std::string line;
    if (o.json) {
      size_t need = pntg_identity_json(&id, in == "-" ? nullptr : in.c_str(), nullptr, 0);
      line.resize(need + 1);
      pntg_identity_json(&id, in == "-" ? nullptr : in.c_str(), &line[0], line.size());
      line.resize(need);
    } else {
      std::string why(id.reason, strnlen(id.reason, sizeof id.reason));
      line = Escaped(job.display) + ": " + (id.macpaint ? "MacPaint" : "not MacPaint") + " (" +
             pntg_container_name(id.container) + ", score " + std::to_string(id.score) + ")" +
             (why.empty() ? "" : ": " + Escaped(why));
    }
    line += '\n';
    WriteAll(STDOUT_FILENO, line.data(), line.size());
  }
  return all;
}

// ------------------------------------------------------------------ --info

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

void PrintInfo(const PntgHost *host, bool json) {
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
    std::string otherText;
    for (size_t k = 0; k < others.size(); ++k)
      otherText += (k ? ", " : "") + std::to_string(others[k].first) + ": " + std::to_string(others[k].second);
    line("other items:", otherText.empty() ? "none" : otherText);
    line("host core:", pntg_host_version());
  }
  WriteAll(STDOUT_FILENO, out.data(), out.size());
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

}  // namespace

int main(int argc, char **argv) {
  Options options = ParseOptions(argc, argv);
  if (options.identify) {
    if (options.info || !options.output.empty() || !options.directory.empty() || options.preview || options.size != 0)
      UsageError("--identify converts nothing: it takes no --info, -o, -d, --size or --preview");
    if (options.inputs.empty()) UsageError("no input given");
    size_t stdinCount = 0;
    for (const std::string &in : options.inputs) stdinCount += in == "-";
    if (stdinCount > 1) UsageError("standard input ('-') given more than once");
    return Identify(options) ? kExitOk : kExitFailed;
  }
  if (options.json && !options.info) UsageError("--json goes with --identify or --info");
  if (options.info && options.inputs.empty() && !options.output.empty()) UsageError("-o needs an input");
  TakeThumbnailForm(&options);
  std::vector<Job> jobs;
  if (!options.inputs.empty() || !options.info) jobs = PlanJobs(options);
  if (!NoInputOverwritten(jobs)) return kExitFailed;

  // The filter is loaded once; when it cannot be, that is said once.
  std::string loadError;
  PntgHost *host = LoadFilter(options.filter, &loadError);
  if (host == nullptr) {
    SayOnce("pntg-convert: " + loadError);
    return kExitFailed;
  }
  if (options.info) PrintInfo(host, options.json);

  Run run{};
  run.options = &options;
  run.host = host;
  bool writesFiles = false;
  for (const Job &job : jobs) writesFiles = writesFiles || (!job.output.empty() && job.output != "-");
  if (writesFiles) {
    // Read while no other thread runs: umask can only be read by setting it.
    mode_t mask = umask(0);
    umask(mask);
    run.fileMode = 0666 & ~mask;
    RemoveTemporariesOnSignals();
  }

  Console console(jobs.size(), jobs.size() >= kProgressMinInputs && isatty(STDERR_FILENO));
  run.console = &console;
  std::vector<JobResult> results(jobs.size());
  unsigned workers = 1;
  if (jobs.size() > 1)
    workers = std::min<unsigned>(options.jobs != 0 ? options.jobs : Processors(), static_cast<unsigned>(jobs.size()));
  RunJobs(run, jobs, &results, workers);
  console.End();

  int status = kExitOk;
  int columns = 0, lines = 0;
  if (options.preview) TerminalSize(&columns, &lines);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!results[i].ok) {
      status = kExitFailed;
      continue;
    }
    if (results[i].image) {
      std::string drawing = Escaped(jobs[i].display) + "\n" + DrawPreview(*results[i].image, columns, lines - 2);
      WriteAll(STDOUT_FILENO, drawing.data(), drawing.size());
    }
  }
  pntg_host_free(host);
  return status;
}
