// The stand-in's generated records ("generate": {"count": N}): the same
// records on every walk, each one made from its index alone, distinct
// names within an area, and texts that look like a bulletin board's; and
// the bundled demo catalogue, served whole.
#include "tests/standin/standin_test.h"

#include <set>
#include <utility>

namespace standin_test {
namespace {

// ---- generated records -----------------------------------------------------

// Every record of a walk, with its full record and its area's name.
struct Walked {
  // The three vectors run in step: index i in each belongs to the i-th record of the walk.
  std::vector<std::string> recs;   // FileRec bytes
  std::vector<std::string> fulls;  // FullFileRec bytes
  std::vector<std::string> areaNames;
};

// Walks from GetFirstFileRec until a call returns 0, carrying the walk state in walk. A failed
// GetFullFileRec is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value.
Walked walkAll() {
  Walked w;
  FileRec rec;
  FullFileRec full;
  FileAreaRec area;
  uint32_t walk = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    w.recs.push_back(bytesAt(rec.bytes, 0, sizeof rec));
    // The same filler before each call, so a byte the call left unwritten shows as 0x99 and not as
    // the previous record's data.
    std::memset(&full, 0x99, sizeof full);
    EXPECT_NE(GetFullFileRec(&rec, &full), 0);
    w.fulls.push_back(bytesAt(full.bytes, 0, sizeof full));
    // GetFileArea's result is not checked below. Zeroing the area keeps the last record's name
    // from being taken for this one's; the demo test reads an empty name as an area that is not
    // served.
    std::memset(&area, 0, sizeof area);
    GetFileArea(readI32(rec.bytes, 4), &area);
    w.areaNames.push_back(
        bytesAt(area.bytes, 8, fieldLength(area.bytes, 8, 80)));
  }
  return w;
}

TEST_F(StandIn, GeneratedRecordsAreDeterministic) {
  CatalogueFile catalogue("{\"generate\": {\"count\": 3000}}");
  ASSERT_TRUE(logIn());
  Walked first = walkAll();
  // Pins the size first, since two empty walks would also compare equal.
  ASSERT_EQ(first.recs.size(), 3000u);
  ASSERT_TRUE(logIn());
  Walked second = walkAll();
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary records.
  EXPECT_TRUE(first.recs == second.recs);
  EXPECT_TRUE(first.fulls == second.fulls);
  EXPECT_TRUE(first.areaNames == second.areaNames);
  // Not all alike: neighbours differ.
  for (size_t i = 1; i < first.recs.size(); ++i)
    ASSERT_NE(first.recs[i], first.recs[i - 1]) << i;
}

// Walks indexes 0 to 399 once as the reference, then rewrites the catalogue to start elsewhere or
// to put listed files in front, and expects the same bytes for the same index.
TEST_F(StandIn, GeneratedRecordDependsOnlyOnItsIndex) {
  CatalogueFile catalogue("{\"generate\": {\"count\": 400}}");
  ASSERT_TRUE(logIn());
  Walked whole = walkAll();
  struct Case {
    int listed;
    int first;
    int count;
  };
  // No case may reach past the reference walk: first + count stays within 400, as in 150 + 250.
  // Case{2, 399, 1} gives three records, and the one at position 2 must equal whole.recs[399].
  for (Case c : {Case{0, 0, 400}, Case{0, 150, 250}, Case{2, 399, 1},
                 Case{1, 37, 100}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    std::string files = "[";
    for (int k = 0; k < c.listed; ++k)
      files += std::string(k ? "," : "") + "{\"filename\": \"L\"}";
    files += "]";
    // Replaces the content at the same path, which the variable still names; the next logIn
    // connects again to pick it up.
    catalogue.write("{\"files\": " + files +
                    ", \"generate\": {\"count\": " + std::to_string(c.count) +
                    ", \"first\": " + std::to_string(c.first) + "}}");
    ASSERT_TRUE(logIn());
    Walked part = walkAll();
    // Stops here on a wrong size, because the loop below indexes part without further checks.
    ASSERT_EQ(part.recs.size(), size_t(c.listed + c.count));
    for (int j = 0; j < c.count; ++j) {
      // Listed files come first, so generated record j sits at listed + j. Whole records are
      // compared, so a field derived from the position in the walk would fail here.
      ASSERT_EQ(part.recs[c.listed + j], whole.recs[c.first + j]) << j;
      ASSERT_EQ(part.fulls[c.listed + j], whole.fulls[c.first + j]) << j;
    }
  }
}

TEST_F(StandIn, GeneratedAreasAreServed) {
  CatalogueFile catalogue("{\"generate\": {\"count\": 1}}");
  ASSERT_TRUE(logIn());
  std::set<std::string> names;
  for (int32_t n = 1; n <= 20; ++n) {
    FileAreaRec area;
    // Filled with ones so that the zeros expected below must have been written by the call.
    std::memset(&area, 0xFF, sizeof area);
    ASSERT_NE(GetFileArea(n, &area), 0) << n;
    size_t length = fieldLength(area.bytes, 8, 80);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, 80u);
    EXPECT_EQ(bytesAt(area.bytes, 0, 8), std::string(8, '\0'));
    // The rest of the name's room must be cleared: a 4-byte name leaves bytes 12 to 87 as zeros.
    EXPECT_EQ(bytesAt(area.bytes, 8 + length, 80 - length),
              std::string(80 - length, '\0'));
    names.insert(bytesAt(area.bytes, 8, length));
  }
  EXPECT_EQ(names.size(), 20u) << "distinct names";
  FileAreaRec area;
  // Both neighbours of the served range 1 to 20, a negative number and one far outside.
  for (int32_t n : {0, 21, -1, 1000}) EXPECT_EQ(GetFileArea(n, &area), 0) << n;
}

TEST_F(StandIn, ListedAreasReplaceTheGeneratedOnes) {
  CatalogueFile catalogue(
      "{\"generate\": {\"count\": 1}, \"areas\": [{\"number\": 3, \"name\": "
      "\"Mine\"}]}");
  ASSERT_TRUE(logIn());
  FileAreaRec area;
  EXPECT_EQ(GetFileArea(1, &area), 0);
  ASSERT_NE(GetFileArea(3, &area), 0);
  // Five bytes take in the terminator. The explicit length is needed, as a string built from the
  // literal alone would stop before the zero.
  EXPECT_EQ(bytesAt(area.bytes, 8, 5), std::string("Mine\0", 5));
  catalogue.write("{\"files\": [{\"area\": 1}]}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(GetFileArea(1, &area), 0) << "no generate, no areas";
}

TEST_F(StandIn, GeneratedRecordsHaveDistinctNamesInTheirAreas) {
  const uint32_t count = 200000;
  CatalogueFile catalogue(
      "{\"generate\": {\"count\": " + std::to_string(count) + "}}");
  ASSERT_TRUE(logIn());
  ASSERT_EQ(GetTotalFiles(), count);
  std::set<std::pair<int32_t, std::string>> pairs;
  std::set<std::string> names;
  FileRec rec;
  FileAreaRec area;
  uint32_t walk = 0;
  // Advanced in the loop's own step, so it counts the records whose checks ran to the end.
  uint32_t walked = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk), ++walked) {
    int32_t number = readI32(rec.bytes, 4);
    ASSERT_GE(number, 1);
    ASSERT_LE(number, 20);
    ASSERT_NE(GetFileArea(number, &area), 0);
    size_t length = fieldLength(rec.bytes, 332, 364);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, 364u);
    std::string name = bytesAt(rec.bytes, 332, length);
    // emplace reports false when the area already holds that name, which ends the test at the
    // first duplicate.
    ASSERT_TRUE(pairs.emplace(number, name).second) << name << " in " << number;
    names.insert(name);
  }
  EXPECT_EQ(walked, count);
  // A name used in two areas adds two pairs but one name, so fewer names than pairs shows that
  // names are unique only per area.
  EXPECT_LT(names.size(), pairs.size()) << "some names recur in other areas";
}

TEST_F(StandIn, GeneratedTextsLookLikeABulletinBoard) {
  const int count = 30000;
  CatalogueFile catalogue(
      "{\"generate\": {\"count\": " + std::to_string(count) + "}}");
  ASSERT_TRUE(logIn());
  int quoted = 0, trailing = 0, longDescribed = 0, highBytes = 0,
      quotedNames = 0, withPassword = 0, freeFiles = 0, downloaded = 0;
  std::set<uint32_t> sizes;
  FileRec rec;
  FullFileRec full;
  uint32_t walk = 0;
  for (WcBool ok = GetFirstFileRec(0, &rec, &walk); ok;
       ok = GetNextFileRec(0, &rec, &walk)) {
    ASSERT_NE(GetFullFileRec(&rec, &full), 0);
    // Every text ends inside its room.
    for (auto [offset, room] :
         {std::pair<size_t, size_t>{24, 76}, {100, 36}, {196, 84}, {332, 364}})
      ASSERT_LT(fieldLength(rec.bytes, offset, room), room) << offset;
    ASSERT_LT(fieldLength(full.bytes, 692, 260), 260u);
    std::string description =
        bytesAt(rec.bytes, 24, fieldLength(rec.bytes, 24, 76));
    // Also guards the back() call below, which is undefined on an empty string.
    ASSERT_FALSE(description.empty());
    quoted += description.find('\'') != std::string::npos;
    trailing += description.back() == ' ';
    std::string name =
        bytesAt(rec.bytes, 332, fieldLength(rec.bytes, 332, 364));
    quotedNames += name.find('\'') != std::string::npos;
    withPassword += rec.bytes[100] != 0;
    freeFiles += readU32(rec.bytes, 164) != 0;
    downloaded += readI32(rec.bytes, 184) > 0;
    sizes.insert(readU32(rec.bytes, 136));

    std::string lines = bytesAt(full.bytes, 952, 1200);
    bool hasLines = lines != std::string(1200, '\0');
    ASSERT_EQ(readU32(rec.bytes, 284) != 0, hasLines)
        << "flag agrees with lines";
    longDescribed += hasLines;
    if (hasLines) {
      // Lines start every 80 bytes from 952, so the second begins at 1032 and the third at 1112.
      ASSERT_NE(full.bytes[952 + 80], 0) << "at least two lines";
      ASSERT_NE(full.bytes[952 + 160], 0) << "at least three lines";
    }
    // The unsigned type matters: where plain char is signed, no value would reach 0x80.
    for (unsigned char c : lines) highBytes += c >= 0x80;
    std::string path =
        bytesAt(full.bytes, 692, fieldLength(full.bytes, 692, 260));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(path.rfind("C:\\WILDCAT\\FILES\\", 0), 0u) << path;
    ASSERT_EQ(path.back(), '\\');

    uint64_t fileTime = get64(rec.bytes, 140);
    uint64_t accessTime = get64(rec.bytes, 148);
    ASSERT_GE(yearOf(fileTime), 1990);
    ASSERT_LE(yearOf(fileTime), 2023);
    ASSERT_GE(accessTime, fileTime);
    ASSERT_LE(yearOf(accessTime), 2023);
  }
  auto fraction = [&](int n) { return double(n) / count; };
  // The bounds are shares of the 30000 records: more than 3600 and fewer than 10500 descriptions
  // hold a quote.
  EXPECT_GT(fraction(quoted), 0.12);
  EXPECT_LT(fraction(quoted), 0.35);
  EXPECT_GT(fraction(trailing), 0.08);
  EXPECT_LT(fraction(trailing), 0.25);
  EXPECT_GT(fraction(longDescribed), 0.25);
  EXPECT_LT(fraction(longDescribed), 0.42);
  EXPECT_GT(quotedNames, 0);
  EXPECT_GT(withPassword, 0);
  EXPECT_GT(freeFiles, 0);
  EXPECT_GT(fraction(downloaded), 0.5);
  EXPECT_GT(highBytes, 0) << "CP437 bytes in long descriptions";
  EXPECT_GT(sizes.size(), size_t(count / 2)) << "sizes vary";
}

TEST_F(StandIn, HugeGeneratedCatalogueCostsNothingToOpen) {
  // Were the records held, opening this would exhaust memory.
  CatalogueFile catalogue("{\"generate\": {\"count\": 4294967295}}");
  ASSERT_TRUE(logIn());
  EXPECT_EQ(GetTotalFiles(), 4294967295u);
  FileRec rec;
  uint32_t walk = 0;
  EXPECT_NE(GetFirstFileRec(0, &rec, &walk), 0);
  EXPECT_NE(GetNextFileRec(0, &rec, &walk), 0);
  // One listed file on top of 4294967295 generated ones makes 4294967296, one more than 32 bits
  // can hold, so the connection must fail.
  catalogue.write("{\"files\": [{}], \"generate\": {\"count\": 4294967295}}");
  ConnectResult r = connectCapturing();
  EXPECT_EQ(r.result, 0) << "more records than a 32-bit count";
  EXPECT_EQ(r.stderrText.rfind("wcsrv2: ", 0), 0u);
}

// ---- the demo catalogue ----------------------------------------------------

#ifdef WCSRV2_DEMO_CATALOGUE
// The bundled demo catalogue stays loadable and self-consistent: every
// record has its full record and an area that is served, and no file
// name repeats within an area.
TEST_F(StandIn, DemoCatalogueIsServedWhole) {
  // Set directly and not through CatalogueFile, whose destructor would delete the bundled file.
  // TearDown clears the variable.
  setEnv("WILDCAT_CATALOGUE", WCSRV2_DEMO_CATALOGUE);
  // The steps of logIn taken one by one, so that a failed connection can show its error text.
  ConnectResult r = connectCapturing();
  ASSERT_NE(r.result, 0) << r.stderrText;
  ASSERT_NE(WildcatServerCreateContext(), 0);
  ASSERT_NE(LoginSystem(), 0);
  Walked w = walkAll();
  EXPECT_EQ(GetTotalFiles(), w.recs.size());
  EXPECT_GE(w.recs.size(), 30u);
  std::set<std::pair<int32_t, std::string>> pairs;
  std::set<int32_t> areas;
  int withLongDescription = 0, highBytes = 0, trailingBlanks = 0;
  for (size_t i = 0; i < w.recs.size(); ++i) {
    SCOPED_TRACE(i);
    const unsigned char* rec =
        reinterpret_cast<const unsigned char*>(w.recs[i].data());
    const unsigned char* full =
        reinterpret_cast<const unsigned char*>(w.fulls[i].data());
    int32_t area = readI32(rec, 4);
    areas.insert(area);
    EXPECT_FALSE(w.areaNames[i].empty()) << "area " << area << " is served";
    std::string name = bytesAt(rec, 332, fieldLength(rec, 332, 364));
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(pairs.emplace(area, name).second) << name;
    std::string description = bytesAt(rec, 24, fieldLength(rec, 24, 76));
    trailingBlanks += !description.empty() && description.back() == ' ';
    EXPECT_GE(yearOf(get64(rec, 140)), 1990);
    EXPECT_LE(yearOf(get64(rec, 140)), 1999);
    EXPECT_GE(get64(rec, 148), get64(rec, 140));
    withLongDescription += full[952] != 0;
    // Counts over the full record up to 2152, which is 952 + 1200, the end of the long
    // description.
    for (size_t k = 0; k < 2152; ++k) highBytes += full[k] >= 0x80;
    EXPECT_EQ(bytesAt(full, 692, 17), "C:\\WILDCAT\\FILES\\");
  }
  EXPECT_GE(areas.size(), 4u);
  EXPECT_GT(withLongDescription, 10);
  EXPECT_GT(highBytes, 0);
  EXPECT_GE(trailingBlanks, 2);
}
#endif

}  // namespace
}  // namespace standin_test
