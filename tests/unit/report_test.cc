// The way out of a failed run: what a step registered for a failing end
// runs first, once, and the run ends with status 1 after the message.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/report.h"

namespace {

void sayUndone() { fprintf(stderr, "undone\n"); }

// An undo that itself ends the run fatally (an allocation that fails
// inside it): it is not run again, and the run still ends.
void failWhileUndoing() {
  fprintf(stderr, "undoing\n");
  fatal(stderr, "Error: out of memory\n");
}

TEST(FailingEndDeathTest, RunsWhatWasRegisteredThenEnds) {
  const struct {
    const char* label;
    void (*undo)();
    const char* printed;  // on standard error, whole
  } cases[] = {
      {"nothing registered", nullptr, "^Error: x\n$"},
      {"an undo, before the message", sayUndone, "^undone\nError: x\n$"},
      {"an undo that ends the run itself", failWhileUndoing,
       "^undoing\nError: out of memory\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          atFailingEnd(c.undo);
          fatal(stderr, "Error: x\n");
        },
        testing::ExitedWithCode(1), c.printed)
        << c.label;
  }
}

// A step that no longer holds what it registered takes it back: a later
// failure runs nothing.
TEST(FailingEndDeathTest, ALaterRegistrationReplacesTheEarlier) {
  EXPECT_EXIT(
      {
        atFailingEnd(sayUndone);
        atFailingEnd(nullptr);
        fatal(stderr, "Error: x\n");
      },
      testing::ExitedWithCode(1), "^Error: x\n$");
}

}  // namespace
