// The column table against the schema: a row written through the table
// lands each RowValues text in the column of its own name, and the
// table and the CREATE text name the same columns.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>

#include "catalogue/catalogue.h"
#include "tests/column_texts.h"

namespace {

// A row whose every text is its member's own name, written out here by
// name rather than taken from the table.
RowValues namedRow() {
  RowValues row;
#define NAMED(member) row.member = #member
  NAMED(area);
  NAMED(areaname);
  NAMED(filename);
  NAMED(description);
  NAMED(longdescription);
  NAMED(password);
  NAMED(privateid);
  NAMED(size);
  NAMED(filedate);
  NAMED(lastaccesseddate);
  NAMED(filetime);
  NAMED(lastaccessedtime);
  NAMED(uploader);
  NAMED(neveroverwrite);
  NAMED(neverdelete);
  NAMED(freefile);
  NAMED(copybeforedownload);
  NAMED(offline);
  NAMED(failedscan);
  NAMED(freetime);
  NAMED(downloads);
  NAMED(cost);
  NAMED(haslongdescription);
  NAMED(storedpath);
#undef NAMED
  return row;
}

TEST(RowColumns, EveryTextLandsInTheColumnOfItsName) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, createFilesTableSql, nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);

  const RowValues row = namedRow();
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, boundInsertSql.text, -1, &insert, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  for (size_t i = 0; i < rowColumnCount; ++i) {
    const std::string& text = row.*rowColumns[i].value;
    sqlite3_bind_text(insert, int(i) + 1, text.c_str(), -1, SQLITE_STATIC);
  }
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(insert);

  // Every column of the schema, in the CREATE text's order: the id and the
  // mark as the schema makes them, each other one holding its own name.
  sqlite3_stmt* select = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select * from files", -1, &select, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
  const int columns = sqlite3_column_count(select);
  EXPECT_EQ(columns, 2 + int(rowColumnCount));
  std::set<std::string> schemaColumns;
  for (int i = 0; i < columns; ++i) {
    const std::string name = sqlite3_column_name(select, i);
    const unsigned char* value = sqlite3_column_text(select, i);
    const std::string text =
        value ? reinterpret_cast<const char*>(value) : "NULL";
    if (name == "fileid")
      EXPECT_EQ(text, "1");
    else if (name == "syncflag")
      EXPECT_EQ(text, "0");
    else
      EXPECT_EQ(text, name) << "the text written into column " << name;
    schemaColumns.insert(name);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);

  // No column of the table is missing from the schema or named twice.
  std::set<std::string> tableColumns;
  for (const RowColumn& column : rowColumns) {
    EXPECT_TRUE(schemaColumns.count(column.name)) << column.name;
    EXPECT_TRUE(tableColumns.insert(column.name).second) << column.name;
  }
}

}  // namespace
