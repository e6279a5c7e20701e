// The SQL functions of the program's own, which every connection it opens
// offers to the operator's SQL (/s, publish.sql): from_codepage, which
// reads the server's single-byte texts as UTF-8, and html, which escapes a
// text for a page. They take nothing from the platform: every build gives
// the same bytes.
#pragma once

struct sqlite3;

// Registers from_codepage(X, N) and html(X) on `db`: deterministic (the
// same arguments give the same result) and innocuous (they read nothing
// but their arguments). Returns SQLite's result code of the first
// registration that failed, SQLITE_OK when both are in place.
int registerTextFunctions(sqlite3* db);
