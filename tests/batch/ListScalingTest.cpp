// A long list costs each entry its own work: the run never copies what the
// whole run has written so far (the final report, the session log) per entry.
#include "support/CountedAllocations.h"

#include <gtest/gtest.h>

#include <string>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class ListScalingTest : public BatchTestBase {};

TEST_F(ListScalingTest, EachMissingFileCostsItsOwnLinesNotTheWholeReportAgain) {
  gSettings.createLogFiles = 0;
  constexpr int kEntries = 1500;
  std::string list;
  for (int i = 0; i < kEntries; ++i) {
    if (i > 0) list += "\r\n";
    list += "missing-" + std::to_string(i) + ".wav";
  }
  SetMainFileList(list);
  const uint64_t before = AllocatedBytes();
  RunBatch(ui->GetMainWindow());
  const uint64_t allocated = AllocatedBytes() - before;
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("missing-0.wav was not processed: the file does not exist"), std::string::npos);
  EXPECT_NE(report.find("missing-1499.wav was not processed: the file does not exist"), std::string::npos);
  // The report ends near 200 KB: two copies of it per entry add up to some
  // 300 MB over the list, while each entry's own names, lines, log and
  // measures (their tables of distinct sample values take a few kilobytes)
  // take some tens of kilobytes.
  EXPECT_LT(allocated, uint64_t{96} << 20) << allocated;
}

}  // namespace
