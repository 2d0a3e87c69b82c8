// replay_main.cpp - runs saved fuzz inputs through the fuzz target without
// libFuzzer, so that the seed corpus and every input that once crashed are
// ordinary tests in every build.
//
//   pntg_fuzz_replay FILE_OR_DIRECTORY...
//
// Each file is one input; a directory stands for the files in it (not below
// it), in name order.  A broken rule aborts the program; it fails as well when
// the arguments name no input at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

static bool RunFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), data.size());
  // Pass a copy of exactly the input's size, as libFuzzer does, so that a read
  // past its end is caught by the sanitizers.
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return true;
}

int main(int argc, char **argv) {
  size_t inputs = 0;
  bool ok = true;
  for (int k = 1; k < argc; ++k) {
    const fs::path arg(argv[k]);
    std::vector<fs::path> files;
    if (fs::is_directory(arg)) {
      for (const auto &entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const fs::path &file : files) {
      ok = RunFile(file) && ok;
      ++inputs;
    }
  }
  std::printf("%zu inputs replayed\n", inputs);
  if (inputs == 0) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  return ok ? 0 : 1;
}
