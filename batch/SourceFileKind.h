#pragma once
// A source must be a regular file. A named pipe would hold the run in
// open() and read() for ever (and a Stop with it), a device such as
// /dev/urandom gives endless noise that would be "restored" and passed off
// as a recording, and a folder or a socket holds no audio at all. Such a
// name is refused before the run touches anything, with what it is.
#include <string>

namespace velmarod {

// Why `path` is no file that holds a recording ("it is a named pipe
// (FIFO)", "it is a link to /dev/urandom, a character device", a link that
// leads to no file or round in a circle, ...), or "" when it is a regular
// file (also through links) or when nothing has the name, which the run
// reports in its own words.
std::string WhyNoRegularFile(const std::string& path);

// The same for a file already open: "" for a regular file.
std::string WhyNoRegularFile(int fd);

}  // namespace velmarod
