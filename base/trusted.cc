// The trusted folder: the program's own, and room in it for the names of
// the files taken from it.
#include "base/trusted.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

const char* const publishScriptFile = "publish.sql";

std::string clientLibraryFile() { return libraryFileName("wcsrv2"); }

bool trustedFolder(std::string* folder, std::string* reason) {
  std::string found, error;
  if (!programFolder(&found, &error)) {
    *reason = "could not be known (" + error + ")";
    return false;
  }
  const size_t longestName =
      std::max(clientLibraryFile().size(), std::strlen(publishScriptFile));
  if (found.size() + longestName > longestPath()) {
    *reason = "is too long a path (" + std::to_string(found.size()) +
              " bytes) for the files in it: the system opens no path of "
              "more than " +
              std::to_string(longestPath()) + " bytes whole";
    return false;
  }
  *folder = found;
  return true;
}
