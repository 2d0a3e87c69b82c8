/*
 * main.cpp - pntg-convert: turns MacPaint documents into PNG or PBM, and
 * says what a file is, through the host core (pntg_host.h).
 *
 * Here: the usage text, the options, and main, which plans the jobs
 * (plan.cpp), converts the single documents and then the documents of each
 * disk image or archive (convert.cpp, containers.cpp), or reports
 * (report.cpp).
 *
 * Exit status: 0 when every document converted, 1 when any failed (the others
 * are still converted), 2 for a usage error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "out_file.h"
#include "pntg_host.h"

namespace pntg_cli {
namespace {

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
    "                   extension (disk.img.bin, pics.tar.gz: disk, pics; NAME.d\n"
    "                   without one), PATH the folders inside\n"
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
    "                   disk image or archive: one per document, or its own\n"
    "                   when it holds none); a name byte that is not UTF-8\n"
    "                   is given as \\udcXX (Python's os.fsencode gives the\n"
    "                   bytes back)\n"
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

}  // namespace

[[noreturn]] void UsageError(const std::string &message) {
  std::fprintf(stderr, "pntg-convert: %s\nTry 'pntg-convert --help'.\n", Escaped(message).c_str());
  std::exit(kExitUsage);
}

}  // namespace pntg_cli

using namespace pntg_cli;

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
