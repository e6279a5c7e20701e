// The 24 columns that a run writes into a `files` row, as a table made
// from ROW_COLUMNS (export/rowvalues.h): the insert of the export and sync
// run, the benchmark's row maker and the tests' queries take their column
// lists from it. Its order is the insert's column list, and so the order
// of RowValues. The schema's CREATE text (catalogue/) lists the same
// columns in its own order.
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
#define ROW_COLUMN(column) {#column, &RowValues::column},
    ROW_COLUMNS(ROW_COLUMN)
#undef ROW_COLUMN
};

inline constexpr size_t rowColumnCount = sizeof rowColumns / sizeof *rowColumns;
static_assert(rowColumnCount == 24, "a files row has 24 written columns");

// The column names joined by ',': an insert's column list.
inline std::string columnNames() {
  std::string names;
  for (const RowColumn& column : rowColumns)
    names += (names.empty() ? "" : ",") + std::string(column.name);
  return names;
}

// `each` once for every column, joined by ',': a value's placeholder or
// conversion.
inline std::string eachColumn(const char* each) {
  std::string text;
  for (size_t i = 0; i < rowColumnCount; ++i) (text += i ? "," : "") += each;
  return text;
}
