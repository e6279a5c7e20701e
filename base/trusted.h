// The program's trusted folder: the one place from which the program takes
// what runs with the nightly job's rights, the client library and the
// operator's publish.sql. Never the current folder, the data folder, where
// the database and the page are written and which others may be able to
// write to. The library search (wildcat/) and the publish step
// (catalogue/) both ask this module, so that both trust the same folder
// and refuse it with the same words.
#pragma once

#include <string>

// The files that the program takes from its trusted folder: the client
// library (wcsrv2.dll; libwcsrv2.so on POSIX) and publish.sql.
std::string clientLibraryFile();
extern const char* const publishScriptFile;

// Sets `folder` to the program's own folder, with its closing separator.
// Fails, with `reason` set to what follows "the program's folder" in a
// line, when the system will not say where the program is ("could not be
// known (REASON)"), or when a path of a file above in it would be longer
// than the system opens whole ("is too long a path (N bytes) for the files
// in it: ..."): such a folder serves for neither file, for every call.
bool trustedFolder(std::string* folder, std::string* reason);
