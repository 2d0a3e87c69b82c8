/*
 * cli.h - what the parts of pntg-convert share: its options, the jobs it
 * plans, the console its messages go to, and the routines of each part
 * (planning in plan.cpp, converting in convert.cpp, volumes and archives in
 * containers.cpp, --identify and --info in report.cpp, the options and main
 * in main.cpp).
 */
#ifndef PNTG_CLI_CLI_H
#define PNTG_CLI_CLI_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image_out.h"
#include "out_file.h"
#include "pntg_host.h"

#ifndef PNTG_VERSION
#define PNTG_VERSION "unknown"
#endif

namespace pntg_cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kProgressMinInputs = 4;  // fewer finish before a line is worth drawing
constexpr const char *kStdinName = "standard input";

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
Verdict IdentifyInput(const Job &job);

// ------------------------------------------------------------- messages

// A name or message as one line: control characters (a newline in a file
// name, an escape sequence) are shown as \n, \t, \r or \xHH.
std::string Escaped(const std::string &text);

// A usage error: the message and a pointer to --help, then exit status 2.
[[noreturn]] void UsageError(const std::string &message);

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

// One line on standard error, whole.
void SayOnce(const std::string &line);

// ------------------------------------------------------------- planning

std::string BaseName(const std::string &path);
std::string DirName(const std::string &path);
std::string Lowered(std::string text);
std::string OutputKey(const std::string &path);
void TakeThumbnailForm(Options *o);
std::vector<Job> PlanJobs(const Options &o);
bool NoInputOverwritten(const Options &o, const std::vector<Job> &jobs);

// ----------------------------------------------------------- converting

struct Run {
  const Options *options;
  const PntgHost *host;
  mode_t fileMode;  // 0666 less the umask
  Console *console;
};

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

PntgHost *LoadFilter(const std::string &path, std::string *error);
bool ReadInput(const Job &job, Buffer *data, Buffer *sidecar, std::string *reason);
unsigned Processors();
void RunJobs(const Run &run, const std::vector<Job> &jobs, std::vector<JobResult> *results, unsigned workers);

// ------------------------------------------------- volumes and archives

struct InputFile {
  dev_t dev;
  ino_t ino;
};

bool MakeDirectories(const std::string &dir, mode_t mode);
bool ConvertContainer(const Run &run, const Job &job, const std::vector<InputFile> &inputs,
                      std::map<std::string, std::string> *written, std::vector<Job> *shown,
                      std::vector<JobResult> *shownResults);

// ------------------------------------------------- --identify and --info

bool Identify(const Options &o, bool *written);
bool PrintInfo(const PntgHost *host, bool json);
void TerminalSize(int *columns, int *lines);

}  // namespace pntg_cli

#endif  // PNTG_CLI_CLI_H
