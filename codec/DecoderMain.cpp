// velmarod-decoder: the decoding graph of the sources the program hands to
// GStreamer, one after another, in a process of its own (see
// codec/DecoderProcess.h). Not a command for a user.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "codec/DecoderProcess.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--decode") != 0) {
    std::fprintf(stderr, "velmarod-decoder: the program starts it for each source it decodes; it takes no "
                         "command of a user\n");
    return 2;
  }
  // The records go to the run through the descriptor that was standard
  // output; what a library prints there goes to standard error instead, so
  // that nothing else ever reaches the pipe.
  // Not handed on to the helpers it starts (the plugin scanner): the run
  // sees the pipe's end when the decoder ends.
  const int records = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (records < 0 || ::dup2(2, 1) < 0) return 2;
  const int status = velmarod::ServeDecodeRequest(0, records);
  // What the system's libraries keep is left to the end of the process:
  // their teardown would only cost time.
  std::fflush(nullptr);
  _exit(status);
}
