// WAV files in the extensible format, as common Linux tools write every WAV
// above 16 bits (tag 0xFFFE, PCM or float sub-format, no "fact" chunk, a LIST
// chunk before the data), keep their sample format and resolution through an
// unattended run that matches the input format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "core/Settings.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The extensible file of a canonical one: the same samples behind a 40-byte
// fmt chunk and a LIST chunk.
std::vector<uint8_t> Extensible(const std::vector<uint8_t>& canonical, uint16_t validBits) {
  const uint16_t subTag = Le16(canonical, 20);
  std::vector<uint8_t> fmt(canonical.begin() + 20, canonical.begin() + 36);
  fmt[0] = 0xFE;
  fmt[1] = 0xFF;
  auto push16 = [](std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  auto push32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    push16(v, static_cast<uint16_t>(x));
    push16(v, static_cast<uint16_t>(x >> 16));
  };
  push16(fmt, 22);
  push16(fmt, validBits);
  push32(fmt, 3);  // front left and right
  push16(fmt, subTag);
  const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  fmt.insert(fmt.end(), tail, tail + 14);

  const std::string listBody = std::string("INFOISFT") + std::string("\x0e\x00\x00\x00", 4) + "Lavf59.27.100" +
                               std::string(1, '\0');
  std::vector<uint8_t> body;
  auto chunk = [&](const char* id, const uint8_t* p, size_t n) {
    body.insert(body.end(), id, id + 4);
    push32(body, static_cast<uint32_t>(n));
    body.insert(body.end(), p, p + n);
    if (n & 1) body.push_back(0);
  };
  chunk("fmt ", fmt.data(), fmt.size());
  chunk("LIST", reinterpret_cast<const uint8_t*>(listBody.data()), listBody.size());
  chunk("data", canonical.data() + 44, canonical.size() - 44);

  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  push32(file, static_cast<uint32_t>(body.size() + 4));
  file.insert(file.end(), {'W', 'A', 'V', 'E'});
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

class ExtensibleWavTest : public BatchTestBase {};

TEST_F(ExtensibleWavTest, KeepsFormatBitsLengthAndSamplesWithMatchInput) {
  struct Case {
    uint16_t tag, bits, validBits;
  };
  const Case cases[] = {{1, 24, 24}, {1, 32, 32}, {3, 32, 32}, {1, 24, 20}};
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
  for (int32_t* op : {&gSettings.minimizeBigClicks, &gSettings.minimizePops, &gSettings.filterFrequencies,
                      &gSettings.minimizeNoise, &gSettings.normalizeFrequency, &gSettings.normalizeVolume,
                      &gSettings.stereoModifiers}) {
    *op = 0;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.bits) + "/" + std::to_string(c.validBits));
    const std::vector<uint8_t> canonical = MakeWav(c.tag, c.bits, 2, 48000, 2.0);
    const std::vector<uint8_t> source = Extensible(canonical, c.validBits);
    const std::string name = "ext" + std::to_string(c.tag) + "_" + std::to_string(c.validBits) + ".wav";
    WriteBytes(dir / name, source);
    ClearFinalReport();
    ClearSessionLog();
    SetMainFileList(name);
    RunBatch(ui->GetMainWindow());

    const std::string dest = name.substr(0, name.size() - 4) + "_NEW.wav";
    ASSERT_TRUE(Exists(dest)) << GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << GetFinalReport();
    const std::vector<uint8_t> d = ReadBytes(dir / dest);
    ASSERT_GT(d.size(), 46u);
    EXPECT_EQ(Le16(d, 20), c.tag);
    EXPECT_EQ(Le16(d, 22), 2);
    EXPECT_EQ(Le32(d, 24), 48000u);
    EXPECT_EQ(Le16(d, 34), c.bits);
    // Nothing ticked: the samples are the source's, byte for byte.
    const size_t dataAt = d.size() - (canonical.size() - 44);
    EXPECT_EQ(Le32(d, dataAt - 4), canonical.size() - 44);
    EXPECT_TRUE(std::equal(canonical.begin() + 44, canonical.end(), d.begin() + static_cast<std::ptrdiff_t>(dataAt)));
    EXPECT_EQ(ReadBytes(dir / name), source);
  }
}

}  // namespace
