// The ad-hoc query of /s: runs SQL text on fileshelf.db and shows the rows
// on the console (text mode) or also as an HTML table in sqloutput.htm.
#pragma once

// Opens fileshelf.db (openCatalogueQuietly), runs `sql` (one or more
// statements) with printRow as the row callback and closes the database.
// Prints no Open or Close line on success. A failing open prints the open
// error and exits with 1; a failing statement ends through the SQL failure
// exit.
void runQuery(const char* sql);

// Sets HTML mode and opens sqloutput.htm for a new table. A failed open is
// not reported here: the query still runs and echoes its rows, nothing is
// written to the file, and closeHtmlOutput reports it.
void openHtmlOutput();
// Writes the closing "</table>" line, closes sqloutput.htm and ends HTML
// mode. When the file could not be opened, or a write to it or its close
// failed, prints one line on standard output that says so and why (the
// first failure's reason), and exits with 1.
void closeHtmlOutput();

// --- For tests -------------------------------------------------------------
// What the program uses only inside this module, declared for the tests
// and the fuzz targets, which hand it rows without a database.

// Row callback of runQuery: prints (and in HTML mode writes) one row.
// Always returns 0, so SQLite goes on with the next row.
int printRow(void* context, int columns, char** values, char** names);
