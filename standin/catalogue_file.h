// The catalogue that the stand-in library serves, as read from the JSON
// file named by WILDCAT_CATALOGUE. Listed records are turned into their
// finished record bytes once, when the file is read; the walk then only
// copies them. Generated records are not held here at all: the generator
// makes each one from its index when the walk reaches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wildcat/wcsrv2.h"

namespace standin {

struct ListedFile {
  FileRec rec;
  FullFileRec full;
  bool hasFull;  // false: GetFullFileRec gives zero for this record
};

struct ListedArea {
  int32_t number;
  FileAreaRec rec;
};

struct Catalogue {
  // Results of the four link calls.
  bool connect = true;
  bool createContext = true;
  bool login = true;
  bool deleteContext = true;

  // When `areasListed`, `areas` is the whole set of areas served;
  // otherwise the generator's areas are served if `generate` is on.
  bool areasListed = false;
  std::vector<ListedArea> areas;

  std::vector<ListedFile> files;

  // Generated records follow the listed ones: absolute generator indexes
  // generateFirst .. generateFirst + generateCount - 1.
  bool generate = false;
  uint64_t generateFirst = 0;
  uint64_t generateCount = 0;

  bool totalFilesGiven = false;
  uint32_t totalFiles = 0;

  // GetNextFileRec gives zero once it has succeeded this many times.
  bool failAfterNextGiven = false;
  uint64_t failAfterNext = 0;

  uint64_t served() const { return files.size() + generateCount; }
};

// Reads and checks the catalogue file at `path` into `out`. On failure
// returns false with `error` saying what is wrong (one line, no prefix).
bool loadCatalogue(const char* path, Catalogue& out, std::string& error);

}  // namespace standin
