// The program under test against the native build, side by side: the same
// catalogue must give the same rows and the same sqloutput.htm bytes. Runs
// when FILESHELF_PROGRAM names another build (the Windows one under Wine).
#include <cstdio>
#include <cstdlib>

#include "tests/e2e/cases.h"

namespace e2e {
namespace {

TEST(CrossBuild, SameRowsAndPageAsNative) {
  if (!otherBuild()) GTEST_SKIP() << "no second build named";
  const char* other = std::getenv("FILESHELF_PROGRAM");
  const std::string catalogue = demoCatalogue();
  ASSERT_FALSE(catalogue.empty());
  const char* const page =
      "select * from files where description like '%''%' or area = 2 "
      "order by fileid";
  std::string rows[2], html[2];
  const std::string programs[2] = {nativeProgram(), other};
  for (int i = 0; i < 2; ++i) {
    Invocation quick{{"/q"}, nullptr, catalogue};
    quick.program = programs[i];
    const Outcome built = runProgram(quick);
    ASSERT_EQ(built.status, 0) << programs[i] << "\n" << built.out << built.err;
    Invocation query{{"/s", page, "/w"}};
    query.folder = built.folder;
    query.program = programs[i];
    const Outcome queried = runProgram(query);
    ASSERT_EQ(queried.status, 0) << programs[i] << "\n" << queried.err;
    rows[i] =
        queryDatabase(built.folder, "select * from files order by fileid");
    html[i] = readFile(built.folder, "sqloutput.htm");
  }
  EXPECT_GT(rows[0].size(), 1000u);
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_GT(html[0].size(), 1000u);
  EXPECT_EQ(html[1], html[0]);
}

// The same /q, then the same /u against the catalogue shifted by a tenth
// (updates, inserts and the sweep), under both builds. Each statement's
// effect shows in the database: the rows with their fileids, the sequence,
// the statistics and the schema agree only when the same statements ran
// in the same order. When both builds report the same SQLite with the same
// options, the database files must be the same bytes as well.
TEST(CrossBuild, SameStatementsInTheSameOrderAsNative) {
  if (!otherBuild()) GTEST_SKIP() << "no second build named";
  const char* other = std::getenv("FILESHELF_PROGRAM");
  const std::string programs[2] = {nativeProgram(), other};
  const char* const contents[] = {
      "select * from files order by fileid",
      "select * from sqlite_sequence",
      "select tbl, idx, stat from sqlite_stat1 order by tbl, idx",
      "select type, name, tbl_name, sql from sqlite_master order by name",
  };
  // The compiler and the platform's mutex differ from build to build and
  // leave the file as it is.
  const char* const sqliteBuild =
      "select sqlite_version() as version, group_concat(compile_options, ' ') "
      "as options from pragma_compile_options where compile_options not like "
      "'COMPILER=%' and compile_options not like 'MUTEX_%'";
  std::string content[2], bytes[2], build[2];
  for (int i = 0; i < 2; ++i) {
    Invocation quick{{"/q"}, nullptr, R"({"generate": {"count": 1000}})"};
    quick.program = programs[i];
    const Outcome built = runProgram(quick);
    ASSERT_EQ(built.status, 0) << programs[i] << "\n" << built.out << built.err;
    Invocation sync{
        {"/u"}, nullptr, R"({"generate": {"count": 1000, "first": 100}})"};
    sync.folder = built.folder;
    sync.program = programs[i];
    const Outcome synced = runProgram(sync);
    ASSERT_EQ(synced.status, 0) << programs[i] << "\n"
                                << synced.out << synced.err;
    for (const char* sql : contents)
      content[i] += queryDatabase(built.folder, sql) + "--\n";
    bytes[i] = readFile(built.folder, "fileshelf.db");
    Invocation version{{"/s", sqliteBuild}};
    version.program = programs[i];
    const Outcome reported = runProgram(version);
    ASSERT_EQ(reported.status, 0) << programs[i] << "\n" << reported.err;
    build[i] = reported.out;
  }
  EXPECT_GT(content[0].size(), 100000u);
  EXPECT_EQ(rowDifference(content[0], content[1]), "");
  if (build[0] == build[1])
    EXPECT_TRUE(bytes[0] == bytes[1])
        << "the same SQLite, and fileshelf.db differs: " << build[0];
  else
    std::printf(
        "the builds' SQLite differ, the files' bytes are not compared:\n%s%s",
        build[0].c_str(), build[1].c_str());
}

}  // namespace
}  // namespace e2e
