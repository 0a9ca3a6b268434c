#pragma once
// Whole files as bytes, for the tests that make their input files and look at
// what the program wrote. Nothing is translated: no line ends, no encoding.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmarod::test {

// The bytes of the file; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
// The same bytes in a string, for files compared or searched as text.
std::string ReadString(const std::filesystem::path& path);

// Replaces the file with these bytes, making its folder first when it is
// missing. A file that cannot be written fails the test that asked for it.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Leaves a socket's name at path (a socket bound there, then let go), as
// something that stands under a file's name and is no file.
void MakeSocketName(const std::filesystem::path& path);

}  // namespace velmarod::test
