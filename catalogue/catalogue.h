// The catalogue database: the one connection to fileshelf.db, the schema of
// `files`, the maintenance steps and the SQL failure exit.
//
// Every step prints its own messages on standard output and either returns
// (success) or ends the process with exit status 1; callers test nothing.
#pragma once

#include <sqlite3.h>

// The process's one SQLite connection. Opened by openCatalogue or by
// runQuery, closed by closeCatalogue, runQuery or sqlFailureExit; every
// statement of a run goes through it, which is why it is process-wide.
extern sqlite3* catalogueDb;
// Result code of the latest sqlite3_open or sqlite3_exec: 0 is success.
extern int lastResult;
// SQLite's error text for the latest failing sqlite3_exec; released with
// sqlite3_free right after it is printed.
extern char* lastErrorMessage;

// The statement that creates `files`: its names, column order, declared
// types and default are what operators' pages and scripts read.
extern const char* const createFilesTableSql;

// Opens fileshelf.db in the current folder, creating an empty database when
// it is absent. Prints the Open line; on failure prints the open error and
// exits with 1.
int openCatalogue();
// Closes the connection and prints the Close line.
int closeCatalogue();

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
void reportSqlError(const char* format);
