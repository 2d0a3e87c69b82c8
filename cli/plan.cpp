/*
 * plan.cpp - which input goes where: output names, the checks that no input
 * is overwritten and that no two MacPaint documents write one file (inputs
 * identified only where a collision hangs on them).
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli.h"

namespace pntg_cli {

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
      if (o.force || IdentifyInput(jobs[k]) == Verdict::kMacPaint) ++writers;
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
      if (!o.force && in.job->input != "-" && IdentifyInput(*in.job) != Verdict::kMacPaint &&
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

Verdict IdentifyInput(const Job &job) {
  static std::map<std::string, Verdict> known;  // planning runs on one thread
  auto found = known.find(job.input);
  if (found != known.end()) return found->second;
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

}  // namespace pntg_cli
