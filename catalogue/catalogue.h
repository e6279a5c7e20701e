// The catalogue database: the one connection to fileshelf.db, the one way
// a statement text runs on it, the schema of `files`, the maintenance
// steps and the SQL failure exit.
//
// Every step prints its own messages on standard output and either returns
// (success) or ends the process with exit status 1; callers test nothing.
#pragma once

// The connection, the result code of the latest open or statement and
// SQLite's error text for the latest failing statement are this module's
// own: other modules run statements with runStatement and read or release
// the error only through reportSqlError, sqlFailureExit and
// releaseSqlError.

// SQLite's version text, for the banner.
const char* sqliteVersion();

// Opens the process's one connection, to fileshelf.db in the current
// folder, creating an empty database when it is absent, and prints the
// Open line. On failure prints the open error and exits with 1. Every
// open connection is closed at a failing end too (atFailingEnd), so that
// a transaction left open is rolled back and no journal stays behind.
void openCatalogue();
// openCatalogue without the Open line, for the query of /s, which prints
// neither an Open nor a Close line on success.
void openCatalogueQuietly();
// openCatalogue for a step that needs the catalogue as it is: an absent
// fileshelf.db is not created, and the failure says there is none. On
// failure prints the error and exits with 1.
void openExistingCatalogue();
// Closes the connection and prints the Close line.
void closeCatalogue();
// closeCatalogue without the Close line.
void closeCatalogueQuietly();

// A row callback of runStatement, as sqlite3_exec calls it. Its context is
// always null: each callback keeps what it takes in its own module's
// variables, so that every text of the run goes through the one call
// below in the same way.
using RowCallback = int (*)(void* context, int columns, char** values,
                            char** names);

// Runs `sql` (one or more statements) on the connection, calling
// `callback` for each result row, and keeps the result and, on failure,
// SQLite's error text for the report. A null `sql` is a text that could
// not be built: it fails as out of memory, with no error text. Returns
// whether the whole text ran.
bool runStatement(const char* sql, RowCallback callback = nullptr);

// The maintenance steps. Each runs its statement text; on failure, the SQL
// failure exit.
void createFilesTable();
void createIndexes();
void dropIndexes();
void reindexCatalogue();
void vacuumCatalogue();
void analyzeCatalogue();

// The reports of a failing statement. Each prints on standard error
// "SQL error: ", SQLite's error text (where it gave none, its text for the
// result code), `hint` and a line feed, through reportError (standard
// output flushed first), and releases the text. `hint` is what the
// failing step adds, as plain text; most steps add nothing.
void reportSqlError(const char* hint = "");
// The end of a failing statement: the report, the connection closed, the
// Close line printed, exit status 1.
[[noreturn]] void sqlFailureExit(const char* hint = "");
// The end of a failed step while the connection is open, after the step's
// own lines: the connection closed, the Close line as the run's last,
// exit status 1, through fatal.
[[noreturn]] void closedFailureExit();
// The system's error number of the latest file call of SQLite that failed
// on the connection (0: none), for a line that names the reason.
int lastSystemError();
// Releases the error text of a failure that is not reported.
void releaseSqlError();

// --- For tests -------------------------------------------------------------
// What the program uses only inside this module, declared for the tests
// and the benchmark.

// The statement that creates `files`: its names, column order, declared
// types and default are what operators' pages and scripts read. The tests
// and the benchmark's row maker make the table with it themselves.
extern const char* const createFilesTableSql;
