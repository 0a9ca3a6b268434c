#include "core/RunFlags.h"

#include <atomic>

namespace velmarod {
namespace {

std::atomic<int> gUserAbort{0};
std::atomic<int> gProcessing{0};

}  // namespace

int GetUserAbort() { return gUserAbort.load(); }
void SetUserAbort(int value) { gUserAbort.store(value); }

int GetProcessingFlag() { return gProcessing.load(); }
void SetProcessingFlag(int value) { gProcessing.store(value); }

}  // namespace velmarod
