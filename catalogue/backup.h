// The online backup into a database file that others read while it is
// written: the one way the publish writes the pages' file, and the way the
// publish's floor bench writes it too, so that the two do the same work.
#pragma once

#include <sqlite3.h>

// Copies the main database of `from` over that of `to` with SQLite's
// online backup, in one step, waiting up to `seconds` for the readers of
// `to`: in tries of about a second, each with a busy handler of its own,
// the backup let go and new readers let in for a short pause between two
// tries. Returns SQLite's code of the last try: SQLITE_DONE once copied,
// SQLITE_BUSY or SQLITE_LOCKED when readers outlasted the wait, any other
// on a failure, whose text is then on `to`. Leaves no busy handler on `to`.
int backupWhileRead(sqlite3* to, sqlite3* from, int seconds);
