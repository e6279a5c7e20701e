// The way out of a failed run: what steps registered for a failing end
// runs first, the latest first, each once, and the run ends with status 1
// after the message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/report.h"

namespace {

void undoA() { fprintf(stderr, "a\n"); }
void undoB() { fprintf(stderr, "b\n"); }

// An undo that itself ends the run fatally (an allocation that fails
// inside it): it is not run again, the others still run, and the run
// still ends.
void failWhileUndoing() {
  fprintf(stderr, "undoing\n");
  fatal(stderr, "Error: out of memory\n");
}

void (*actionOf(char name))() {
  switch (name) {
    case 'a': return undoA;
    case 'b': return undoB;
    default: return failWhileUndoing;
  }
}

// `steps` in order: "+x" registers action x, "-x" takes it back, "+0"
// registers null; then the run ends through fatal.
void registerThenFail(const std::string& steps) {
  for (size_t at = 0; at + 1 < steps.size(); at += 3) {
    const char name = steps[at + 1];
    if (steps[at] == '-')
      cancelAtFailingEnd(actionOf(name));
    else
      atFailingEnd(name == '0' ? nullptr : actionOf(name));
  }
  fatal(stderr, "Error: x\n");
}

TEST(FailingEndDeathTest, RunsWhatIsRegisteredLatestFirstThenEnds) {
  const struct {
    const char* steps;
    const char* printed;  // on standard error, whole
  } cases[] = {
      {"", "^Error: x\n$"},
      {"+a", "^a\nError: x\n$"},
      {"+0", "^Error: x\n$"},
      {"+f", "^undoing\nError: out of memory\n$"},
      {"+a +b", "^b\na\nError: x\n$"},
      {"+a +b -b", "^a\nError: x\n$"},
      {"+a +b -a", "^b\nError: x\n$"},
      {"+a -a", "^Error: x\n$"},
      // One registration of two is taken back, the latest.
      {"+a +b +a -a", "^b\na\nError: x\n$"},
      // Taking back what is not registered changes nothing.
      {"+a -b", "^a\nError: x\n$"},
      {"-a +a", "^a\nError: x\n$"},
      // A fatal end inside an action runs the rest, each once.
      {"+a +f +b", "^b\nundoing\na\nError: out of memory\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(registerThenFail(c.steps), testing::ExitedWithCode(1),
                c.printed)
        << '"' << c.steps << '"';
  }
}

// The list has room for maxFailingEnds actions: the one past it ends the
// run with its line, after the actions already registered ran.
TEST(FailingEndDeathTest, ARegistrationPastTheRoomEndsTheRun) {
  std::string undoneByAll;
  for (int i = 0; i < maxFailingEnds; ++i) undoneByAll += "a\n";
  EXPECT_EXIT(
      {
        // The line goes to standard output: shown here on standard error.
        dup2(fileno(stderr), fileno(stdout));
        for (int i = 0; i < maxFailingEnds; ++i) atFailingEnd(undoA);
        atFailingEnd(undoB);
        fprintf(stderr, "not reached\n");
      },
      testing::ExitedWithCode(1),
      "^" + undoneByAll +
          "Error: too many actions registered for a failing end\n$");
}

}  // namespace
