// abi_slots - loads the built plugin as a host does and checks the routine
// table that its VwGetRtns fills: slot k, the pointer-sized word at
// k * sizeof(void *), is the routine exported under that slot's name; slots
// 15 and 16 are null; slot 18 is written only for a count of 19 or more.
//
//   abi_slots <absolute path of libvs_pntg.so>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vs_pntg.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string &what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// Slot names in slot order; null for the two slots that hold null.
const char *const kSlotNames[VW_RTN_SLOTS] = {
    "VwStreamOpen",  "VwStreamSection", "VwStreamRead", "VwStreamTell",       "VwStreamSeek", "VwGetInfo", "VwGetData",
    "VwSetData",     "VwLocalUp",       "VwLocalDown",  "VwAllocProc",        "VwFreeProc",   "VwSetUser", "VwSetSoRtn",
    "VwStreamClose", nullptr,           nullptr,        "VwStreamReadRecord", "VwDoSpecial",
};

void *SlotWord(const unsigned char *table, size_t k) {
  void *word;
  std::memcpy(&word, table + k * sizeof(void *), sizeof word);
  return word;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <plugin>\n", argv[0]);
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
    return 1;
  }
  void *entry = dlsym(lib, "VwGetRtns");
  if (entry == nullptr) {
    std::fprintf(stderr, "VwGetRtns is not exported\n");
    return 1;
  }
  const auto get_rtns = reinterpret_cast<VwGetRtnsFn>(entry);

  // One more word than the table, to see that nothing is written past it.
  constexpr size_t kWords = VW_RTN_SLOTS + 1;
  for (uint32_t n : {18u, 19u, 0x10012u, 65535u}) {
    const bool slot18 = static_cast<uint16_t>(n) >= 19;
    alignas(void *) unsigned char table[kWords * sizeof(void *)];
    std::memset(table, 0xA5, sizeof table);
    void *canary;
    std::memset(&canary, 0xA5, sizeof canary);
    get_rtns(reinterpret_cast<VwRtns *>(table), n);
    const std::string tag = "n=" + std::to_string(n) + ": ";
    for (size_t k = 0; k < VW_RTN_SLOTS; ++k) {
      void *expected = nullptr;
      if (k == 18 && !slot18) {
        expected = canary;
      } else if (kSlotNames[k] != nullptr) {
        expected = dlsym(lib, kSlotNames[k]);
        Check(expected != nullptr, tag + kSlotNames[k] + " is not exported");
      }
      Check(SlotWord(table, k) == expected,
            tag + "slot " + std::to_string(k) + " is not " + (kSlotNames[k] ? kSlotNames[k] : "null"));
    }
    Check(SlotWord(table, VW_RTN_SLOTS) == canary, tag + "a word past the table was written");
  }

  // The routines of the table answer through the loaded library: item 7 is
  // the file id and item 12 the byte-order pattern, both in the machine's
  // own order.
  VwRtns rtns;
  get_rtns(&rtns, VW_RTN_SLOTS);
  uint16_t id = 0;
  Check(rtns.VwGetInfo(&id, VW_INFO_FILE_IDS, 0) == 1 && id == VW_PNTG_FILE_ID, "item 7 is not 1518");
  uint32_t pattern = 0;
  Check(rtns.VwGetInfo(&pattern, VW_INFO_BYTE_ORDER, 0) == 1 && pattern == 0x12345678u, "item 12 is not 0x12345678");

  dlclose(lib);
  if (failures != 0) {
    std::fprintf(stderr, "abi_slots: %d failed\n", failures);
    return 1;
  }
  std::printf("abi_slots: every slot holds the routine of its name\n");
  return 0;
}
