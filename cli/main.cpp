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
    "AppleDouble and BinHex 4.0; and every MacPaint document on a disk image\n"
    "(MFS, HFS; DiskCopy 4.2 or raw) or in an archive (zip, tar, ...).\n"
    "\n"
    "  FILE             writes FILE's name with .png beside it; '-' reads\n"
    "                   standard input.  A disk image or archive: each document\n"
    "                   to FOLDER/PATH/NAME.png, FOLDER its name without its\n"
    "                   extension (NAME.d without one), PATH the folders inside\n"
    "  -o, --output OUT write OUT (one input only); the format from its\n"
    "                   extension, .png or .pbm; '-' writes PBM to standard output.\n"
    "                   A device or FIFO is written into, never replaced\n"
    "  -d, --directory DIR\n"
    "                   write each FILE's output into DIR (made when missing)\n"
    "  -f, --format png|pbm\n"
    "                   the format of outputs named after their input (png)\n"
    "  -s, --size N     scale the picture to fit within N x N pixels, as 8-bit\n"
    "                   gray (each pixel the mean of the area it covers); PNG.\n"
    "                   With exactly two FILEs and no -o or -d, the second is\n"
    "                   the output (a thumbnailer's IN OUT), and it is replaced\n"
    "                   only when it is missing, empty or a PNG\n"
    "  -j, --jobs N     convert N documents at once (default: the processors)\n"
    "      --strict     fail a document whose data end before its last row\n"
    "      --force      read a file as a MacPaint document whatever identification\n"
    "                   says (nothing else changes: the re-cut stays on)\n"
    "      --no-realign keep the filter's own reading of packets that run across\n"
    "                   row ends, instead of re-cutting them at the row ends\n"
    "      --preview    draw each picture in the terminal (black as filled\n"
    "                   blocks); writes files only with -o or -d\n"
    "      --identify   say whether each FILE is a MacPaint document, in which\n"
    "                   container, how sure (0-100), and why; converts nothing\n"
    "      --json       with --identify or --info: one JSON object per line (a\n"
    "                   disk image or archive: one per document); a name byte\n"
    "                   that is not UTF-8 is given as \\udcXX (Python's\n"
    "                   os.fsencode gives the bytes back)\n"
    "      --filter PATH\n"
    "                   load this build of the filter instead of the installed one\n"
    "      --info       print what the filter says about itself\n"
    "  -h, --help       print this help\n"
    "  -V, --version    print the version\n"
    "\n"
    "Outputs are written whole or not at all, and never over an input.  A\n"
    "document whose data end early is converted (the missing rows are black)\n"
    "with a warning that names the first row the data do not cover.\n"
    "Names inside a disk image or archive stay inside FOLDER: a control\n"
    "character becomes '_', a part \".\" or \"..\" becomes \"_\" or \"__\", an\n"
    "absolute path is read as relative, a part is cut to 255 bytes, and a '/'\n"
    "in a Mac name is shown as ':'.\n"
    "Exit status: 0 all converted, every document of every disk image and\n"
    "archive too (--identify: every file MacPaint, or a disk image or archive\n"
    "that holds one), 1 any failed, 2 usage error.\n";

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
  // A document on a volume or in an archive: its container and its place.
  const PntgContainer *container = nullptr;
  size_t index = 0;
};

struct JobResult {
  bool ok = false;
  bool container = false;                // a volume or archive, read after the single documents
  std::unique_ptr<DocumentImage> image;  // kept for --preview
};

// What identification says of one input, asked only where a collision
// hangs on it.
enum class Verdict { kMacPaint, kOther, kUnread };
Verdict IdentifyInput(const Options &o, const Job &job);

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
    // Once a signal is ending the program, what fails fails because of it.
    if (Stopping()) return;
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
  std::map<std::string, std::vector<size_t>> outputs;  // key -> the jobs that would write it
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
      outputs[OutputKey(job.output)].push_back(jobs.size());
    }
    jobs.push_back(job);
  }
  // Two inputs that would write one file: only MacPaint documents would
  // write it, so an input that is something else (an earlier output, a
  // disk image) plays no part.
  for (const auto &entry : outputs) {
    if (entry.second.size() < 2) continue;
    size_t writers = 0;
    for (size_t k : entry.second) {
      if (o.force || IdentifyInput(o, jobs[k]) == Verdict::kMacPaint) ++writers;
      if (writers == 2) UsageError("two inputs would both write " + jobs[k].output);
    }
  }
  return jobs;
}

// Whether the file at path begins as a file of format does.
bool IsEarlierOutput(const std::string &path, Format format) {
  if (format == Format::kPng) return IsPngFile(path);
  char head[3] = {};
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool pbm = std::fread(head, 1, 3, file) == 3 && head[0] == 'P' && head[1] == '4' && std::isspace(head[2]);
  std::fclose(file);
  return pbm;
}

// Refuses, before anything is written, every output that is one of the
// inputs (the same device and inode, by any spelling, hard link or symbolic
// link): one line each; false when there was one.  An input that is not a
// MacPaint document is never written, so its own output is left to its own
// line ("not a MacPaint document"); and another input's output may replace
// it when it is a file of the kind written (an earlier output, when
// pntg-convert runs again over a folder).
bool NoInputOverwritten(const Options &o, const std::vector<Job> &jobs) {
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
      if (!o.force && in.job->input != "-" && IdentifyInput(o, *in.job) != Verdict::kMacPaint &&
          (in.job == &job || IsEarlierOutput(job.output, job.format)))
        continue;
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
  uint32_t flags = (o.force ? PNTG_DECODE_FORCE : 0u) | (o.noRealign ? PNTG_DECODE_NO_REALIGN : 0u);
  // Not cleared: on success the filter has written every row.
  std::unique_ptr<DocumentImage> image(new (std::nothrow) DocumentImage);
  if (image == nullptr) {
    Fail(run, job, "no memory for the picture");
    return false;
  }
  PntgIdentity id;
  int status;
  if (job.container != nullptr) {
    status =
        pntg_container_decode(run.host, job.container, job.index, flags, &image->rows[0][0], nullptr, nullptr, &id);
  } else {
    Buffer data, sidecar;
    std::string reason;
    if (!ReadInput(job, &data, &sidecar, &reason)) {
      Fail(run, job, reason);
      return false;
    }
    status = pntg_decode(run.host, data.bytes, data.size, job.input == "-" ? nullptr : job.input.c_str(), sidecar.bytes,
                         sidecar.size, flags, &image->rows[0][0], nullptr, nullptr, &id);
    if (status == PNTG_E_CONTAINER && job.input == "-") {
      // Standard input is read once: a disk image or archive there is
      // converted when it holds one document, for the one output -o names.
      PntgContainer *opened = nullptr;
      PntgContainerInfo info;
      if (pntg_container_open(data.bytes, data.size, nullptr, &opened, &info) == PNTG_OK) {
        std::unique_ptr<PntgContainer, void (*)(PntgContainer *)> container(opened, pntg_container_free);
        size_t count = pntg_container_count(container.get());
        if (count != 1) {
          Fail(run, job,
               count == 0 ? "no MacPaint document in it: " + std::string(info.reason)
                          : "holds " + std::to_string(count) + " MacPaint documents; give it as a file, with -d DIR");
          return false;
        }
        status = pntg_container_decode(run.host, container.get(), 0, flags, &image->rows[0][0], nullptr, nullptr, &id);
      }
    }
    // The document is read; its pages go back to the heap for the encoder
    // (as the Buffers go out of scope).
  }
  std::string why(id.reason, strnlen(id.reason, sizeof id.reason));
  if (status == PNTG_E_CONTAINER && job.container == nullptr && job.input != "-") {
    // A disk image or archive: its documents are converted once the single
    // documents are.
    result->container = true;
    return true;
  }
  if (status == PNTG_E_SIDECAR) {
    // The metadata of another file: nothing to convert, and nothing wrong.
    run.console->Say("pntg-convert: " + job.display + ": skipped: " + (why.empty() ? pntg_strerror(status) : why));
    return true;
  }
  if (status != PNTG_OK) {
    // The words every host gives: "not a MacPaint document: it is a PNG
    // image"; the filter's own failures say for themselves what failed.
    char line[512];
    pntg_message(status, &id, line, sizeof line);
    if ((status == PNTG_E_FILTER || status == PNTG_E_MEMORY) && !why.empty())
      Fail(run, job, why);
    else
      Fail(run, job, line[0] != '\0' ? line : pntg_strerror(status));
    return false;
  }
  if (id.realigned_rows > 0) {
    run.console->Say("pntg-convert: " + job.display + ": packets run across row ends in " +
                     std::to_string(id.realigned_rows) + " rows; re-cut at the row ends");
  }
  if ((id.flags & PNTG_ID_FORK_SHORT) != 0 || id.first_uncovered_row != 0) {
    // One line either way: a header that overstates its fork says how much,
    // and from which row the picture is cut off when it is.
    std::string what = (id.flags & PNTG_ID_FORK_SHORT) != 0 && !why.empty()
                           ? why
                           : "the data end early: row " + std::to_string(id.first_uncovered_row) + " of " +
                                 std::to_string(PNTG_HEIGHT) + " is the first the file does not cover";
    if (id.first_uncovered_row == 0) {
      run.console->Say("pntg-convert: " + job.display + ": warning: " + what);
    } else if (o.strict) {
      Fail(run, job, what + "; not converted (--strict)");
      return false;
    } else {
      run.console->Say("pntg-convert: " + job.display + ": warning: " + what + " (filled with black)");
    }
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
      if (!error.empty()) Fail(run, job, error);  // empty: a signal is ending the program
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
    for (size_t i = next++; i < jobs.size() && !Stopping(); i = next++) {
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

// ------------------------------------------------- volumes and archives

Verdict IdentifyInput(const Options &o, const Job &job) {
  static std::map<std::string, Verdict> known;  // planning runs on one thread
  auto found = known.find(job.input);
  if (found != known.end()) return found->second;
  (void)o;
  Buffer data, sidecar;
  std::string reason;
  PntgIdentity id;
  Verdict verdict = Verdict::kUnread;
  if (ReadInput(job, &data, &sidecar, &reason) &&
      pntg_identify(data.bytes, data.size, job.input.c_str(), sidecar.bytes, sidecar.size, &id) == PNTG_OK)
    verdict = id.macpaint != 0 ? Verdict::kMacPaint : Verdict::kOther;
  known[job.input] = verdict;
  return verdict;
}

// Creates dir and the folders above it that are missing, as mkdir -p does.
// false with errno set.
bool MakeDirectories(const std::string &dir, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  std::string parent = DirName(dir);
  if (parent != dir && !MakeDirectories(parent, mode)) return false;
  if (mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

// The longest start of text of at most most bytes that ends at a UTF-8
// character boundary.
std::string CutAtCharacter(const std::string &text, size_t most) {
  if (text.size() <= most) return text;
  size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return text.substr(0, n);
}

// One part of a path inside a container as a file name that stays where it
// is put: a control character (or a NUL) becomes '_', "." and ".." become
// "_" and "__", an empty part is dropped, and a part longer than the file
// system's 255 bytes is cut (at a character boundary) to room bytes.
std::string SafePart(const std::string &part, size_t room) {
  std::string out;
  for (unsigned char c : part) out += (c < 0x20 || c == 0x7f || c == '/') ? '_' : static_cast<char>(c);
  if (out == ".") out = "_";
  if (out == "..") out = "__";
  return CutAtCharacter(out, room);
}

// The extensions of MacPaint documents (and of their single-file wrappings)
// that a document's name in an archive may carry; the output's replaces it.
std::string WithoutDocumentExtension(const std::string &name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  std::string ext = Lowered(name.substr(dot + 1));
  for (const char *known : {"mac", "pntg", "pnt", "macp", "pic", "bin", "hqx", "as"})
    if (ext == known) return name.substr(0, dot);
  return name;
}

// The folder a container's documents go to: beside it, or in -d DIR, named
// after it without its extension ("disk.img" -> "disk"; a name without one
// gets ".d", so that the folder is never the container itself).
std::string ContainerFolder(const Options &o, const std::string &input) {
  std::string base = BaseName(input);
  size_t dot = base.rfind('.');
  std::string stem = dot != std::string::npos && dot != 0 ? base.substr(0, dot) : base + ".d";
  std::string dir = o.directory.empty() ? DirName(input) : o.directory;
  return (dir == "/" ? "" : dir) + "/" + stem;
}

// The output path for the document at path inside a container, under
// folder: every part made safe, the name given the format's extension.
std::string MemberOutput(const std::string &folder, const std::string &path, Format format) {
  const std::string ext = format == Format::kPng ? ".png" : ".pbm";
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty()) parts.push_back(part);
    at = slash + 1;
  }
  if (parts.empty()) parts.push_back("_");
  std::string out = folder;
  for (size_t k = 0; k + 1 < parts.size(); ++k) out += "/" + SafePart(parts[k], NAME_MAX);
  std::string name = WithoutDocumentExtension(parts.back());
  if (name.empty()) name = "_";
  return out + "/" + SafePart(name, NAME_MAX - ext.size()) + ext;
}

// Creates the folders from folder down to the one file lies in, each a real
// folder (never a symbolic link, which could lead outside).  false with a
// one-line reason.
bool MakeMemberFolders(const std::string &folder, const std::string &file, mode_t mode, std::string *why) {
  if (!MakeDirectories(folder, mode)) {
    *why = "cannot create the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  std::string at = folder;
  std::string rest = file.substr(folder.size() + 1);
  for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
    at += "/" + rest.substr(0, slash);
    rest = rest.substr(slash + 1);
    if (mkdir(at.c_str(), mode) != 0 && errno != EEXIST) {
      *why = "cannot create the folder " + at + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *why = "not written: " + at + " is there and is not a folder";
      return false;
    }
  }
  struct stat st;
  if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    *why = "not written: " + file + " is a symbolic link";
    return false;
  }
  return true;
}

struct InputFile {
  dev_t dev;
  ino_t ino;
};

// Converts every document of the container at job.input: one output each
// under its folder (or job.output itself, for -o and a single document).
// false when any failed.
bool ConvertContainer(const Run &run, const Job &job, const std::vector<InputFile> &inputs,
                      std::map<std::string, std::string> *written, std::vector<Job> *shown,
                      std::vector<JobResult> *shownResults) {
  const Options &o = *run.options;
  auto say = [&](const std::string &line) { SayOnce("pntg-convert: " + job.display + ": " + line); };
  Buffer data;
  char why[256] = "";
  int status = pntg_read_path(job.input.c_str(), &data.bytes, &data.size, nullptr, nullptr, why, sizeof why);
  if (status != PNTG_OK) {
    say(std::string(status == PNTG_E_IO ? "cannot read it: " : "not read: ") +
        (why[0] != '\0' ? why : pntg_strerror(status)));
    return false;
  }
  PntgContainer *opened = nullptr;
  PntgContainerInfo info;
  status = pntg_container_open(data.bytes, data.size, job.input.c_str(), &opened, &info);
  std::unique_ptr<PntgContainer, void (*)(PntgContainer *)> container(opened, pntg_container_free);
  std::string reason(info.reason, strnlen(info.reason, sizeof info.reason));
  std::string notice(info.notice, strnlen(info.notice, sizeof info.notice));
  if (status != PNTG_OK) {
    say(reason.empty() ? pntg_strerror(status) : reason);
    return false;
  }
  if (!notice.empty()) say("warning: " + notice);
  size_t count = pntg_container_count(container.get());
  if (count == 0) {
    say("no MacPaint document in it: " + reason);
    return false;
  }
  if (!o.output.empty() && count > 1) {
    say("holds " + std::to_string(count) + " MacPaint documents; -o names one output: use -d DIR");
    return false;
  }
  std::string folder = ContainerFolder(o, job.input);
  bool ok = true;
  std::vector<Job> jobs;
  for (size_t k = 0; k < count; ++k) {
    char path[PNTG_PATH_MAX];
    PntgIdentity id;
    if (pntg_container_document(container.get(), k, path, sizeof path, nullptr, 0, &id) != PNTG_OK) continue;
    Job doc;
    doc.input = job.input;
    doc.display = job.display + ": " + path;
    doc.format = job.format;
    doc.container = container.get();
    doc.index = k;
    if (!o.output.empty()) {
      doc.output = job.output;
    } else if (!job.output.empty()) {
      doc.output = MemberOutput(folder, path, job.format);
      std::string problem;
      if (!MakeMemberFolders(folder, doc.output, 0777, &problem)) {
        SayOnce("pntg-convert: " + doc.display + ": " + problem);
        ok = false;
        continue;
      }
      // Never over an input, and never two documents onto one file.
      std::string key = OutputKey(doc.output);
      auto earlier = written->emplace(key, doc.display);
      if (!earlier.second) {
        SayOnce("pntg-convert: " + doc.display + ": refused: " + earlier.first->second + " writes " + doc.output +
                " already; nothing written");
        ok = false;
        continue;
      }
      struct stat st;
      bool isInput = false;
      if (stat(doc.output.c_str(), &st) == 0)
        for (const InputFile &in : inputs) isInput = isInput || (in.dev == st.st_dev && in.ino == st.st_ino);
      if (isInput) {
        SayOnce("pntg-convert: " + doc.display + ": refused: the output " + doc.output +
                " is one of the inputs; nothing written");
        ok = false;
        continue;
      }
    }
    jobs.push_back(doc);
  }
  Console console(jobs.size(), jobs.size() >= kProgressMinInputs && isatty(STDERR_FILENO));
  Run here = run;
  here.console = &console;
  std::vector<JobResult> results(jobs.size());
  unsigned workers = 1;
  if (jobs.size() > 1)
    workers = std::min<unsigned>(o.jobs != 0 ? o.jobs : Processors(), static_cast<unsigned>(jobs.size()));
  RunJobs(here, jobs, &results, workers);
  console.End();
  for (size_t k = 0; k < jobs.size(); ++k) {
    ok = ok && results[k].ok;
    if (results[k].image) {
      shown->push_back(jobs[k]);
      shownResults->push_back(std::move(results[k]));
    }
  }
  return ok;
}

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
    bool written = true;
    bool all = Identify(options, &written);
    if (!written) {
      SayOnce(std::string("pntg-convert: cannot write standard output: ") + std::strerror(errno));
      return kExitFailed;
    }
    return all ? kExitOk : kExitFailed;
  }
  if (options.json && !options.info) UsageError("--json goes with --identify or --info");
  if (options.info && options.inputs.empty() && !options.output.empty()) UsageError("-o needs an input");
  TakeThumbnailForm(&options);
  std::vector<Job> jobs;
  if (!options.inputs.empty() || !options.info) jobs = PlanJobs(options);
  if (!NoInputOverwritten(options, jobs)) return kExitFailed;

  // The filter is loaded once; when it cannot be, that is said once.
  std::string loadError;
  PntgHost *host = LoadFilter(options.filter, &loadError);
  if (host == nullptr) {
    SayOnce("pntg-convert: " + loadError);
    return kExitFailed;
  }
  if (options.info && !PrintInfo(host, options.json)) {
    SayOnce(std::string("pntg-convert: cannot write standard output: ") + std::strerror(errno));
    pntg_host_free(host);
    return kExitFailed;
  }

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
    StopOnSignals();
  }
  // -d names a folder that is made when it is not there, as mkdir -p makes it.
  if (!options.directory.empty() && !jobs.empty() && !MakeDirectories(options.directory, 0777)) {
    SayOnce("pntg-convert: cannot create the folder " + options.directory + ": " + std::strerror(errno));
    pntg_host_free(host);
    return kExitFailed;
  }

  Console console(jobs.size(), jobs.size() >= kProgressMinInputs && isatty(STDERR_FILENO));
  run.console = &console;
  std::vector<JobResult> results(jobs.size());
  unsigned workers = 1;
  if (jobs.size() > 1)
    workers = std::min<unsigned>(options.jobs != 0 ? options.jobs : Processors(), static_cast<unsigned>(jobs.size()));
  RunJobs(run, jobs, &results, workers);
  console.End();

  // Then the volumes and archives, one after another, each one's documents
  // over the workers; never onto an input or onto a file another wrote.
  std::vector<InputFile> inputs;
  std::map<std::string, std::string> written;  // output key -> who writes it
  for (const Job &job : jobs) {
    struct stat st;
    if (job.input != "-" && stat(job.input.c_str(), &st) == 0) inputs.push_back({st.st_dev, st.st_ino});
  }
  for (size_t i = 0; i < jobs.size(); ++i)
    if (results[i].ok && !results[i].container && !jobs[i].output.empty() && jobs[i].output != "-")
      written.emplace(OutputKey(jobs[i].output), jobs[i].display);
  std::vector<Job> shown;
  std::vector<JobResult> shownResults;
  for (size_t i = 0; i < jobs.size() && !Stopping(); ++i) {
    if (results[i].ok && results[i].container) {
      shown.push_back(jobs[i]);  // its place among the previews
      shownResults.emplace_back();
      results[i].ok = ConvertContainer(run, jobs[i], inputs, &written, &shown, &shownResults);
    } else {
      shown.push_back(jobs[i]);
      shownResults.push_back(std::move(results[i]));
    }
  }

  int status = kExitOk;
  for (const JobResult &result : results) status = result.ok ? status : kExitFailed;
  int columns = 0, lines = 0;
  if (options.preview) TerminalSize(&columns, &lines);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (!shownResults[i].image) continue;
    std::string drawing = Escaped(shown[i].display) + "\n" + DrawPreview(*shownResults[i].image, columns, lines - 2);
    if (!WriteAll(STDOUT_FILENO, drawing.data(), drawing.size())) {
      SayOnce(std::string("pntg-convert: cannot write standard output: ") + std::strerror(errno));
      status = kExitFailed;
      break;
    }
  }
  pntg_host_free(host);
  return status;
}
