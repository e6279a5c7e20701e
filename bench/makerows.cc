// makerows: fills a large `files` table fast, for the query benchmark.
//
//   WILDCAT_CATALOGUE=catalogue.json makerows DATABASE
//
// Creates `files` in DATABASE (with the program's own statement) and walks
// the catalogue through the stand-in exactly as an export does, turning
// every record into its row with the program's own buildRowValues. Unlike
// the program it writes all rows in one transaction through one prepared
// statement: the rows are the ones an export of the catalogue into a fresh
// database gives (fileid 1, 2, ...), in seconds instead of minutes. Only
// the benchmark's query cases use it; the export and sync cases measure
// the program itself.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "tests/column_texts.h"
#include "export/rowvalues.h"
#include "wildcat/wcsrv2.h"

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what) {
  fprintf(stderr, "makerows: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  exit(1);
}

void run(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(db, sql);
}

void bind(sqlite3_stmt* insert, int column, const std::string& text) {
  sqlite3_bind_text(insert, column, text.data(), int(text.size()),
                    SQLITE_STATIC);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: WILDCAT_CATALOGUE=FILE makerows DATABASE\n");
    return 2;
  }
  if (!WildcatServerConnect(nullptr) || !WildcatServerCreateContext() ||
      !LoginSystem()) {
    fprintf(stderr, "makerows: the stand-in serves no catalogue\n");
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) fail(db, argv[1]);
  run(db, createFilesTableSql);
  // A table to read, not a record of a run: no journal, no syncing, and a
  // cache of 256 MiB. None of it is stored in the file, and the rows are
  // the same.
  run(db, "PRAGMA journal_mode = OFF");
  run(db, "PRAGMA synchronous = OFF");
  run(db, "PRAGMA cache_size = -262144");
  run(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, boundInsertSql.text, -1, &insert, nullptr) !=
      SQLITE_OK)
    fail(db, "prepare");

  FileRec rec{};
  FullFileRec full{};
  RowValues row;
  uint32_t walk = 0;
  long rows = 0;
  if (GetFirstFileRec(0, &rec, &walk)) {
    do {
      if (!GetFullFileRec(&rec, &full)) continue;
      buildRowValues(rec, full, row);
      for (size_t i = 0; i < rowColumnCount; ++i)
        bind(insert, int(i) + 1, row.*rowColumns[i].value);
      if (sqlite3_step(insert) != SQLITE_DONE) fail(db, "insert");
      sqlite3_reset(insert);
      ++rows;
    } while (GetNextFileRec(0, &rec, &walk));
  }
  sqlite3_finalize(insert);
  run(db, "COMMIT");
  sqlite3_close(db);
  WildcatServerDeleteContext();
  printf("%ld rows\n", rows);
  return 0;
}
