// Statement texts made from the column table (export/columns.h) at compile
// time, for the tests' queries and the benchmark's row maker: they name
// the 24 written columns in the insert's order without writing them out.
#pragma once

#include <cstddef>

#include "export/columns.h"

// A statement text put together from the table at compile time. Pieces
// are appended in order:
//   constexpr ColumnText query =
//       ColumnText().add("select ").addNames().add(" from files");
// REQUIRES: a constexpr variable holds it, so that a text longer than the
// room fails the build instead of overrunning it.
struct ColumnText {
  char text[512] = {};
  size_t size = 0;

  // Appends `piece`.
  constexpr ColumnText& add(const char* piece) {
    while (*piece) text[size++] = *piece++;
    return *this;
  }
  // Appends the column names, joined by ','.
  constexpr ColumnText& addNames() {
    for (size_t i = 0; i < rowColumnCount; ++i) {
      if (i) add(",");
      add(rowColumns[i].name);
    }
    return *this;
  }
  // Appends `each` once for every column, joined by ',': a value's
  // placeholder or conversion.
  constexpr ColumnText& addEach(const char* each) {
    for (size_t i = 0; i < rowColumnCount; ++i) {
      if (i) add(",");
      add(each);
    }
    return *this;
  }
};

// The insert of one row with a `?` for each value in the table's order,
// for a prepared statement; the benchmark's row maker and the tests fill
// `files` with it.
inline constexpr ColumnText boundInsertSql = ColumnText()
                                                 .add("insert into files (")
                                                 .addNames()
                                                 .add(") VALUES (")
                                                 .addEach("?")
                                                 .add(")");
