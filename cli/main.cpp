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
#include <getopt.h>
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

// The options, each with what it stands for in the loop below: a short
// option its letter, a long-only one a value past every letter.
enum LongOnly : int { kStrict = 0x100, kForce, kNoRealign, kPreview, kIdentify, kJson, kInfo, kFilter };

// A leading '-' hands over every input in its place among the options (so
// that their order is kept whatever POSIXLY_CORRECT says); ':' makes a
// missing value a case of its own, and the messages ours.
const char kShortOptions[] = "-:ho:d:f:s:j:V";
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"output", required_argument, nullptr, 'o'},
    {"directory", required_argument, nullptr, 'd'},
    {"format", required_argument, nullptr, 'f'},
    {"size", required_argument, nullptr, 's'},
    {"jobs", required_argument, nullptr, 'j'},
    {"strict", no_argument, nullptr, kStrict},
    {"force", no_argument, nullptr, kForce},
    {"no-realign", no_argument, nullptr, kNoRealign},
    {"preview", no_argument, nullptr, kPreview},
    {"identify", no_argument, nullptr, kIdentify},
    {"json", no_argument, nullptr, kJson},
    {"info", no_argument, nullptr, kInfo},
    {"filter", required_argument, nullptr, kFilter},
    {nullptr, 0, nullptr, 0},
};

// Whether optopt, as getopt_long left it on refusing a word, names an option
// we have: then the word was that option's long form with a value it does
// not take.  Otherwise a long word is unknown (optopt 0) and a short one is
// the letter in optopt.
bool KnownOption(int opt) { return opt >= kStrict || (opt > 0 && std::strchr("hVodfsj", opt) != nullptr); }

// What is wrong with a long option getopt_long knows nothing of: an
// abbreviation of more than one (--i: --identify or --info), or none.
std::string UnknownLong(const std::string &word) {
  const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  std::string matches;
  size_t count = 0;
  for (const struct option *o = kLongOptions; o->name != nullptr && !name.empty(); ++o) {
    if (std::strncmp(o->name, name.c_str(), name.size()) != 0) continue;
    matches += (count++ == 0 ? "--" : " or --") + std::string(o->name);
  }
  if (count > 1) return "'--" + name + "' is short for more than one option: " + matches;
  return "unknown option '" + word + "'";
}

Options ParseOptions(int argc, char **argv) {
  Options o;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 1:  // an input
        o.inputs.push_back(optarg);
        break;
      case 'h': std::fputs(kUsage, stdout); std::exit(kExitOk);
      case 'V': std::printf("pntg-convert %s\n", PNTG_VERSION); std::exit(kExitOk);
      case 'o':
        if (!o.output.empty()) UsageError("-o given twice");
        o.output = optarg;
        if (o.output.empty()) UsageError("-o needs a file name");
        break;
      case 'd':
        if (!o.directory.empty()) UsageError("-d given twice");
        o.directory = optarg;
        if (o.directory.empty()) UsageError("-d needs a directory");
        break;
      case 'f':
        if (!ParseFormat(optarg, &o.format)) UsageError("--format is png or pbm");
        o.formatGiven = true;
        break;
      case 's': o.size = static_cast<int>(ParseCount("--size", optarg, 65535)); break;
      case 'j': o.jobs = static_cast<unsigned>(ParseCount("--jobs", optarg, 1024)); break;
      case kStrict: o.strict = true; break;
      case kForce: o.force = true; break;
      case kNoRealign: o.noRealign = true; break;
      case kPreview: o.preview = true; break;
      case kIdentify: o.identify = true; break;
      case kJson: o.json = true; break;
      case kInfo: o.info = true; break;
      case kFilter:
        o.filter = optarg;
        if (o.filter.empty()) UsageError("--filter needs a path");
        break;
      case ':': {  // a value missing at the end: the option is the last word taken
        const std::string word = argv[optind - 1];
        UsageError((word.compare(0, 2, "--") == 0 ? word : std::string("-") + char(optopt)) + " needs a value");
      }
      default:  // '?'
        if (KnownOption(optopt)) {
          // Long options always move optind past their word.
          const std::string word = argv[optind - 1];
          UsageError(word.substr(0, word.find('=')) + " takes no value");
        }
        if (optopt != 0) UsageError(std::string("unknown option '-") + char(optopt) + "'");
        UsageError(UnknownLong(argv[optind - 1]));
    }
  }
  // After "--", every word left is an input.
  for (int i = optind; i < argc; ++i) o.inputs.push_back(argv[i]);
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
