#pragma once
// How much physical memory the machine has, as far as the program's own
// defaults care: enough to process in parallel, or not.
#include <cstdint>

namespace velmarod {

// True when the machine has at least 1 GiB of physical memory, enough to
// process in parallel.
int HasEnoughMemory();
int HasEnoughMemoryFor(uint64_t totalPhysicalBytes);

}  // namespace velmarod
