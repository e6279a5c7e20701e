// The publish step: the copy of fileshelf.db that web pages read, made
// whole and settled in a private place, then written over the pages' file
// through SQLite's online backup, so that a page that keeps its connection
// open sees the new copy at its next read and never half of one.
#pragma once

#include <string>

// The wait for the pages' readers when the command line names none.
constexpr int defaultPublishWait = 30;

// Reads the wait argument of /p: a whole number of seconds, digits only,
// from 0 to the most that SQLite's busy timeout takes in milliseconds.
// Returns whether `text` is one, and sets `seconds` to it.
bool parsePublishWait(const char* text, int* seconds);

// Publishes the open catalogue to the database file `path`, in order:
// refuses a `path` that is fileshelf.db itself (by file identity), a
// link, a file with a second name or another account's, or one that a
// link on its way leads to, and holds the folder of `path` as it was
// checked (the file and its journal are then written there and nowhere
// else); copies the catalogue with VACUUM INTO into a file of its own in
// the account's temporary folder; refuses a copy with rows still marked
// by a sync; runs publish.sql from the program's folder on the copy, when
// there is one, and vacuums it again; copies it into `path` with the
// online backup, waiting up to `seconds` for the readers of `path`, and
// fails when `path` no longer names the file written. The
// private copy is removed on every way out. Prints its progress lines; on
// any failure prints its error, removes the copy, closes the catalogue
// with its Close line and exits with 1, `path` as it was.
void publishCatalogue(const std::string& path, int seconds);
