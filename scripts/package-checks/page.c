/* A web page's reads of the published copy, as a Windows program of its
 * own with the SQLite that the program ships:
 *   page DATABASE MODE BUSYMS STOP OUT
 * MODE "keep": one connection for the whole run, as a web server or a
 * pooled connection holds it, reading "select count(*) from files" every
 * 100 ms. MODE "poll": a connection opened and closed for each read.
 * MODE "hold": one read transaction, begun and read once, then held (a
 * reader in the middle of a long page) until STOP exists.
 * Every connection waits up to BUSYMS milliseconds for a lock. Each read
 * appends one line to OUT: the count, or "error CODE MESSAGE"; "hold"
 * writes "holding COUNT" once it holds the transaction. Ends when STOP
 * exists: status 0, or 2 for a wrong call. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sqlite3.h"

static FILE* out;

static sqlite3* openPage(const char* path, int busyMs) {
  sqlite3* db = NULL;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL);
  if (rc != SQLITE_OK) {
    fprintf(out, "error %d open: %s\n", rc, db ? sqlite3_errmsg(db) : "no memory");
    fflush(out);
    sqlite3_close(db);
    return NULL;
  }
  sqlite3_busy_timeout(db, busyMs);
  return db;
}

/* One count through DB; a line to OUT either way. With KEEPOPEN the
 * statement is left open, so its read transaction (and lock) stays. */
static sqlite3_stmt* readCount(sqlite3* db, const char* prefix, int keepOpen) {
  sqlite3_stmt* stmt = NULL;
  int rc = sqlite3_prepare_v2(db, "select count(*) from files", -1, &stmt, NULL);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    fprintf(out, "%s%lld\n", prefix, sqlite3_column_int64(stmt, 0));
  } else {
    fprintf(out, "error %d read: %s\n", rc, sqlite3_errmsg(db));
    keepOpen = 0;
  }
  fflush(out);
  if (!keepOpen) {
    sqlite3_finalize(stmt);
    stmt = NULL;
  }
  return stmt;
}

static int stopped(const char* stop) {
  return GetFileAttributesA(stop) != INVALID_FILE_ATTRIBUTES;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: page DATABASE keep|poll|hold BUSYMS STOP OUT\n");
    return 2;
  }
  const char* path = argv[1];
  const char* mode = argv[2];
  int busyMs = atoi(argv[3]);
  const char* stop = argv[4];
  out = fopen(argv[5], "a");
  if (!out) {
    fprintf(stderr, "page: cannot open %s\n", argv[5]);
    return 2;
  }
  sqlite3* db = NULL;
  if (strcmp(mode, "hold") == 0) {
    db = openPage(path, busyMs);
    sqlite3_stmt* held = db ? readCount(db, "holding ", 1) : NULL;
    while (!stopped(stop)) Sleep(20);
    sqlite3_finalize(held);
  } else if (strcmp(mode, "keep") == 0) {
    db = openPage(path, busyMs);
    while (db && !stopped(stop)) {
      readCount(db, "", 0);
      Sleep(100);
    }
  } else if (strcmp(mode, "poll") == 0) {
    while (!stopped(stop)) {
      sqlite3* once = openPage(path, busyMs);
      if (once) readCount(once, "", 0);
      sqlite3_close(once);
      Sleep(100);
    }
  } else {
    fprintf(stderr, "page: no mode %s\n", mode);
    return 2;
  }
  sqlite3_close(db);
  fclose(out);
  return 0;
}
