/*
 * Picks the entry context a call works for: a thread-local pointer set by scopes, else a
 * process-wide foreground pointer. Each scope saves the value it replaces and puts it back when
 * destroyed, so nested scopes must end in reverse order.
 */
#include "core/EntryContext.h"

namespace velmarod {

namespace {
thread_local EntryContext* tContext = nullptr;
thread_local bool tNoForeground = false;
std::atomic<EntryContext*> gForeground{nullptr};
}  // namespace

EntryContext* CurrentEntryContext() {
  if (tContext != nullptr) return tContext;
  // A thread under NoForegroundEntryContext gets null here rather than the foreground entry.
  return tNoForeground ? nullptr : gForeground.load();
}
EntryContext* ThreadEntryContext() { return tContext; }

EntryContextScope::EntryContextScope(EntryContext* context) : previous_(tContext) { tContext = context; }
EntryContextScope::~EntryContextScope() { tContext = previous_; }

NoForegroundEntryContext::NoForegroundEntryContext() : previous_(tNoForeground) { tNoForeground = true; }
NoForegroundEntryContext::~NoForegroundEntryContext() { tNoForeground = previous_; }

ForegroundEntryContext::ForegroundEntryContext(EntryContext* context) : previous_(gForeground.exchange(context)) {}
ForegroundEntryContext::~ForegroundEntryContext() { gForeground.store(previous_); }

}  // namespace velmarod
