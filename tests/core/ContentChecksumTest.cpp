#include "core/ContentChecksum.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The published XXH64 values (seed 0) of short texts, and of texts long
// enough to go through the four lanes and every kind of tail.
TEST(ContentChecksum, GivesThePublishedValues) {
  struct Case {
    std::string text;
    uint64_t value;
  };
  const Case cases[] = {
      {"", 0xEF46DB3751D8E999ull},
      {"a", 0xD24EC4F1A98C6E5Bull},
      {"abc", 0x44BC2CF5AD770999ull},
      {"message digest", 0x066ED728FCEEB3BEull},
      {"abcdefghijklmnopqrstuvwxyz", 0xCFE1F278FA89835Cull},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xAAA46907D3047814ull},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       0xE04A477F19EE145Dull},
  };
  for (const Case& c : cases) EXPECT_EQ(ChecksumOfText(c.text), c.value) << '"' << c.text << '"';
  // Bytes 0, 1, 2, ... 255, 0, 1, ...: 100 of them, and 768.
  std::vector<uint8_t> counting(768);
  for (size_t k = 0; k < counting.size(); ++k) counting[k] = static_cast<uint8_t>(k & 255);
  ContentChecksum hundred, all;
  hundred.Add(counting.data(), 100);
  all.Add(counting.data(), counting.size());
  EXPECT_EQ(hundred.Value(), 0x6AC1E58032166597ull);
  EXPECT_EQ(all.Value(), 0x8E03C838C596036Full);
}

// Bytes given in pieces of any size give what they give at once: a writer
// hands its blocks as they come.
TEST(ContentChecksum, PiecesGiveWhatTheWholeGives) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 13);
  ContentChecksum whole;
  whole.Add(bytes.data(), bytes.size());
  for (size_t piece : {1u, 3u, 31u, 32u, 33u, 100u, 999u}) {
    ContentChecksum parts;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      parts.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(parts.Value(), whole.Value()) << piece;
    EXPECT_EQ(parts.Bytes(), bytes.size());
  }
}

// What a file holds is known again after what leaves its bytes alone (its
// time changed, a copy of it under the name) and not after one byte changed
// or one added; a link and a missing file hold nothing known.
TEST(ContentChecksum, AFileIsKnownByItsBytesOnly) {
  const fs::path folder = MakeTempDir("content");
  const fs::path file = folder / "take.wav";
  std::vector<uint8_t> bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  WriteBytes(file, bytes);
  const FileContent first = ContentOfName(file.string());
  ASSERT_TRUE(first.known);
  EXPECT_EQ(first.size, static_cast<int64_t>(bytes.size()));

  // Touched, and copied away and back: the same bytes.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_TRUE(SameContent(ContentOfName(file.string()), first));
  fs::copy_file(file, folder / "copy.wav");
  fs::remove(file);
  fs::rename(folder / "copy.wav", file);
  EXPECT_TRUE(SameContent(ContentOfName(file.string()), first));
  // Read through a descriptor whose offset is anywhere: from the start.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
  EXPECT_TRUE(SameContent(ContentOfFile(fd), first));
  ::close(fd);

  std::vector<uint8_t> edited = bytes;
  edited[200001] ^= 1;
  WriteBytes(file, edited);
  EXPECT_FALSE(SameContent(ContentOfName(file.string()), first));
  edited = bytes;
  edited.push_back(0);
  WriteBytes(file, edited);
  EXPECT_FALSE(SameContent(ContentOfName(file.string()), first));

  fs::create_symlink("take.wav", folder / "link.wav");
  EXPECT_FALSE(ContentOfName((folder / "link.wav").string()).known);
  EXPECT_FALSE(ContentOfName((folder / "none.wav").string()).known);
  EXPECT_FALSE(SameContent(FileContent{}, FileContent{}));
  fs::remove_all(folder);
}

}  // namespace
