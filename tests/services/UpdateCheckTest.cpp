/*
 * These tests cover the update check: taking tagged values out of the server's answer, counting
 * days since the last alert, reading the version block of a program file, the plain HTTP GET with
 * its limits, and the whole CheckForUpdates flow. A loopback HTTP server runs on its own thread;
 * it answers, stays silent or drips bytes, and records each request under a mutex so a test can
 * see what was sent. CheckForUpdatesTest points the server setting at that server and installs a
 * message-box recorder and a program file carrying 4.0.0.9. It also puts first in PATH an xdg-open
 * script that writes its argument to a file, so opening the download page can be checked. TearDown
 * puts back PATH, the interface and the program path.
 */
#include "services/UpdateCheck.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/HeadlessUi.h"
#include "core/Settings.h"
#include "core/Startup.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

// A tiny HTTP server on 127.0.0.1 for one test: it answers every request
// the same way, or keeps the connection open without a word, or sends its
// body one byte at a time, slower than any client should wait for.
class LocalHttpServer {
 public:
  enum class Behaviour { Answer, Silent, Drip };

  // Port 0 lets the kernel pick a free port, which getsockname then reads back. If bind or listen
  // fails, the test is marked failed and no thread is started, so the destructor skips the join.
  LocalHttpServer(Behaviour behaviour, std::string response) : behaviour_(behaviour), response_(std::move(response)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LocalHttpServer() {
    // stop_ is set first so the loops in Run and Serve, which wake every 50 ms, finish before the
    // join; the listening socket is closed only after the thread is done.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }

  // The "host:port" form is what HttpGetText and the server setting take.
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  std::vector<std::string> Requests() {
    // The serving thread may append to the list at any time, so a copy is returned under the lock.
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

  // Content-Length and "Connection: close" tell the client where the body ends.
  static std::string Response(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  // Clients are served one at a time; the 50 ms poll time-out lets a stop request be noticed even
  // when nobody connects.
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Serve(client);
      close(client);
    }
  }

  void Serve(int client) {
    std::string request;
    char buffer[4096];
    // Reading goes on until the blank line that ends the headers; a closed connection or a failed
    // read returns without recording anything.
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    {
      // The request is recorded before any answer, so a silent or dripping server still counts it.
      std::lock_guard<std::mutex> hold(mutex_);
      requests_.push_back(request);
    }
    switch (behaviour_) {
      case Behaviour::Answer:
        SendAll(client, response_);
        break;
      case Behaviour::Silent:
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      case Behaviour::Drip: {
        // The headers promise 1,000,000 bytes, then one '$' is sent about every 500 ms (10 waits
        // of 50 ms), with stop_ checked between waits; a failed send means the client has gone and
        // ends the serving.
        if (!SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
        while (!stop_) {
          if (!SendAll(client, "$")) return;
          for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
      }
    }
  }

  // send may write only part of the data, so it is called again for the rest. MSG_NOSIGNAL turns a
  // closed peer into an error result instead of a SIGPIPE that would stop the test program.
  static bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  Behaviour behaviour_;
  std::string response_;
  int listen_ = -1;
  int port_ = 0;
  // This flag is set on the test's thread and read on the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A screen stand-in that records the boxes and gives the chosen answer.
class AnsweringUi : public HeadlessUi {
 public:
  AnsweringUi() : HeadlessUi(sink_, 0) {}
  // Each box's text, caption and type are recorded, and the preset answer is returned; the default
  // IDNO declines the download.
  int ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type, int) override {
    texts.push_back(text);
    captions.push_back(caption);
    types.push_back(type);
    return answer;
  }
  // It stands for someone at the screen.
  bool WaitsForAnswers() const override { return true; }
  int answer = IDNO;
  std::vector<std::string> texts;
  std::vector<std::string> captions;
  std::vector<int> types;

 private:
  std::ostringstream sink_;
};

// A "program file" carrying the given version among other bytes.
std::string ProgramFileWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // Filler bytes sit before and after the block, so the reader has to search for it rather than
  // find it at the start of the file.
  const fs::path path = test::MakeTempDir("program") / "velmarod";
  WriteBytes(path, std::string(5000, '\x90') + MakeVersionInfoBlock(a, b, c, d) + std::string(300, '\0'));
  return path.string();
}

std::tm FixedNow() {
  // The fields left unset stay zero, so the fixed moment falls exactly on the hour with no minutes
  // or seconds.
  std::tm now{};
  now.tm_year = 2024 - 1900;
  now.tm_mon = 2;  // March
  now.tm_mday = 15;
  now.tm_hour = 12;
  return now;
}

// The local time days before now, written as the alert date is stored.
std::string AlertDateDaysAgo(int days) {
  // Days are subtracted in the tm fields and mktime normalises any month or year roll-over.
  // tm_isdst of -1 lets mktime work out daylight saving, and localtime_r then yields the
  // normalised fields that get formatted.
  const std::time_t t = std::time(nullptr);
  std::tm when{};
  localtime_r(&t, &when);
  when.tm_mday -= days;
  when.tm_isdst = -1;
  const std::time_t back = std::mktime(&when);
  std::tm normalised{};
  localtime_r(&back, &normalised);
  return FormatAlertDate(normalised);
}

TEST(ExtractTaggedValue, TakesTheTextUpToTheSeparatorBeforeTheNextTag) {
  struct Case {
    std::string text;
    std::string tag;
    std::string expected;
  };
  const std::string answer = "$Version$4.0.1.0\r\n$New$Faster clicks\r\n$Fixes$No crash on empty files";
  // The value starts after the tag with its leading blanks skipped and ends one character before
  // the next '$'; trailing blanks are trimmed. For "$New$ab$c" the value "ab$c" has its next '$'
  // at index 2, so the 'b' before it is dropped and "a" remains. With CR LF, only the LF is
  // dropped.
  const std::vector<Case> cases = {
      {answer, "$Version$", "4.0.1.0\r"},  // CR LF before the next tag: the CR stays
      {answer, "$New$", "Faster clicks\r"},
      {answer, "$Fixes$", "No crash on empty files"},  // the end of the text: taken whole
      {"$Version$4.0.1.0\n$New$x", "$Version$", "4.0.1.0"},
      {"$Version$ \t 4.0.1.0  \r\n", "$Version$", "4.0.1.0"},
      {"$New$$Fixes$x", "$New$", "$Fixes$x"},  // a '$' at the start leaves the value whole
      {"$New$ab$c", "$New$", "a"},
      {"$version$4.0.1.0", "$Version$", ""},  // tags are case-sensitive
      {answer, "$Missing$", ""},
      {answer, "", ""},
      {"", "$New$", ""},
      {"$New$   ", "$New$", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractTaggedValue(c.text, c.tag), c.expected) << c.text << " / " << c.tag;
  }
}

TEST(DaysBetween, WholeDaysFromTheStoredMomentToNow) {
  struct Case {
    std::string stored;
    int32_t expected;
  };
  // Now is 15 March 2024, 12:00:00 (day 45366.5 counted from 30 December 1899).
  const std::vector<Case> cases = {
      {"2024-3-5-12-0-0", 10},       {"2024-3-4-12-0-0", 11},   {"2024-3-5-12-0-1", 9},
      {"2024-3-15-11-59-59", 0},     {"2024-3-20-12-0-0", -5},  {"2024-3-14-12-0-1", 0},
      {"2000-1-1-0-0-0", 8840},      {"2024-2-29-12-0-0", 15},  {"2023-3-15-12-0-0", 366},
      {"2024-2-30-0-0-0", 45366},    // no such date: counts as day 0
      {"1899-12-30-0-0-0", 45366},   // before year 100 is fine; this is day 0 itself
      {"2024-3-5", kDaysUnknown},    {"garbage", kDaysUnknown}, {"", kDaysUnknown},
  };
  // Whole days are counted toward zero, so a stored moment one second under a day before now gives
  // 0, one second later than ten days ago gives 9, and a moment ahead of now is negative. An
  // impossible day of the month counts as day 0, which makes the result now's own day number,
  // 45366. Fewer than six fields give kDaysUnknown.
  for (const Case& c : cases) {
    EXPECT_EQ(DaysBetween(c.stored, FixedNow()), c.expected) << c.stored;
  }
}

TEST(AlertDate, StoredWithoutLeadingZerosAndReadBack) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  // No field is padded with zeros.
  EXPECT_EQ(FormatAlertDate(when), "2024-3-5-7-8-9");

  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  // With the settings deleted, the default date gives more than 8000 days; storing now gives 0,
  // and an unreadable value gives kDaysUnknown.
  DeleteSettingsKey();
  EXPECT_GT(DaysSinceLastAlert(), 8000);  // the default lies in the year 2000
  StoreLastAlertDate();
  EXPECT_EQ(DaysSinceLastAlert(), 0);
  WriteProfileString(kSettingsSection, "Day Last Alert", "not a date");
  EXPECT_EQ(DaysSinceLastAlert(), kDaysUnknown);
}

TEST(GetFileVersion, ReadsTheVersionInformationOfAProgramFile) {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  FixedFileInfo info{};
  const std::string program = ProgramFileWithVersion(4, 0, 0, 9);
  ASSERT_TRUE(GetFileVersion(program, &info, a, b, c, d));
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(d, 9);
  // info[2] holds the first two parts as its high and low 16 bits, so 4 and 0 give 0x00040000;
  // info[3] holds the last two, so 0 and 9 give 0x00000009.
  EXPECT_EQ(info[0], kFixedFileInfoSignature);
  EXPECT_EQ(info[2], 0x00040000u);
  EXPECT_EQ(info[3], 0x00000009u);

  // A block that straddles the reader's 1 MiB pieces.
  const fs::path big = test::MakeTempDir("big") / "program";
  // The block starts 30 bytes before the 1 MiB mark, so it is split across two pieces that the
  // reader has to join.
  WriteBytes(big, std::string((1 << 20) - 30, 'x') + MakeVersionInfoBlock(12, 34, 56, 78) + "tail");
  ASSERT_TRUE(GetFileVersion(big.string(), nullptr, a, b, c, d));
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(c, 56);
  EXPECT_EQ(d, 78);

  // The running test program carries the version of this build.
  ASSERT_TRUE(GetFileVersion(GetProgramFilePath(), nullptr, a, b, c, d));
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(d, 0);
}

TEST(GetFileVersion, FailsWithoutUsableVersionInformation) {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  const fs::path dir = test::MakeTempDir("noversion");
  WriteBytes(dir / "plain", "just some bytes");
  // The fifth argument replaces the block's signature, and the "cut" file lacks the block's last
  // byte; each such file, an empty path and a missing file must all fail.
  WriteBytes(dir / "badsig", "xx" + MakeVersionInfoBlock(9, 9, 9, 9, 0x12345678u));
  const std::string block = MakeVersionInfoBlock(4, 0, 0, 1);
  WriteBytes(dir / "cut", "xx" + block.substr(0, block.size() - 1));
  EXPECT_FALSE(GetFileVersion("", nullptr, a, b, c, d));
  EXPECT_FALSE(GetFileVersion((dir / "missing").string(), nullptr, a, b, c, d));
  EXPECT_FALSE(GetFileVersion((dir / "plain").string(), nullptr, a, b, c, d));
  EXPECT_FALSE(GetFileVersion((dir / "badsig").string(), nullptr, a, b, c, d));
  EXPECT_FALSE(GetFileVersion((dir / "cut").string(), nullptr, a, b, c, d));
}

TEST(GetProgramVersionString, FourNumbersAndTheBuildWidth) {
  // An empty path means the running program. The last part can take the full 16-bit value 65535,
  // and a missing file gives an empty string; the path is reset at the end so later tests use the
  // running program again.
  SetProgramFilePath("");
  EXPECT_EQ(GetProgramVersionString(), "4.0.0.0 (64 bits)");  // the project's version 4.0.0
  SetProgramFilePath(ProgramFileWithVersion(4, 1, 2, 65535));
  EXPECT_EQ(GetProgramVersionString(), "4.1.2.65535 (64 bits)");
  SetProgramFilePath((test::MakeTempDir("none") / "missing").string());
  EXPECT_EQ(GetProgramVersionString(), "");
  SetProgramFilePath("");
}

TEST(HttpGetText, ReturnsTheBodyOfAnyAnswerAndSendsAPlainGet) {
  const std::string body = "$Version$4.0.1.0\r\n$New$x";
  for (const std::string status : {"200 OK", "404 Not Found", "500 Internal Server Error"}) {
    LocalHttpServer server(LocalHttpServer::Behaviour::Answer, LocalHttpServer::Response(status, body));
    // The body is returned whatever the status code. The request line must begin the request
    // exactly, and the Host header must carry the port.
    EXPECT_EQ(HttpGetText(server.Server(), "/versioninfo/velmarod/?s=4"), body) << status;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /versioninfo/velmarod/?s=4 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Host: 127.0.0.1:" + std::to_string(server.Port())), std::string::npos);
  }
}

TEST(HttpGetText, EachFourHundredBytePieceEndsAtItsFirstZeroByte) {
  const std::string body = std::string("abc\0def", 7) + std::string(500, 'x');
  LocalHttpServer server(LocalHttpServer::Behaviour::Answer, LocalHttpServer::Response("200 OK", body));
  // The body is read in 400-byte pieces, each cut at its first zero byte. The first piece,
  // "abc\0def" plus 393 x's, keeps only "abc"; the remaining 107 x's form a second piece with no
  // zero byte and are kept whole.
  EXPECT_EQ(HttpGetText(server.Server(), "/v"), "abc" + std::string(107, 'x'));
}

TEST(HttpGetText, InvalidUtf8BecomesReplacementCharacters) {
  LocalHttpServer server(LocalHttpServer::Behaviour::Answer,
                         LocalHttpServer::Response("200 OK", "caf\xE9 ok"));
  // A lone 0xE9 byte is not valid UTF-8, so it becomes U+FFFD, which is the bytes EF BF BD.
  EXPECT_EQ(HttpGetText(server.Server(), "/v"), "caf\xEF\xBF\xBD ok");
}

TEST(HttpGetText, AnOversizedAnswerIsCutOff) {
  LocalHttpServer server(LocalHttpServer::Behaviour::Answer,
                         LocalHttpServer::Response("200 OK", std::string(kUpdateMaxAnswerBytes * 3, 'y')));
  // An answer three times the limit is cut to exactly kUpdateMaxAnswerBytes.
  EXPECT_EQ(HttpGetText(server.Server(), "/v").size(), kUpdateMaxAnswerBytes);
}

TEST(HttpGetText, ServerAndObjectThatCouldChangeTheRequestAreRefused) {
  LocalHttpServer server(LocalHttpServer::Behaviour::Answer, LocalHttpServer::Response("200 OK", "hello"));
  const std::string port = std::to_string(server.Port());
  // The refused servers have an empty name, a path, a user part, a port above 65535, an empty
  // port, a scheme, or a leading '-'.
  const std::vector<std::string> badServers = {"", "127.0.0.1:" + port + "/other", "user@127.0.0.1:" + port,
                                               "127.0.0.1:99999", "127.0.0.1:", "https://127.0.0.1:" + port,
                                               "-127.0.0.1"};
  for (const std::string& bad : badServers) {
    EXPECT_EQ(HttpGetText(bad, "/v"), "") << bad;
  }
  // An object must start with '/' and must hold no blank and no CR or LF. The empty request list
  // shows that each refusal happens before any connection is made.
  EXPECT_EQ(HttpGetText(server.Server(), "no-slash"), "");
  EXPECT_EQ(HttpGetText(server.Server(), "/a b"), "");
  EXPECT_EQ(HttpGetText(server.Server(), "/a\r\nX-Injected: 1"), "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpGetText, RefusedConnectionGivesEmptyText) {
  int port = 0;
  {
    // Once this server goes out of scope its socket is closed, so a connection to its port is
    // refused and the result is an empty text.
    LocalHttpServer gone(LocalHttpServer::Behaviour::Answer, "");
    port = gone.Port();
  }
  EXPECT_EQ(HttpGetText("127.0.0.1:" + std::to_string(port), "/v"), "");
}

// The start-up waits for this request, so a server that accepts and then
// says nothing, or answers at a crawl, must not hold it for long. The bound
// checked is the configured total time-out with a wide margin.
TEST(HttpGetText, SilentOrCrawlingServerIsGivenUpWithinTheTimeOut) {
  // Both behaviours accept the connection, and the single recorded request shows the give-up came
  // while waiting for the answer, not while connecting.
  for (auto behaviour : {LocalHttpServer::Behaviour::Silent, LocalHttpServer::Behaviour::Drip}) {
    LocalHttpServer server(behaviour, "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpGetText(server.Server(), "/v"), "");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(elapsed, kUpdateTotalTimeoutMs + 10000);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

class CheckForUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InstallUserInterface(&ui_);
    SetProgramFilePath(ProgramFileWithVersion(4, 0, 0, 9));
    // The download page goes to a stand-in opener that only writes down what it got.
    binDir_ = test::MakeTempDir("bin");
    opened_ = binDir_ / "opened.txt";
    const fs::path opener = binDir_ / "xdg-open";
    WriteBytes(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened_.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (binDir_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    InstallUserInterface(nullptr);
    SetProgramFilePath("");
  }

  // The returned pointer keeps the server alive for the whole test, while the setting points
  // CheckForUpdates at it.
  std::unique_ptr<LocalHttpServer> Serve(const std::string& body) {
    auto server = std::make_unique<LocalHttpServer>(LocalHttpServer::Behaviour::Answer,
                                                    LocalHttpServer::Response("200 OK", body));
    WriteProfileString(kSettingsSection, kUpdateServerSetting, server->Server());
    return server;
  }

  const std::string answer_ = "$Version$4.0.1.0\r\n$New$Faster clicks\r\n$Fixes$No crash on empty files";
  AnsweringUi ui_;
  fs::path binDir_;
  fs::path opened_;
  std::string oldPath_;
};

TEST_F(CheckForUpdatesTest, NewerVersionShowsBothSectionsOnceInTenDays) {
  auto server = Serve(answer_);
  // The message is built as "New version number: " plus the value, which keeps its CR, then the
  // Enhancements and Fixes sections, then the question. Showing the box also stores today as the
  // alert date.
  EXPECT_EQ(CheckForUpdates(), 0);  // answered No
  ASSERT_EQ(ui_.texts.size(), 1u);
  EXPECT_EQ(ui_.texts[0],
            "New version number: 4.0.1.0\r\n\nEnhancements:\n\nFaster clicks\r\n\nFixes:\n\nNo crash on empty "
            "files\n\nDo you want to download the new version?");
  EXPECT_EQ(ui_.captions[0], "New version available");
  EXPECT_EQ(ui_.types[0], 0x34);  // Yes and No with the exclamation icon
  EXPECT_EQ(DaysSinceLastAlert(), 0);
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].rfind("GET /versioninfo/velmarod/?s=4 HTTP/1.1", 0), 0u);

  // Asked again at once: the answer is fetched but nothing is shown.
  EXPECT_EQ(CheckForUpdates(), 0);
  EXPECT_EQ(ui_.texts.size(), 1u);
  EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(CheckForUpdatesTest, TenDaysAfterTheLastAlertNothingIsShownElevenDaysAfterItIs) {
  auto server = Serve(answer_);
  const std::string tenDaysAgo = AlertDateDaysAgo(10);
  WriteProfileString(kSettingsSection, "Day Last Alert", tenDaysAgo);
  // At exactly ten days no box is shown and the stored date stays as it was; at eleven days the
  // box is shown and the date is reset, so the day count goes back to 0.
  EXPECT_EQ(CheckForUpdates(), 0);
  EXPECT_TRUE(ui_.texts.empty());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Day Last Alert", ""), tenDaysAgo);

  WriteProfileString(kSettingsSection, "Day Last Alert", AlertDateDaysAgo(11));
  EXPECT_EQ(CheckForUpdates(), 0);
  EXPECT_EQ(ui_.texts.size(), 1u);
  EXPECT_EQ(DaysSinceLastAlert(), 0);

  WriteProfileString(kSettingsSection, "Day Last Alert", "12-3");  // unreadable: shown
  EXPECT_EQ(CheckForUpdates(), 0);
  EXPECT_EQ(ui_.texts.size(), 2u);
}

TEST_F(CheckForUpdatesTest, AcceptingOpensTheDownloadPageAndEndsTheStart) {
  auto server = Serve(answer_);
  // Answering Yes makes the check return 1 and opens the download page built from the server
  // setting.
  ui_.answer = IDYES;
  EXPECT_EQ(CheckForUpdates(), 1);
  EXPECT_EQ(ReadString(opened_), "http://" + server->Server() + "/download/velmarod/");
}

TEST_F(CheckForUpdatesTest, SameOrOlderServerVersionShowsNothing) {
  auto server = Serve(answer_);
  // Equal program versions and newer ones, whether newer in any single part or in a higher part,
  // give no box and leave the alert date unset.
  for (auto version : {std::array<uint16_t, 4>{4, 0, 1, 0}, {4, 1, 0, 0}, {5, 0, 0, 0}, {4, 0, 1, 1}}) {
    SetProgramFilePath(ProgramFileWithVersion(version[0], version[1], version[2], version[3]));
    EXPECT_EQ(CheckForUpdates(), 0);
  }
  EXPECT_TRUE(ui_.texts.empty());
  EXPECT_EQ(GetProfileString(kSettingsSection, "Day Last Alert", "unset"), "unset");
}

TEST_F(CheckForUpdatesTest, EmptySectionsAreLeftOut) {
  // "$Fixes$" missing, "$New$" with nothing but blanks after it.
  auto server = Serve("$Version$4.0.1.0\r\n$New$ \r\n");
  // A section that is missing or holds only blanks is left out together with its heading.
  EXPECT_EQ(CheckForUpdates(), 0);
  ASSERT_EQ(ui_.texts.size(), 1u);
  EXPECT_EQ(ui_.texts[0], "New version number: 4.0.1.0\r\n\nDo you want to download the new version?");
}

TEST_F(CheckForUpdatesTest, ServerTextIsShownAsPlainText) {
  auto server = Serve("$Version$4.0.1.0\n$New$<b>Bold</b> %s%n%x {0} \x07\x1b[31m & more\n$Fixes$none");
  EXPECT_EQ(CheckForUpdates(), 0);
  ASSERT_EQ(ui_.texts.size(), 1u);
  // Markup and format sequences are shown as they are; the BEL and ESC bytes are removed, which
  // leaves "[31m" behind.
  EXPECT_NE(ui_.texts[0].find("Enhancements:\n\n<b>Bold</b> %s%n%x {0} [31m & more\n\nFixes:\n\nnone"),
            std::string::npos)
      << ui_.texts[0];
}

TEST_F(CheckForUpdatesTest, NothingHappensWithoutAUsableAnswer) {
  // An empty answer, an answer with no tags, a non-numeric part, a version with only three parts,
  // and news without a version each give 0. So does a program file whose version cannot be read.
  const std::vector<std::string> answers = {"", "no tags at all", "$Version$4.0.x.1", "$Version$4.0.1",
                                            "$New$only news"};
  for (const std::string& body : answers) {
    auto server = Serve(body);
    EXPECT_EQ(CheckForUpdates(), 0) << body;
  }
  SetProgramFilePath((test::MakeTempDir("none") / "missing").string());
  auto server = Serve(answer_);
  EXPECT_EQ(CheckForUpdates(), 0);
  EXPECT_TRUE(ui_.texts.empty());
}

TEST_F(CheckForUpdatesTest, SwitchedOffOrWithoutAScreenNoRequestIsMade) {
  auto server = Serve(answer_);
  // Turning the setting off, having only a headless interface, having no interface, and an
  // unattended start each skip the request entirely, so the server records nothing.
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  EXPECT_EQ(CheckForUpdates(), 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 1);

  std::ostringstream out;
  HeadlessUi headless(out, 0);
  InstallUserInterface(&headless);
  EXPECT_EQ(CheckForUpdates(), 0);
  InstallUserInterface(nullptr);
  EXPECT_EQ(CheckForUpdates(), 0);
  InstallUserInterface(&ui_);
  // An unattended start on a desktop has nobody to answer either.
  SetUnattendedStart(true);
  EXPECT_EQ(CheckForUpdates(), 0);
  SetUnattendedStart(false);

  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(ui_.texts.empty());
}

TEST_F(CheckForUpdatesTest, SilentServerEndsTheCheckQuietly) {
  LocalHttpServer server(LocalHttpServer::Behaviour::Silent, "");
  WriteProfileString(kSettingsSection, kUpdateServerSetting, server.Server());
  // The request reaches the server, but the check gives up on the answer and returns 0 without
  // showing a box.
  EXPECT_EQ(CheckForUpdates(), 0);
  EXPECT_TRUE(ui_.texts.empty());
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(UpdateDownloadPage, BuiltFromTheServerSetting) {
  EXPECT_EQ(UpdateDownloadPage("update.velmarod.org"), "http://update.velmarod.org/download/velmarod/");
  EXPECT_EQ(UpdateDownloadPage("127.0.0.1:8080"), "http://127.0.0.1:8080/download/velmarod/");
  // A server setting that holds a path or a query gives no page at all.
  EXPECT_EQ(UpdateDownloadPage("evil.example/x?"), "");
}

}  // namespace
