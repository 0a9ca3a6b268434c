// The store shared by threads and by processes, and a writer killed in the
// middle of its work. Children are forked before the parent opens the file
// and always leave through _exit().
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

std::string FreshPath() { return (test::MakeTempDir("shared") / "profile.sqlite").string(); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The lines of one writer, in the order they appear in a shared log.
std::vector<std::string> LinesOf(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> mine;
  for (const auto& l : lines) {
    // rfind from position 0 can only match at the start, so this is a starts-with test; callers
    // pass a prefix ending in a space, so "T1 " never matches "T10 ...".
    if (l.rfind(prefix, 0) == 0) mine.push_back(l);
  }
  return mine;
}

// The number of trailing 'x' runs from 0 to 49, so values differ in length: TextFor(53) is "text
// 53xxx".
std::string TextFor(int i) { return "text " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x'); }

// Opens read-only and passes only when the single row of integrity_check is "ok"; a failed open,
// prepare or step leaves ok false.
bool IntegrityOk(const std::string& path) {
  sqlite3* db = nullptr;
  bool ok = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
    }
    sqlite3_finalize(st);
  }
  // Called even when the open failed, since SQLite may hand back a handle in that case; closing a
  // null handle does nothing.
  sqlite3_close(db);
  return ok;
}

// Writes values without end and reports each finished round on fd.
[[noreturn]] void WriteUntilKilled(const std::string& path, int fd) {
  // Opened in the child after fork, so this process has its own connection.
  SettingsStore store(path);
  for (int i = 0;; ++i) {
    const std::string n = std::to_string(i);
    // Each exit code tells which step failed, but the parent treats any exit on its own as a
    // failure.
    if (!store.WriteInt("Settings", "Int " + n, i * 7 - 1000)) _exit(2);
    if (!store.WriteText("Settings", "Text " + n, TextFor(i))) _exit(3);
    if (!store.AppendText("Settings", "Previous Session Log", "line " + n + "\n")) _exit(4);
    // Counter is written after the other three values of the round and before the report, which
    // bounds what the parent may find for it.
    if (!store.WriteInt("Settings", "Counter", i)) _exit(5);
    // A round is reported only after all four writes returned true, so every reported number must
    // be fully readable later.
    if (write(fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(6);
  }
}

}  // namespace

TEST(SettingsStoreCrash, EverythingReportedWrittenSurvivesSigkill) {
  const std::string path = FreshPath();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child keeps only the write end.
    close(fds[0]);
    WriteUntilKilled(path, fds[1]);
  }
  // With its own write end closed, the parent reads end-of-file once the child is dead, which ends
  // the drain loop after the kill.
  close(fds[1]);

  // Let the child get well into its work, then kill it without warning.
  int last = -1, got = 0;
  while (last < 400 && read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) last = got;
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
  while (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) last = got;
  close(fds[0]);
  // If the child stopped before round 400, the loop above ended on end-of-file and this fails.
  ASSERT_GE(last, 400);

  // This process has never opened the file: it reads what the dead child left.
  SettingsStore store(path);
  // Every round up to last was reported as finished, so each of its values must be present and
  // whole.
  for (int i = 0; i <= last; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(store.GetInt("Settings", "Int " + n, INT32_MIN), i * 7 - 1000) << i;
    ASSERT_EQ(store.GetText("Settings", "Text " + n, "missing"), TextFor(i)) << i;
  }
  // The round that was running when the child died may or may not be there,
  // but never in part of a value.
  const int counter = store.GetInt("Settings", "Counter", -1);
  // Round last+1 may have written Counter before the kill cut off its report: with last = 412, 412
  // and 413 are both allowed.
  EXPECT_TRUE(counter == last || counter == last + 1) << counter << " vs " << last;
  const auto lines = SplitLines(store.GetText("Settings", "Previous Session Log", ""));
  // One line per reported round, plus at most one from the unreported round, whose append comes
  // before its Counter write.
  ASSERT_GE(lines.size(), static_cast<size_t>(last + 1));
  ASSERT_LE(lines.size(), static_cast<size_t>(last + 2));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i));
  EXPECT_TRUE(IntegrityOk(path));

  // And the file is still fully usable.
  ASSERT_TRUE(store.AppendText("Settings", "Previous Session Log", "after\n"));
  EXPECT_EQ(SplitLines(store.GetText("Settings", "Previous Session Log", "")).back(), "after");
}

TEST(SettingsStoreProcesses, TwoProcessesWriteAtTheSameTime) {
  const std::string path = FreshPath();
  constexpr int kRounds = 300;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SettingsStore store(path);
      const std::string me = "P" + std::to_string(c);
      for (int i = 0; i < kRounds; ++i) {
        const std::string n = std::to_string(i);
        // The values of the two children never coincide: P1 in round 5 writes 100005.
        if (!store.WriteInt("Settings", me + " value " + n, c * 100000 + i)) _exit(2);
        if (!store.AppendText("Settings", "Shared Log", me + " " + n + "\n")) _exit(3);
        if (!store.WriteText("Settings", "Last Writer", me)) _exit(4);
        // Reads in between must see whole values only.
        const std::string seen = store.GetText("Settings", "Last Writer", "");
        if (seen != "P0" && seen != "P1") _exit(5);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  SettingsStore store(path);
  const auto lines = SplitLines(store.GetText("Settings", "Shared Log", ""));
  // Every append of both children must be kept: 2 × 300 = 600 lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kRounds));
  for (int c = 0; c < 2; ++c) {
    const std::string me = "P" + std::to_string(c);
    // The two children's lines may interleave freely, but each child's own lines must keep its
    // order.
    const auto mine = LinesOf(lines, me + " ");
    ASSERT_EQ(mine.size(), static_cast<size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(mine[static_cast<size_t>(i)], me + " " + std::to_string(i));
      ASSERT_EQ(store.GetInt("Settings", me + " value " + std::to_string(i), -1), c * 100000 + i);
    }
  }
  const std::string last = store.GetText("Settings", "Last Writer", "");
  EXPECT_TRUE(last == "P0" || last == "P1");
  // One Int per round and child, plus "Shared Log" and "Last Writer": 602 names.
  EXPECT_EQ(store.Enumerate("Settings").size(), static_cast<size_t>(2 * kRounds + 2));
  EXPECT_TRUE(IntegrityOk(path));
}

TEST(SettingsStoreThreads, ManyThreadsOnSharedAndOwnObjects) {
  const std::string path = FreshPath();
  SettingsStore shared(path);
  constexpr int kThreads = 8, kRounds = 150;
  std::vector<std::thread> threads;
  // Each thread touches only its own slot, so the counters need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread keeps its own index; the rest is shared by reference.
    threads.emplace_back([&, t] {
      // Half the threads share one object, the others have their own
      // connection to the same file.
      SettingsStore own(path);
      SettingsStore& store = t % 2 == 0 ? shared : own;
      const std::string me = "T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string n = std::to_string(i);
        if (!store.WriteInt("Settings", me + " " + n, t * 1000 + i)) ++failures[t];
        if (!store.AppendText("Settings", "Log", me + " " + n + "\n")) ++failures[t];
        // Reads back through the same object right after the write, so a lost or misplaced write
        // counts as a failure.
        if (store.GetInt("Settings", me + " " + n, -1) != t * 1000 + i) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  const auto lines = SplitLines(shared.GetText("Settings", "Log", ""));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds));
  for (int t = 0; t < kThreads; ++t) {
    const std::string me = "T" + std::to_string(t);
    const auto mine = LinesOf(lines, me + " ");
    ASSERT_EQ(mine.size(), static_cast<size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(mine[static_cast<size_t>(i)], me + " " + std::to_string(i));
  }
  // 8 × 150 = 1200 integer names plus the shared "Log": 1201.
  EXPECT_EQ(shared.Enumerate("Settings").size(), static_cast<size_t>(kThreads * kRounds + 1));
}

TEST(SettingsStoreProcesses, AForkedChildDoesNotReuseItsParentsConnection) {
  const std::string path = FreshPath();
  SettingsStore store(path);
  // The parent uses the store before the fork, so the child inherits an object that has already
  // been used.
  ASSERT_TRUE(store.WriteInt("Settings", "Before Fork", 1));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Same object, new process: it must open a connection of its own.
    const bool ok = store.GetInt("Settings", "Before Fork", 0) == 1 &&
                    store.WriteInt("Settings", "From Child", 2) &&
                    store.AppendText("Settings", "Log", "child\n");
    // _exit skips the child's destructors, including that of its copy of store, and the test
    // framework's exit handling.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(store.GetInt("Settings", "From Child", 0), 2);
  ASSERT_TRUE(store.AppendText("Settings", "Log", "parent\n"));
  // The child's piece comes first because the parent appended only after waitpid returned.
  EXPECT_EQ(store.GetText("Settings", "Log", ""), "child\nparent\n");
  EXPECT_TRUE(IntegrityOk(path));
}
