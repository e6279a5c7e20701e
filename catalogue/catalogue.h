// The catalogue database: the one connection to fileshelf.db, the one way
// a statement text runs on it, the schema of `files`, the maintenance
// steps and the SQL failure exit.
//
// Every step prints its own messages on standard output and either returns
// (success) or ends the process with exit status 1; callers test nothing.
#pragma once

struct sqlite3;

// The process's one SQLite connection. Opened by openDatabase (through
// openCatalogue or runQuery), closed by closeCatalogue, runQuery or
// sqlFailureExit; every statement of a run goes through it, which is why it
// is process-wide.
extern sqlite3* catalogueDb;
// Result code of the latest open or runStatement: 0 is success.
extern int lastResult;
// SQLite's error text for the latest failing runStatement, or null where
// SQLite gave none; released with sqlite3_free right after it is printed.
extern char* lastErrorMessage;

// The statement that creates `files`: its names, column order, declared
// types and default are what operators' pages and scripts read.
extern const char* const createFilesTableSql;

// SQLite's version text, for the banner.
const char* sqliteVersion();

// Opens fileshelf.db in the current folder into catalogueDb, creating an
// empty database when it is absent. Prints nothing on success; on failure
// prints the open error and exits with 1.
void openDatabase();
// openDatabase, then the Open line.
void openCatalogue();
// Closes the connection and prints the Close line.
void closeCatalogue();

// A row callback of runStatement, as sqlite3_exec calls it. Its context is
// always null: each callback keeps what it takes in its own module's
// variables, so that every text of the run goes through the one call
// below in the same way.
using RowCallback = int (*)(void* context, int columns, char** values,
                            char** names);

// Runs `sql` (one or more statements) on catalogueDb, calling `callback`
// for each result row, and fills lastResult and lastErrorMessage. A null
// `sql` is a text that could not be built: it fails as out of memory,
// with no error text. Returns whether the whole text ran.
bool runStatement(const char* sql, RowCallback callback = nullptr);

// The maintenance steps. Each runs its statement text; on failure, the SQL
// failure exit.
void createFilesTable();
void createIndexes();
void dropIndexes();
void reindexCatalogue();
void vacuumCatalogue();
void analyzeCatalogue();

// The end of a failing statement: `format` (one %s, for the error text) on
// standard error, the text released, the connection closed, the Close line
// printed, exit status 1.
[[noreturn]] void sqlFailureExit(const char* format);

// "SQL error: %s\n": the plain failure message.
extern const char* const plainSqlError;
// The failure message that hints at a missing table.
extern const char* const hintSqlError;

// Prints `format` with SQLite's error text on standard error and releases
// the text. Where SQLite gave none, its text for lastResult is printed.
// Standard output is flushed first, so that a log of both streams shows
// the error after the lines of the steps before it.
void reportSqlError(const char* format);
