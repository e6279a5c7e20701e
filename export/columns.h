// The 24 columns that a run writes into a `files` row, named once: the
// insert of the export and sync run, the benchmark's row maker and the
// tests' queries take their column lists from this table. Its order is the
// insert's column list, and so the order of RowValues; `fileid` and
// `syncflag` are the table's own and not written. The schema's CREATE text
// (catalogue/) lists the same columns in its own order.
#pragma once

#include <cstddef>
#include <string>

#include "export/rowvalues.h"

// One written column: its name in `files` and the RowValues text it takes.
struct RowColumn {
  const char* name;
  std::string RowValues::*value;
};

inline constexpr RowColumn rowColumns[] = {
    {"area", &RowValues::area},
    {"areaname", &RowValues::areaname},
    {"filename", &RowValues::filename},
    {"description", &RowValues::description},
    {"longdescription", &RowValues::longdescription},
    {"password", &RowValues::password},
    {"privateid", &RowValues::privateid},
    {"size", &RowValues::size},
    {"filedate", &RowValues::filedate},
    {"lastaccesseddate", &RowValues::lastaccesseddate},
    {"filetime", &RowValues::filetime},
    {"lastaccessedtime", &RowValues::lastaccessedtime},
    {"uploader", &RowValues::uploader},
    {"neveroverwrite", &RowValues::neveroverwrite},
    {"neverdelete", &RowValues::neverdelete},
    {"freefile", &RowValues::freefile},
    {"copybeforedownload", &RowValues::copybeforedownload},
    {"offline", &RowValues::offline},
    {"failedscan", &RowValues::failedscan},
    {"freetime", &RowValues::freetime},
    {"downloads", &RowValues::downloads},
    {"cost", &RowValues::cost},
    {"haslongdescription", &RowValues::haslongdescription},
    {"storedpath", &RowValues::storedpath},
};

inline constexpr size_t rowColumnCount = sizeof rowColumns / sizeof *rowColumns;

// RowValues holds texts only, so a struct of 24 of them has every one in
// the table, once each when every entry names its own (the unit tests write
// a row through the table and read each text back from its column).
static_assert(rowColumnCount == 24, "a files row has 24 written columns");
static_assert(sizeof(RowValues) == rowColumnCount * sizeof(std::string),
              "every RowValues text has its column in rowColumns");

// A statement text put together from the table at compile time, so that
// no run spends an instruction on it. Pieces are appended in order:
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

// For the benchmark and the tests, not used by the program: the insert of
// one row with a `?` for each value in the table's order, for a prepared
// statement; the benchmark's row maker and the tests fill `files` with it.
inline constexpr ColumnText boundInsertSql = ColumnText()
                                                 .add("insert into files (")
                                                 .addNames()
                                                 .add(") VALUES (")
                                                 .addEach("?")
                                                 .add(")");
