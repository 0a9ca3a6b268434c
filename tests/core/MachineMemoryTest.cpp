// The memory query behind the default processor-usage setting.
#include "core/MachineMemory.h"

#include <gtest/gtest.h>

using namespace velmarod;

namespace {

TEST(Memory, OneGibibyteIsEnough) {
  EXPECT_EQ(HasEnoughMemoryFor(0x40000000ull), 1);
  EXPECT_EQ(HasEnoughMemoryFor(0x40000000ull - 4096), 0);
  EXPECT_EQ(HasEnoughMemoryFor(0x20000000ull), 0);
}

}  // namespace
