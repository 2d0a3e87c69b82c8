/*
 * convert.cpp - one document converted: read, decoded through the host
 * core, written whole; the workers that run the jobs; messages; loading the
 * filter.
 */
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "image_out.h"
#include "out_file.h"
#include "pntg_host.h"

namespace pntg_cli {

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

void SayOnce(const std::string &line) {
  std::string text = Escaped(line) + "\n";
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

// ----------------------------------------------------------- the filter

// --filter PATH; else the host core's own places (the filter installed
// beside this program, the build tree, the loader's path: pntg_host_load).
PntgHost *LoadFilter(const std::string &path, std::string *error) {
  PntgHost *host = nullptr;
  char why[512] = "";
  if (pntg_host_load(path.empty() ? nullptr : path.c_str(), &host, why, sizeof why) != PNTG_OK) {
    *error = why[0] != '\0' ? why : "cannot load the filter";
    return nullptr;
  }
  return host;
}

// ----------------------------------------------------------------- one job

void Fail(const Run &run, const Job &job, const std::string &reason) {
  run.console->Say("pntg-convert: " + job.display + ": " + reason);
}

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

}  // namespace pntg_cli
