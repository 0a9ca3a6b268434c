#include "core/EntryContext.h"

namespace velmarod {

namespace {
thread_local EntryContext* tContext = nullptr;
std::atomic<EntryContext*> gForeground{nullptr};
}  // namespace

EntryContext* CurrentEntryContext() { return tContext != nullptr ? tContext : gForeground.load(); }
EntryContext* ThreadEntryContext() { return tContext; }

EntryContextScope::EntryContextScope(EntryContext* context) : previous_(tContext) { tContext = context; }
EntryContextScope::~EntryContextScope() { tContext = previous_; }

ForegroundEntryContext::ForegroundEntryContext(EntryContext* context) : previous_(gForeground.exchange(context)) {}
ForegroundEntryContext::~ForegroundEntryContext() { gForeground.store(previous_); }

}  // namespace velmarod
