#include "platform/RiffReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A chunk as it lies in a file: id, little-endian size, payload, pad byte.
std::string Chunk(const std::string& id, const std::string& payload, uint32_t claimedSize = UINT32_MAX) {
  const uint32_t size = claimedSize == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : claimedSize;
  std::string out = id + Le32(size) + payload;
  if (payload.size() % 2 == 1) out += '\0';
  return out;
}

std::string Form(const std::string& id, const std::string& type, const std::string& body) {
  return Chunk(id, type + body);
}

fs::path WriteFile(const std::string& name, const std::string& bytes) {
  const fs::path path = test::MakeTempDir("riff") / name;
  test::WriteBytes(path, bytes);
  return path;
}

TEST(RiffReaderTest, FourCC) {
  EXPECT_EQ(kFourCCRiff, 0x46464952u);
  EXPECT_EQ(FourCCFromString("fmt "), kFourCCFmt);
  EXPECT_EQ(FourCCToString(kFourCCData), "data");
}

TEST(RiffReaderTest, WalksChunksWithPaddingInFileOrder) {
  // Offsets: RIFF header 0..11; "odd " 12 (payload 20, 3 bytes + pad);
  // LIST at 24 (payload 32); "data" after it.
  const std::string list = Form("LIST", "INFO", Chunk("INAM", "Song"));
  const std::string file =
      Form("RIFF", "WAVE", Chunk("odd ", "abc") + list + Chunk("data", "0123456789"));
  const fs::path path = WriteFile("walk.wav", file);

  RiffReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  EXPECT_EQ(reader.FileSize(), static_cast<int64_t>(file.size()));
  RiffChunk riff;
  riff.formType = kFourCCWave;
  ASSERT_EQ(reader.Descend(riff, nullptr, RiffFind::Riff), RiffStatus::Ok);
  EXPECT_EQ(riff.dataOffset, 8);
  EXPECT_EQ(reader.Tell(), 12);  // past the form type

  struct Seen {
    std::string id;
    int64_t offset;
    uint32_t size;
  };
  std::vector<Seen> seen;
  RiffChunk chunk;
  while (reader.Descend(chunk, &riff, RiffFind::Next) == RiffStatus::Ok) {
    seen.push_back({FourCCToString(chunk.id), chunk.dataOffset, chunk.size});
    ASSERT_EQ(reader.Ascend(chunk), RiffStatus::Ok);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, "odd ");
  EXPECT_EQ(seen[0].offset, 20);
  EXPECT_EQ(seen[0].size, 3u);
  EXPECT_EQ(seen[1].id, "LIST");
  EXPECT_EQ(seen[1].offset, 32);  // 20 + 3 + 1 pad byte + 8
  EXPECT_EQ(seen[2].id, "data");
  EXPECT_EQ(seen[2].offset, 32 + static_cast<int64_t>(list.size()) - 8 + 8);
  EXPECT_EQ(seen[2].size, 10u);

  char payload[11] = {};
  ASSERT_TRUE(reader.Seek(seen[2].offset));
  EXPECT_EQ(reader.Read(payload, 10), 10);
  EXPECT_STREQ(payload, "0123456789");
  EXPECT_EQ(reader.Tell(), seen[2].offset + 10);
}

TEST(RiffReaderTest, FindsChunkByIdAndDescendsIntoList) {
  const std::string file = Form("RIFF", "WAVE",
                                Chunk("fmt ", std::string(16, 'f')) + Form("LIST", "adtl", Chunk("labl", "x")) +
                                    Form("LIST", "INFO", Chunk("ICMT", "hello") + Chunk("INAM", "name")) +
                                    Chunk("data", "DD"));
  RiffReader reader;
  ASSERT_TRUE(reader.Open(WriteFile("find.wav", file).string()));
  RiffChunk riff;
  riff.formType = kFourCCWave;
  ASSERT_EQ(reader.Descend(riff, nullptr, RiffFind::Riff), RiffStatus::Ok);
  const int64_t afterForm = reader.Tell();

  RiffChunk info;
  info.formType = MakeFourCC('I', 'N', 'F', 'O');
  ASSERT_EQ(reader.Descend(info, &riff, RiffFind::List), RiffStatus::Ok);
  EXPECT_EQ(info.id, kFourCCList);
  RiffChunk name;
  name.id = MakeFourCC('I', 'N', 'A', 'M');
  ASSERT_EQ(reader.Descend(name, &info, RiffFind::Chunk), RiffStatus::Ok);
  char text[5] = {};
  EXPECT_EQ(reader.Read(text, 4), 4);
  EXPECT_STREQ(text, "name");
  // Nothing of that kind after it inside the list, although "data" follows in the file.
  RiffChunk data;
  data.id = kFourCCData;
  EXPECT_EQ(reader.Descend(data, &info, RiffFind::Chunk), RiffStatus::NotFound);
  EXPECT_EQ(reader.Tell(), info.dataOffset + info.size);
  ASSERT_EQ(reader.Ascend(info), RiffStatus::Ok);
  ASSERT_EQ(reader.Descend(data, &riff, RiffFind::Chunk), RiffStatus::Ok);
  EXPECT_EQ(data.size, 2u);

  ASSERT_TRUE(reader.Seek(afterForm));
  RiffChunk missing;
  missing.id = MakeFourCC('c', 'u', 'e', ' ');
  EXPECT_EQ(reader.Descend(missing, &riff, RiffFind::Chunk), RiffStatus::NotFound);
}

TEST(RiffReaderTest, ChunkClaimingMoreThanTheFileEndsTheSearch) {
  // A "data" size far beyond the end, then a header cut in the middle.
  std::string file = Form("RIFF", "WAVE", Chunk("data", "abcd", 100000));
  const fs::path path = WriteFile("claims.wav", file + "fm");
  RiffReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  RiffChunk riff;
  riff.formType = kFourCCWave;
  ASSERT_EQ(reader.Descend(riff, nullptr, RiffFind::Riff), RiffStatus::Ok);
  RiffChunk chunk;
  ASSERT_EQ(reader.Descend(chunk, &riff, RiffFind::Next), RiffStatus::Ok);
  EXPECT_EQ(chunk.size, 100000u);
  ASSERT_EQ(reader.Ascend(chunk), RiffStatus::Ok);
  EXPECT_EQ(reader.Descend(chunk, &riff, RiffFind::Next), RiffStatus::NotFound);
  char buffer[16];
  EXPECT_EQ(reader.Read(buffer, 16), 0);  // past the end: nothing to read
}

TEST(RiffReaderTest, RejectsWhatIsNotTheWantedForm) {
  const std::string cases[] = {
      std::string("ID3\x03\x00\x00\x00\x00\x10\x00", 10) + std::string(64, '\xFF'),
      Form("RIFF", "AVI ", Chunk("data", "x")),
      std::string("RIFF"),
      std::string(),
  };
  int i = 0;
  for (const auto& bytes : cases) {
    RiffReader reader;
    ASSERT_TRUE(reader.Open(WriteFile("not" + std::to_string(i++), bytes).string()));
    RiffChunk riff;
    riff.formType = kFourCCWave;
    EXPECT_EQ(reader.Descend(riff, nullptr, RiffFind::Riff), RiffStatus::NotFound) << i;
  }
}

// Eight zero bytes are no chunk: a search goes on after a stretch of them,
// whatever its length, to the first eight bytes (counted in steps of eight
// from where it began) that are not all zeros.
TEST(RiffReaderTest, AStretchOfZerosHoldsNoChunk) {
  const std::string list = Form("LIST", "INFO", Chunk("INAM", "Song"));
  const size_t lengths[] = {8, 24, 65536, 65536 + 8, 3 * 65536 + 40, 12, 65536 + 5, 131071};
  for (const size_t zeros : lengths) {
    SCOPED_TRACE(zeros);
    // A chunk whose payload is an odd number of bytes first, so that the
    // stretch starts at no particular offset.
    const std::string head = Chunk("abc ", "xyz");
    const fs::path path = WriteFile("zeros.bin", head + std::string(zeros, '\0') + list);
    RiffReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    RiffChunk chunk;
    ASSERT_EQ(reader.Descend(chunk, nullptr, RiffFind::Next), RiffStatus::Ok);
    ASSERT_EQ(reader.Ascend(chunk), RiffStatus::Ok);
    const int64_t start = static_cast<int64_t>(head.size());
    ASSERT_EQ(reader.Tell(), start);
    // Where the first eight bytes that are not all zeros begin.
    const int64_t header = start + static_cast<int64_t>(zeros / 8 * 8);
    ASSERT_EQ(reader.Descend(chunk, nullptr, RiffFind::Next), RiffStatus::Ok);
    EXPECT_EQ(chunk.dataOffset, header + 8);
    if (zeros % 8 == 0) {
      EXPECT_EQ(chunk.id, kFourCCList);
      EXPECT_EQ(chunk.formType, FourCCFromString("INFO"));
    } else {
      // Zeros and the start of "LIST": a chunk of its own, and no zeros.
      EXPECT_TRUE(chunk.id != 0 || chunk.size != 0);
    }
    // The form after the zeros is found by a search for it too.
    RiffChunk form;
    form.formType = FourCCFromString("INFO");
    ASSERT_TRUE(reader.Seek(start));
    if (zeros % 8 == 0) {
      ASSERT_EQ(reader.Descend(form, nullptr, RiffFind::List), RiffStatus::Ok);
      EXPECT_EQ(form.dataOffset, header + 8);
    }
  }
}

TEST(RiffReaderTest, ZerosToTheEndOfTheFileOrOfTheParentEndTheSearch) {
  // A form whose size ends inside the zeros, with a chunk after its end.
  const std::string body = "WAVE" + Chunk("fmt ", std::string(16, 'f')) + std::string(100000, '\0');
  const std::string file = Chunk("RIFF", body, static_cast<uint32_t>(body.size() - 5000)) + Chunk("data", "abcd");
  const fs::path path = WriteFile("zerotail.wav", file);
  RiffReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  RiffChunk riff;
  riff.formType = kFourCCWave;
  ASSERT_EQ(reader.Descend(riff, nullptr, RiffFind::Riff), RiffStatus::Ok);
  RiffChunk chunk;
  ASSERT_EQ(reader.Descend(chunk, &riff, RiffFind::Next), RiffStatus::Ok);
  EXPECT_EQ(chunk.id, kFourCCFmt);
  ASSERT_EQ(reader.Ascend(chunk), RiffStatus::Ok);
  chunk.id = kFourCCData;
  EXPECT_EQ(reader.Descend(chunk, &riff, RiffFind::Chunk), RiffStatus::NotFound);
  EXPECT_EQ(reader.Tell(), riff.dataOffset + static_cast<int64_t>(riff.size));

  const fs::path tail = WriteFile("zeros-only.bin", Chunk("abcd", "1234") + std::string(70000, '\0'));
  ASSERT_TRUE(reader.Open(tail.string()));
  ASSERT_TRUE(reader.Seek(12));
  EXPECT_EQ(reader.Descend(chunk, nullptr, RiffFind::Next), RiffStatus::NotFound);
  EXPECT_EQ(reader.Tell(), reader.FileSize());
}

// A search through a long stretch of zeros, or through many chunks, ends
// when the stop check asks it to, and leaves the position where it was.
TEST(RiffReaderTest, TheStopCheckEndsALongSearch) {
  std::string manyChunks;
  for (int i = 0; i < 5000; ++i) manyChunks += Chunk("JUNK", "");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a megabyte of zeros", Chunk("abcd", "1234") + std::string(1 << 20, '\0') + Chunk("data", "x")},
      {"5000 empty chunks", Chunk("abcd", "1234") + manyChunks + Chunk("data", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = WriteFile("long.bin", c.bytes);
    RiffReader reader;
    ASSERT_TRUE(reader.Open(path.string()));
    int looks = 0;
    reader.SetStopCheck([&looks] { return ++looks > 0; });
    ASSERT_TRUE(reader.Seek(12));
    RiffChunk chunk;
    chunk.id = kFourCCData;
    EXPECT_EQ(reader.Descend(chunk, nullptr, RiffFind::Chunk), RiffStatus::Stopped);
    EXPECT_GT(looks, 0);
    EXPECT_EQ(reader.Tell(), 12);
    // Without a stop the same search finds the chunk.
    reader.SetStopCheck([] { return false; });
    ASSERT_EQ(reader.Descend(chunk, nullptr, RiffFind::Chunk), RiffStatus::Ok);
    EXPECT_EQ(chunk.dataOffset, static_cast<int64_t>(c.bytes.size()) - 2 - 8 + 8);
  }
}

TEST(RiffReaderTest, OpenFailuresAndClosedReader) {
  RiffReader reader;
  const fs::path dir = test::MakeTempDir("open");
  EXPECT_FALSE(reader.Open((dir / "missing.wav").string()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(reader.Open(dir.string()));
  EXPECT_FALSE(reader.IsOpen());
  RiffChunk chunk;
  EXPECT_EQ(reader.Descend(chunk, nullptr, RiffFind::Next), RiffStatus::NotOpen);
  char b;
  EXPECT_EQ(reader.Read(&b, 1), -1);
  EXPECT_FALSE(reader.Seek(0));
}

// What stands under the name is no file: a pipe with no writer (a thread
// that would write to it is never started), a socket, a
// character device. The reader refuses each at once instead of waiting on it.
TEST(RiffReaderTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path dir = test::MakeTempDir("notfile");
  const fs::path fifo = dir / "fifo_TMP.WAV";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = dir / "socket_TMP.WAV";
  test::MakeSocketName(socketPath);
  for (const fs::path& path : {fifo, socketPath, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    RiffReader reader;
    errno = 0;
    EXPECT_FALSE(reader.Open(path.string()));
    EXPECT_EQ(errno, ENODATA);
    EXPECT_FALSE(reader.IsOpen());
  }
}

TEST(RiffReaderTest, OffsetsBeyondFourGigabytes) {
  const fs::path path = test::MakeTempDir("big") / "sparse.bin";
  const int64_t where = (int64_t{5} << 30) + 6;
  {
    std::ofstream out(path, std::ios::binary);
  }
  std::error_code ec;
  fs::resize_file(path, where, ec);
  if (ec) GTEST_SKIP() << "file system refuses a sparse 5 GiB file";
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << Chunk("tail", "xyz!");
  }
  RiffReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  EXPECT_EQ(reader.FileSize(), where + 12);
  ASSERT_TRUE(reader.Seek(where));
  RiffChunk chunk;
  ASSERT_EQ(reader.Descend(chunk, nullptr, RiffFind::Next), RiffStatus::Ok);
  EXPECT_EQ(chunk.dataOffset, where + 8);
  char text[5] = {};
  EXPECT_EQ(reader.ReadAt(chunk.dataOffset, text, 4), 4);
  EXPECT_STREQ(text, "xyz!");
}

TEST(RiffReaderTest, ReadAtFromManyThreads) {
  std::string payload(1 << 16, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  const fs::path path = WriteFile("threads.bin", payload);
  RiffReader reader;
  ASSERT_TRUE(reader.Open(path.string()));
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> buffer(1000);
      for (int k = 0; k < 200; ++k) {
        const int64_t offset = (t * 7919 + k * 104729) % (static_cast<int64_t>(payload.size()) - 1000);
        if (reader.ReadAt(offset, buffer.data(), 1000) != 1000 ||
            std::memcmp(buffer.data(), payload.data() + offset, 1000) != 0) {
          ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(reader.Tell(), 0);  // ReadAt never moves the position
}

}  // namespace
