// The stand-in for the Wildcat! client library. It owns the link state of
// the process (connected, context created, logged in), the catalogue read
// at connect time and the position of the walk. The program passes no
// handle; every call works on this one process-wide session, from the one
// thread of the program.
//
// The catalogue comes from the JSON file named by WILDCAT_CATALOGUE (see
// README.md in this folder). No environment variable: the server cannot
// be reached. A bad file: one "wcsrv2: " line on standard error, and the
// connect fails.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "catalogue_file.h"
#include "generator.h"
#include "wildcat/wcsrv2.h"

namespace {

using standin::Catalogue;

struct Session {
  bool connected = false;
  bool contextCreated = false;
  bool loggedIn = false;
  Catalogue catalogue;

  // The walk: `atRecord` when `position` names the record last filled.
  bool atRecord = false;
  uint64_t position = 0;
  uint64_t nextSucceeded = 0;
};

Session& session() {
  static Session s;
  return s;
}

bool catalogueReady() {
  const Session& s = session();
  return s.connected && s.contextCreated && s.loggedIn;
}

void fillFileRec(uint64_t position, FileRec& rec) {
  const Catalogue& c = session().catalogue;
  if (position < c.files.size()) {
    std::memcpy(rec.bytes, c.files[position].rec.bytes, sizeof rec.bytes);
  } else {
    standin::generator::fillFileRec(
        c.generateFirst + (position - c.files.size()), rec);
  }
}

void noteWalk(uint32_t* walk, uint64_t position) {
  if (walk) *walk = uint32_t(position);
}

}  // namespace

extern "C" {

WCSRV2_API WcBool WCSRV2_CALL WildcatServerConnect(const char* /*server*/) {
  Session& s = session();
  s = Session();
  const char* path = std::getenv("WILDCAT_CATALOGUE");
  if (!path) return 0;  // no server to reach
  if (!*path) {
    std::fprintf(stderr, "wcsrv2: WILDCAT_CATALOGUE is set but empty\n");
    return 0;
  }
  try {
    std::string error;
    if (!standin::loadCatalogue(path, s.catalogue, error)) {
      std::fprintf(stderr, "wcsrv2: %s\n", error.c_str());
      s = Session();
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wcsrv2: %s: %s\n", path, e.what());
    s = Session();
    return 0;
  } catch (...) {
    // No exception crosses the C interface: there it is a failed call.
    s = Session();
    return 0;
  }
  s.connected = s.catalogue.connect;
  return s.connected ? 1 : 0;
}

WCSRV2_API WcBool WCSRV2_CALL WildcatServerCreateContext() {
  Session& s = session();
  if (!s.connected || !s.catalogue.createContext) return 0;
  s.contextCreated = true;
  return 1;
}

WCSRV2_API WcBool WCSRV2_CALL LoginSystem() {
  Session& s = session();
  if (!s.contextCreated || !s.catalogue.login) return 0;
  s.loggedIn = true;
  return 1;
}

WCSRV2_API WcBool WCSRV2_CALL WildcatServerDeleteContext() {
  Session& s = session();
  if (!s.contextCreated || !s.catalogue.deleteContext) return 0;
  s.contextCreated = false;
  s.loggedIn = false;
  s.atRecord = false;
  return 1;
}

WCSRV2_API uint32_t WCSRV2_CALL GetTotalFiles() {
  if (!catalogueReady()) return 0;
  const Catalogue& c = session().catalogue;
  return c.totalFilesGiven ? c.totalFiles : uint32_t(c.served());
}

WCSRV2_API WcBool WCSRV2_CALL GetFirstFileRec(int32_t /*keyNumber*/,
                                              FileRec* rec, uint32_t* walk) {
  Session& s = session();
  s.atRecord = false;
  s.position = 0;
  s.nextSucceeded = 0;
  if (!catalogueReady() || !rec || s.catalogue.served() == 0) return 0;
  fillFileRec(0, *rec);
  s.atRecord = true;
  noteWalk(walk, 0);
  return 1;
}

WCSRV2_API WcBool WCSRV2_CALL GetNextFileRec(int32_t /*keyNumber*/,
                                             FileRec* rec, uint32_t* walk) {
  Session& s = session();
  if (!catalogueReady() || !rec || !s.atRecord) return 0;
  const Catalogue& c = s.catalogue;
  if ((c.failAfterNextGiven && s.nextSucceeded >= c.failAfterNext) ||
      s.position + 1 >= c.served()) {
    s.atRecord = false;  // the walk is over
    return 0;
  }
  ++s.position;
  ++s.nextSucceeded;
  fillFileRec(s.position, *rec);
  noteWalk(walk, s.position);
  return 1;
}

WCSRV2_API WcBool WCSRV2_CALL GetFullFileRec(FileRec* /*rec*/,
                                             FullFileRec* full) {
  Session& s = session();
  if (!catalogueReady() || !full || !s.atRecord) return 0;
  const Catalogue& c = s.catalogue;
  if (s.position < c.files.size()) {
    const standin::ListedFile& file = c.files[s.position];
    if (!file.hasFull) return 0;
    std::memcpy(full->bytes, file.full.bytes, sizeof full->bytes);
  } else {
    standin::generator::fillFullFileRec(
        c.generateFirst + (s.position - c.files.size()), *full);
  }
  return 1;
}

WCSRV2_API WcBool WCSRV2_CALL GetFileArea(int32_t area, FileAreaRec* rec) {
  if (!catalogueReady() || !rec) return 0;
  const Catalogue& c = session().catalogue;
  if (c.areasListed) {
    for (const standin::ListedArea& listed : c.areas) {
      if (listed.number == area) {
        std::memcpy(rec->bytes, listed.rec.bytes, sizeof rec->bytes);
        return 1;
      }
    }
    return 0;
  }
  const char* name = c.generate ? standin::generator::areaName(area) : nullptr;
  if (!name) return 0;
  std::memset(rec->bytes, 0, sizeof rec->bytes);
  std::memcpy(rec->bytes + wcfield::areaName, name, std::strlen(name));
  return 1;
}

}  // extern "C"
