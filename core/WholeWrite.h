#pragma once
// One write that goes on until every byte is written: records and marks are
// small, but a signal or a full pipe can still cut a write short.
#include <string>

namespace velmarod {

// Writes all of text to fd, going on after a write that was interrupted or
// wrote only part. False with errno set when it could not.
bool WriteWhole(int fd, const std::string& text);

}  // namespace velmarod
