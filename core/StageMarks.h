#pragma once
// Moments at which a run passes from one stage to the next (the start of the
// run, the decoding, each pass's windows, chunks and junctions, the output,
// the end of each file's entry, the end), so that the whole-program
// benchmarks can show how long each stage takes. When the environment variable VELMAROD_STAGE_TIMES names a file as
// the first mark is made, every mark appends one line to it: the monotonic
// clock in seconds (the clock that the benchmark reads too) and the stage's
// name, then, for a mark that concerns one file of the run, a tab and that
// file's name, so that the stages of files whose work overlaps can be told
// apart. Without it a mark costs one look at a flag. Thread-safe.
#include <string>

namespace velmarod {

// file: the file the stage concerns; empty for a stage of the whole run.
void MarkStage(const std::string& name, const std::string& file = std::string());

}  // namespace velmarod
