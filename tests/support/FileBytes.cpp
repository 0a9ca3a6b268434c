/*
 * Reads and writes whole files with no translation, and leaves a bound socket's name on disk. A
 * file that cannot be opened reads as empty. Write failures and socket failures are reported
 * through gtest failures rather than return values.
 */
#include "support/FileBytes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <system_error>

namespace velmarod::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadString(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ignored;  // a folder that cannot be made shows as the failed open below
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is closed before it is checked, so a failed final flush also counts as a failure.
  out.close();
  if (!out) ADD_FAILURE() << "test file not written: " << path;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  WriteBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void MakeSocketName(const std::filesystem::path& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // ASSERT returns from this void function at once, so nothing is bound.
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating null in sun_path.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Bind creates the socket's name in the file system. Closing the socket leaves that name behind.
  EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(s);
}

}  // namespace velmarod::test
