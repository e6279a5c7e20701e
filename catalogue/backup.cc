// The backup in tries. SQLite's pager keeps its pending lock, which stops
// every new reader, for as long as its busy handler waits, so a single
// wait of the whole length would hold the pages back for all of it: the
// wait goes in tries of a second each instead, the backup let go between
// them. Relies on SQLite and on the platform's steady clock alone.
#include "catalogue/backup.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

// The longest that the backup holds the pages' new readers back at a
// time, and the pause after it in which they read.
constexpr int holdMilliseconds = 1000;
constexpr int pauseMilliseconds = 200;

long long now() { return static_cast<long long>(steadyMilliseconds()); }

// The busy handler of one try: asks for the lock again until the try's
// end (steadyMilliseconds' count at `end`), in bursts of
// `triesInBurst` asks one right after the other, then a millisecond's
// pause. The pending lock can be taken only at a moment when no reader is
// in the middle of taking its own read lock; pages that read all the time
// leave such moments short and often, and sqlite3_busy_timeout, which
// asks a few times a second at most, met none in a whole wait beside
// eight of them. A burst meets them; the pauses keep the wait for a
// long reader at a few per cent of a core.
constexpr int triesInBurst = 64;
int retryUntil(void* end, int count) {
  if (now() >= *static_cast<long long*>(end)) return 0;
  if (count % triesInBurst == triesInBurst - 1) sqlite3_sleep(1);
  return 1;
}

}  // namespace

int backupWhileRead(sqlite3* to, sqlite3* from, int seconds) {
  const long long deadline = now() + seconds * 1000LL;
  int result = SQLITE_ERROR;
  for (;;) {
    long long tryEnd =
        now() + std::clamp<long long>(deadline - now(), 0, holdMilliseconds);
    sqlite3_busy_handler(to, retryUntil, &tryEnd);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
      result = SQLITE_ERROR;
      break;
    }
    result = sqlite3_backup_step(backup, -1);
    // Ends the try's write transaction, and with it every lock of it.
    sqlite3_backup_finish(backup);
    const long long rest = deadline - now();
    if ((result != SQLITE_BUSY && result != SQLITE_LOCKED) || rest <= 0) break;
    sqlite3_sleep(int(std::min<long long>(rest, pauseMilliseconds)));
  }
  // The handler's end lives in this call only.
  sqlite3_busy_handler(to, nullptr, nullptr);
  return result;
}
