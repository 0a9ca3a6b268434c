// The time an entry was worked on adds up its spans of work and leaves out
// what lies between them and the time the run was held. The bounds come from
// the sleeps, which last at least as long as asked, and from the wall time
// measured around the whole, never from the machine's speed.
#include "batch/EntryWorkTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/RunFlags.h"

using namespace velmarod;

namespace {

enum class Act { Begin, End, Work, Wait, Hold, OpenNestedSpan, CloseNestedSpan };
struct Step {
  Act act;
  int ms = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

}  // namespace

TEST(EntryWorkTimeTest, OnlyTheSpansOfWorkCountAndNeitherTheWaitsBetweenThemNorAHold) {
  using A = Act;
  const Case cases[] = {
      {"one span", {{A::Begin}, {A::Work, 200}, {A::End}}},
      {"a wait between two spans", {{A::Begin}, {A::Work, 100}, {A::End}, {A::Wait, 400}, {A::Begin}, {A::Work, 100},
                                    {A::End}}},
      {"a hold inside a span", {{A::Begin}, {A::Work, 100}, {A::Hold, 500}, {A::Work, 100}, {A::End}}},
      {"a hold while waiting", {{A::Begin}, {A::Work, 100}, {A::End}, {A::Hold, 400}, {A::Begin}, {A::Work, 50},
                                {A::End}}},
      {"a span still open", {{A::Begin}, {A::Work, 150}}},
      {"a span inside a span leaves the outer one open",
       {{A::Begin}, {A::OpenNestedSpan}, {A::Work, 100}, {A::CloseNestedSpan}, {A::Work, 100}, {A::End},
        {A::Wait, 300}}},
  };
  using Clock = std::chrono::steady_clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryWorkTime time;
    std::unique_ptr<EntryWorkTime::Span> nested;
    long long worked = 0;    // ms slept inside spans, not held
    long long excluded = 0;  // ms slept outside spans or held
    int spans = 0;
    bool open = false;
    const Clock::time_point start = Clock::now();
    for (const Step& step : c.steps) {
      const auto sleep = [&step] { std::this_thread::sleep_for(std::chrono::milliseconds(step.ms)); };
      switch (step.act) {
        case A::Begin:
          time.Begin();
          open = true;
          ++spans;
          break;
        case A::End:
          time.End();
          open = false;
          break;
        case A::Work:
        case A::Wait:
          sleep();
          (open ? worked : excluded) += step.ms;
          break;
        case A::Hold:
          SetRunHeld(true);
          sleep();
          SetRunHeld(false);
          excluded += step.ms;
          break;
        case A::OpenNestedSpan:
          nested = std::make_unique<EntryWorkTime::Span>(time);
          break;
        case A::CloseNestedSpan:
          nested.reset();
          break;
      }
    }
    const uint32_t ms = time.Ms();
    const long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Each reading of the millisecond clock may be off by one.
    EXPECT_GE(static_cast<long long>(ms) + 2 * spans, worked);
    EXPECT_LE(static_cast<long long>(ms), wall - excluded + 2 * spans);
  }
}
