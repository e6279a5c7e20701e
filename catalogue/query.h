// The ad-hoc query of /s: runs SQL text on fileshelf.db and shows the rows
// on the console (text mode) or also as an HTML table in sqloutput.htm.
#pragma once

#include "platform/platform.h"

// Output mode of the query: 0 text, 1 HTML. Set once by openHtmlOutput;
// printRow, called back by SQLite, reads it, hence process-wide.
extern int htmlMode;
// How many header rows went into sqloutput.htm; only whether it is 0
// matters: the table has one header, before the first row of the run.
extern int htmlHeaderWritten;
// The stream of sqloutput.htm. It lives for the whole process, so that an
// exit in the middle of a query still closes the file.
extern SharedTextFile htmlFile;

// Opens fileshelf.db (openDatabase), runs `sql` (one or more statements)
// with printRow as the row callback and closes the database. Prints no
// Open or Close line on success. A failing open prints the open error and
// exits with 1; a failing statement ends through the SQL failure exit.
int runQuery(const char* sql);

// Row callback of runQuery: prints (and in HTML mode writes) one row.
// Always returns 0, so SQLite goes on with the next row.
int printRow(void* context, int columns, char** values, char** names);

// Sets HTML mode and opens sqloutput.htm. A failed open is not reported
// here: the query still runs and echoes its rows, later writes to the
// stream do nothing, and closeHtmlOutput reports it.
void openHtmlOutput();
// Writes the closing "</table>" line and closes sqloutput.htm. When the
// file could not be opened, or a write to it failed, prints one line on
// standard error that says so and why, and exits with 1.
void closeHtmlOutput();
