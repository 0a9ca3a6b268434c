/*
 * Decides whether the machine's physical memory, taken as page count times page size, reaches the
 * threshold for parallel processing.
 */
#include "core/MachineMemory.h"

#include <unistd.h>

namespace velmarod {

int HasEnoughMemoryFor(uint64_t totalPhysicalBytes) {
  return totalPhysicalBytes >= 0x40000000ull ? 1 : 0;
}

int HasEnoughMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // A failed or zero query counts as too little memory.
  if (pages <= 0 || pageSize <= 0) return 0;
  return HasEnoughMemoryFor(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
}

}  // namespace velmarod
