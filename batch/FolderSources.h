#pragma once
// Which files of the current folder "All" and "/fl=*" take as sources. A run
// leaves files of its own beside the recordings while it works: the
// temporary WAV (and its second copy), the partial file of a destination
// being written, scratch files beside them. Such a file is no recording
// of the user's; taken as one, a half-written temporary WAV would be
// "restored" and passed off as a success. A file that another run holds at
// that moment (the source it works on, the files it writes) is left to that
// run as well.
#include <string>
#include <vector>

namespace velmarod {

// Why `name` (a file of the current folder) is no source for "All", or ""
// when it is one. tmpSuffix and temporaryExtension are those of the runs'
// temporary names ("_TMP" and "WAV" by default); the extension is compared
// without regard to case.
std::string WhyNoSourceForAll(const std::string& name, const std::string& tmpSuffix,
                              const std::string& temporaryExtension);

// Whether another run of the program holds the file now (the lock a run
// keeps on its source and on the files it writes).
bool HeldByAnotherRun(const std::string& name);

// The names of `found` that are sources, in their order, by the stored
// "Tmp File Suffix" and the temporary extension of this run; each name left
// out is written to the session log with the reason, and so is each name
// left out for its name alone to the final report. A name holding a carriage
// return is left out (the file list cannot hold it). A file under the name
// that the stored "Old File Suffix" gives a listed file, whose listed name
// no file has, is listed under that listed name (logged): a run stopped
// after renaming it left it so.
// A WavPack file's correction file beside it is left out (logged): it is
// restored with that file.
std::vector<std::string> KeepSourcesForAll(const std::vector<std::string>& found);

// The WavPack file whose correction file `name` is ("take.wv" for
// "take.wvc"), when that file is there; else "". Such a file is no source of
// its own: it is restored with the file it corrects.
std::string CorrectedByCorrectionFile(const std::string& name);

// The listed name from which "Old File Suffix" makes `name` ("b.wav" for
// "b_OLD.wav" with "_OLD"), or "" when no listed name gives it.
std::string ListedNameOfOldSuffixName(const std::string& name, const std::string& oldSuffix);

}  // namespace velmarod
