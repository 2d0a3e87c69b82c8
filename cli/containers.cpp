/*
 * containers.cpp - the documents of a disk image or an archive, each to
 * FOLDER/PATH/NAME.png under a folder named after the container, every part
 * of the path made safe so that nothing lands outside it.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "extensions.h"
#include "pntg_host.h"

namespace pntg_cli {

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

namespace {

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

// The extensions of MacPaint documents (extensions.h) and of their
// single-file wrappings that a document's name in an archive may carry; the
// output's replaces it.
std::string WithoutDocumentExtension(const std::string &name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  std::string ext = Lowered(name.substr(dot + 1));
  for (const char *known : {PNTG_EXTENSIONS_OWN, PNTG_EXTENSIONS_SHARED, PNTG_EXTENSIONS_EVIDENCE, "bin", "hqx", "as"})
    if (ext == known) return name.substr(0, dot);
  return name;
}

// The folder a container's documents go to: beside it, or in -d DIR, named
// after it without its extension ("disk.img" -> "disk"; a wrapping's or a
// compression's comes off with the one before it: "disk.img.bin",
// "pictures.tar.gz" -> "disk", "pictures"; a name without one gets ".d", so
// that the folder is never the container itself).
std::string ContainerFolder(const Options &o, const std::string &input) {
  std::string base = BaseName(input);
  size_t dot = base.rfind('.');
  std::string stem = dot != std::string::npos && dot != 0 ? base.substr(0, dot) : base + ".d";
  if (dot != std::string::npos && dot != 0) {
    std::string outer = Lowered(base.substr(dot + 1));
    size_t inner = stem.rfind('.');
    bool wrapping = false;
    for (const char *known : {"bin", "hqx", "as", "gz", "bz2", "xz", "zst", "lz", "lz4", "z"})
      wrapping = wrapping || outer == known;
    if (wrapping && inner != std::string::npos && inner != 0) {
      std::string ext = Lowered(stem.substr(inner + 1));
      for (const char *known : {"img", "image", "dsk", "dc42", "diskcopy", "hfs", "mfs", "tar", "zip", "cpio"})
        if (ext == known) {
          stem.resize(inner);
          break;
        }
    }
  }
  std::string dir = o.directory.empty() ? DirName(input) : o.directory;
  return (dir == "/" ? "" : dir) + "/" + stem;
}

// The output path for the document at path inside a container, under
// folder: every part made safe, the name given the format's extension.
// Another take on it when two documents of one container would write one
// file (a.mac and a.pntg, or names that differ only in what cannot be kept,
// such as control characters): take 1 keeps the name's own extension
// ("a.pntg.png"), take n from 2 on adds " (n)" ("a (2).png").
std::string MemberOutput(const std::string &folder, const std::string &path, Format format, unsigned take = 0) {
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
  std::string name = take == 1 ? parts.back() : WithoutDocumentExtension(parts.back());
  if (name.empty()) name = "_";
  const std::string suffix = take >= 2 ? " (" + std::to_string(take) + ")" : "";
  return out + "/" + SafePart(name, NAME_MAX - ext.size() - suffix.size()) + suffix + ext;
}

// The most takes one name is given: one for each document of a container.
constexpr unsigned kMaxTakes = PNTG_MAX_MEMBERS + 1;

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

}  // namespace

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
  std::set<std::string> ours;                // the output keys of this container's documents
  std::map<std::string, unsigned> nextTake;  // by the output key first meant, the take to try next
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
      // Never over an input, and never two documents onto one file.  Two
      // of this container's own that would meet take another name, said in
      // one line; a file an earlier input writes is left to that one.
      std::string key = OutputKey(doc.output);
      auto earlier = written->emplace(key, doc.display);
      const std::string holder = earlier.second ? std::string() : earlier.first->second;
      if (!earlier.second && ours.count(key) != 0) {
        const std::string first = doc.output;
        // Each name goes on from the take the last document of that name
        // got, so that many of one name cost one try each.
        unsigned &take = nextTake.emplace(key, 1).first->second;
        for (; take <= kMaxTakes && !earlier.second; ++take) {
          doc.output = MemberOutput(folder, path, job.format, take);
          key = OutputKey(doc.output);
          earlier = written->emplace(key, doc.display);
        }
        if (earlier.second)
          SayOnce("pntg-convert: " + doc.display + ": written as " + doc.output + ", since " + holder + " writes " +
                  first);
        else
          doc.output = first;
      }
      if (!earlier.second) {
        SayOnce("pntg-convert: " + doc.display + ": refused: " + holder + " writes " + doc.output +
                " already; nothing written");
        ok = false;
        continue;
      }
      ours.insert(key);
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
    // Keyed again now that the file is there (a new file, put in place by
    // a rename): a later container's output is keyed by the file it finds,
    // as the single documents' outputs are.
    if (results[k].ok && !jobs[k].output.empty() && jobs[k].output != "-")
      written->emplace(OutputKey(jobs[k].output), jobs[k].display);
    ok = ok && results[k].ok;
    if (results[k].image) {
      shown->push_back(jobs[k]);
      shownResults->push_back(std::move(results[k]));
    }
  }
  return ok;
}

}  // namespace pntg_cli
