// A libFuzzer target for one reader entry, named by VELMAROD_FUZZ_ENTRY: a
// reading that finds fault with what it read stops the fuzzer, which keeps
// the input (as it does for a crash, a hang or too much memory).
#include <cstdio>
#include <cstdlib>

#include "fuzz/ReaderEntries.h"

// With VELMAROD_FUZZ_SEEDS set to a folder, the target writes its seeds
// there (for the entries whose inputs the program writes itself) and ends.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (const char* folder = std::getenv("VELMAROD_FUZZ_SEEDS")) {
    std::exit(velmarod::fuzz::WriteEntrySeeds(VELMAROD_FUZZ_ENTRY, folder) ? 0 : 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velmarod::fuzz::ReaderEntry* entry = velmarod::fuzz::FindReaderEntry(VELMAROD_FUZZ_ENTRY);
  if (entry == nullptr) std::abort();
  const std::string fault = entry->read(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", entry->name, fault.c_str());
    std::abort();
  }
  return 0;
}
