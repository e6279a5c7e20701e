// The program under test against the native build, side by side: the same
// catalogue must give the same rows and the same sqloutput.htm bytes. Runs
// when FILESHELF_PROGRAM names another build (the Windows one under Wine).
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
    rows[i] = queryDatabase(built.folder, "select * from files order by fileid");
    html[i] = readFile(built.folder, "sqloutput.htm");
  }
  EXPECT_GT(rows[0].size(), 1000u);
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_GT(html[0].size(), 1000u);
  EXPECT_EQ(html[1], html[0]);
}

}  // namespace
}  // namespace e2e
