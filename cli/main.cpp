/*
 * main.cpp - pntg-convert: turns MacPaint documents into PNG or PBM through
 * the MacPaint filter, loaded as a plugin.
 *
 * Layout: usage text; options and their parsing; planning the jobs (which
 * input goes where); messages and the progress line; one job; the worker
 * pool; --info; main last.
 *
 * Exit status: 0 when every document converted, 1 when any failed (the others
 * are still converted), 2 for a usage error.
 */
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
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filter.h"
#include "host_file.h"
#include "image_out.h"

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
    "usage: pntg-convert [options] IN.mac...\n"
    "\n"
    "Converts MacPaint documents (with or without a MacBinary header) to PNG or\n"
    "PBM through the MacPaint filter libvs_pntg.\n"
    "\n"
    "  IN.mac           writes IN.png beside it; '-' reads standard input\n"
    "  -o, --output OUT write OUT (one input only); the format from its\n"
    "                   extension, .png or .pbm; '-' writes PBM to standard output\n"
    "  -d, --directory DIR\n"
    "                   write each IN's output into DIR\n"
    "  -f, --format png|pbm\n"
    "                   the format of outputs named after their input (png)\n"
    "  -j, --jobs N     convert N documents at once (default: the processors)\n"
    "      --strict     fail a document whose data end before its last row\n"
    "      --preview    draw each picture in the terminal (black as filled\n"
    "                   blocks); writes files only with -o or -d\n"
    "      --filter PATH\n"
    "                   load this build of the filter instead of the installed one\n"
    "      --info       print what the filter says about itself\n"
    "  -h, --help       print this help\n"
    "  -V, --version    print the version\n"
    "\n"
    "Outputs are written whole or not at all.  A document whose data end early\n"
    "is converted (the filter fills the missing rows with black) with a warning\n"
    "that names the first row the data do not cover.\n"
    "Exit status: 0 all converted, 1 any failed, 2 usage error.\n";

enum class Format { kPng, kPbm };

struct Options {
  std::vector<std::string> inputs;
  std::string output;     // -o; empty: named after the input
  std::string directory;  // -d; empty: beside the input
  Format format = Format::kPng;
  bool formatGiven = false;
  unsigned jobs = 0;  // 0: the processors
  bool strict = false;
  bool preview = false;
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

[[noreturn]] void UsageError(const std::string &message) {
  std::fprintf(stderr, "pntg-convert: %s\nTry 'pntg-convert --help'.\n", message.c_str());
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

unsigned ParseJobs(const std::string &word) {
  char *end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(word.c_str(), &end, 10);
  if (word.empty() || word[0] == '-' || *end != '\0' || errno != 0 || n == 0 || n > 1024)
    UsageError("--jobs takes a number from 1 to 1024, not '" + word + "'");
  return static_cast<unsigned>(n);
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
      o.directory = takeValue();
      if (o.directory.empty()) UsageError("-d needs a directory");
    } else if (name == "-f" || name == "--format") {
      if (!ParseFormat(takeValue(), &o.format)) UsageError("--format is png or pbm");
      o.formatGiven = true;
    } else if (name == "-j" || name == "--jobs") {
      o.jobs = ParseJobs(takeValue());
    } else if (name == "--strict") {
      noValue();
      o.strict = true;
    } else if (name == "--preview") {
      noValue();
      o.preview = true;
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

// ---------------------------------------------------------------- planning

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::vector<Job> PlanJobs(const Options &o) {
  if (o.inputs.empty()) UsageError("no input given");
  size_t stdinCount = 0;
  for (const std::string &in : o.inputs) stdinCount += in == "-";
  if (stdinCount > 1) UsageError("standard input ('-') given more than once");
  if (!o.output.empty() && o.inputs.size() > 1) UsageError("-o names one output; use -d DIR for several inputs");
  if (!o.output.empty() && !o.directory.empty()) UsageError("-o and -d do not go together");
  if (o.preview && o.output == "-") UsageError("--preview and -o - would both write to standard output");

  bool writeFiles = !o.preview || !o.output.empty() || !o.directory.empty();
  std::vector<Job> jobs;
  std::set<std::string> outputs;
  for (const std::string &in : o.inputs) {
    Job job;
    job.input = in;
    job.display = in == "-" ? kStdinName : in;
    job.format = o.format;
    if (!o.output.empty()) {
      job.output = o.output;
      std::string ext = o.output.size() > 4 ? o.output.substr(o.output.size() - 4) : "";
      for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (o.output == "-")
        job.format = Format::kPbm;
      else if (ext == ".png")
        job.format = Format::kPng;
      else if (ext == ".pbm")
        job.format = Format::kPbm;
      else if (!o.formatGiven)
        UsageError("cannot tell the format of '" + o.output + "': name it .png or .pbm");
    } else if (writeFiles) {
      if (in == "-") UsageError("reading standard input needs -o OUT");
      std::string named = OutputNameFor(in, o.format);
      job.output = o.directory.empty() ? named : o.directory + "/" + BaseName(named);
      if (!outputs.insert(job.output).second) UsageError("two inputs would both write " + job.output);
    }
    jobs.push_back(job);
  }
  return jobs;
}

// ------------------------------------------------------ messages, progress

// Messages come from several workers; each goes out as one line, whole.
class Console {
 public:
  Console(size_t total, bool progress) : total_(total), progress_(progress) {}

  void Say(const std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string text = (drawn_ ? "\r\033[K" : "") + line + "\n";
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

// ----------------------------------------------------------------- one job

struct Run {
  const Options *options;
  const Filter *filter;     // null when it did not load
  std::string filterError;  // why not
  mode_t fileMode;          // 0666 less the umask
  Console *console;
};

void Fail(const Run &run, const Job &job, const std::string &reason) {
  run.console->Say("pntg-convert: " + job.display + ": " + reason);
}

bool ConvertOne(const Run &run, const Job &job, JobResult *result) {
  if (run.filter == nullptr) {
    Fail(run, job, run.filterError);
    return false;
  }
  HostFile *file = job.input == "-" ? HostFileFromDescriptor(STDIN_FILENO) : HostFileOpen(job.input.c_str());
  if (file == nullptr) {
    Fail(run, job, std::string("cannot read it: ") + std::strerror(errno));
    return false;
  }
  auto image = std::make_unique<DocumentImage>();
  ReadOutcome read = FilterReadDocument(*run.filter, file, image.get());
  file->rec.CloseRtn(&file->rec);
  if (!read.ok) {
    Fail(run, job, read.error);
    return false;
  }
  if (read.firstUncoveredRow != 0) {
    std::string what = "the data end early: row " + std::to_string(read.firstUncoveredRow) + " of " +
                       std::to_string(VW_ROWS) + " is the first the file does not cover";
    if (run.options->strict) {
      Fail(run, job, what + "; not converted (--strict)");
      return false;
    }
    run.console->Say("pntg-convert: " + job.display + ": warning: " + what + " (filled with black)");
  }

  if (!job.output.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (job.format == Format::kPbm) {
      bytes = EncodePbm(*image);
    } else if (!EncodePng(*image, &bytes, &error)) {
      Fail(run, job, error);
      return false;
    }
    if (job.output == "-") {
      if (!WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
        Fail(run, job, std::string("cannot write standard output: ") + std::strerror(errno));
        return false;
      }
    } else if (!WriteFileWhole(job.output, bytes, run.fileMode, &error)) {
      Fail(run, job, error);
      return false;
    }
  }
  if (run.options->preview) result->image = std::move(image);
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

// ------------------------------------------------------------------ --info

void PrintInfo(const Filter &filter) {
  const VwRtns &t = filter.rtns;
  auto item16 = [&](uint32_t item) -> std::string {
    uint16_t v = 0;
    return t.VwGetInfo(&v, item, 0) == 1 ? std::to_string(v) : std::string("unknown");
  };
  auto itemText = [&](uint32_t item) -> std::string {
    char text[64] = {};
    if (t.VwGetInfo(text, item, 0) != 1) return "unknown";
    return std::string(text, strnlen(text, sizeof text - 1));
  };
  std::printf("filter:               %s\n", filter.path.c_str());
  std::printf("item 1:               %s\n", item16(1).c_str());
  std::printf("private area (2):     %s bytes\n", item16(2).c_str());
  for (uint32_t item = 3; item <= 6; ++item) std::printf("item %u:               %s\n", item, item16(item).c_str());
  // Item 7: one 16-bit id per identity record, no count; the place is
  // zeroed so that the list ends at the first 0.
  uint16_t ids[32] = {};
  std::string idText = "unknown";
  if (t.VwGetInfo(ids, VW_INFO_FILE_IDS, 0) == 1) {
    idText.clear();
    for (size_t k = 0; k < 32 && ids[k] != 0; ++k)
      idText += (k ? ", " : "") + std::to_string(static_cast<int16_t>(ids[k]));
  }
  std::printf("file id (7):          %s%s\n", idText.c_str(),
              filter.name.empty() ? "" : (" \"" + filter.name + "\"").c_str());
  std::printf("build date (8):       %s\n", itemText(VW_INFO_BUILD_DATE).c_str());
  std::printf("build time (9):       %s\n", itemText(VW_INFO_BUILD_TIME).c_str());
  std::printf("item 10:              %s\n", item16(10).c_str());
  std::printf("item 11:              %s\n", item16(11).c_str());
  uint8_t order[4] = {};
  std::string orderText = "unknown";
  if (t.VwGetInfo(order, VW_INFO_BYTE_ORDER, 0) == 1) {
    const uint8_t big[4] = {0x12, 0x34, 0x56, 0x78}, little[4] = {0x78, 0x56, 0x34, 0x12};
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%02x %02x %02x %02x", order[0], order[1], order[2], order[3]);
    orderText = std::memcmp(order, big, 4) == 0      ? "big-endian"
                : std::memcmp(order, little, 4) == 0 ? "little-endian"
                                                     : "unrecognised";
    orderText += std::string(" (0x12345678 stored as ") + bytes + ")";
  }
  std::printf("byte order (12):      %s\n", orderText.c_str());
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
  if (options.info && options.inputs.empty() && !options.output.empty()) UsageError("-o needs an input");
  std::vector<Job> jobs;
  if (!options.inputs.empty() || !options.info) jobs = PlanJobs(options);

  Filter filter{};
  Run run{};
  run.options = &options;
  mode_t mask = umask(0);
  umask(mask);
  run.fileMode = 0666 & ~mask;
  if (FilterLoad(options.filter, &filter, &run.filterError)) run.filter = &filter;

  int status = kExitOk;
  if (options.info) {
    if (run.filter == nullptr) {
      std::fprintf(stderr, "pntg-convert: %s\n", run.filterError.c_str());
      return kExitFailed;
    }
    PrintInfo(filter);
  }

  Console console(jobs.size(), isatty(STDERR_FILENO) && jobs.size() >= kProgressMinInputs);
  run.console = &console;
  std::vector<JobResult> results(jobs.size());
  unsigned workers = options.jobs != 0 ? options.jobs : Processors();
  if (workers > jobs.size()) workers = static_cast<unsigned>(jobs.size());
  RunJobs(run, jobs, &results, workers);
  console.End();

  int columns, lines;
  TerminalSize(&columns, &lines);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!results[i].ok) {
      status = kExitFailed;
      continue;
    }
    if (results[i].image) {
      std::string drawing = jobs[i].display + "\n" + DrawPreview(*results[i].image, columns, lines - 2);
      WriteAll(STDOUT_FILENO, drawing.data(), drawing.size());
    }
  }
  FilterUnload(&filter);
  return status;
}
