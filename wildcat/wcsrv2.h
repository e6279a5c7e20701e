// The Wildcat! client library, wcsrv2, as this program uses it: the nine
// calls and the three records that cross between the two. The program and
// the stand-in library in standin/ are both built from this header.
//
// The program binds the library at run time (wildcat/binding.cc): it
// loads wcsrv2.dll (libwcsrv2.so on POSIX) at the connect step and finds
// each call by its plain name, on 32-bit Windows also by its __stdcall
// decorations name@N and _name@N. It needs no import library. The calls
// use the Windows API's calling convention: __stdcall on 32-bit Windows
// (on 64-bit Windows and POSIX there is only the one convention).
//
// The records are plain byte buffers of the library's own sizes. The
// program reads the few fields it needs at fixed offsets, little-endian,
// through the readers below, so nothing depends on how a compiler would
// pack a C struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The stand-in exports the calls; in the program the same declarations are
// the forwarders of wildcat/binding.cc, and in the unit tests a fake's.
#ifdef _WIN32
#ifdef WCSRV2_BUILDING
#define WCSRV2_API __declspec(dllexport)
#else
#define WCSRV2_API
#endif
#define WCSRV2_CALL __stdcall
#else
#define WCSRV2_API
#define WCSRV2_CALL
#endif

// 32-bit truth value of the library: non-zero is success.
typedef int32_t WcBool;

// The file record that the walk calls fill.
struct FileRec {
  unsigned char bytes[696];
};

// The full file record that GetFullFileRec fills for one file record.
struct FullFileRec {
  unsigned char bytes[2152];
};

// The file area record that GetFileArea fills.
struct FileAreaRec {
  unsigned char bytes[88];
};

static_assert(sizeof(FileRec) == 696, "FileRec is 696 bytes");
static_assert(sizeof(FullFileRec) == 2152, "FullFileRec is 2,152 bytes");
static_assert(sizeof(FileAreaRec) == 88, "FileAreaRec is 88 bytes");

// Field offsets and the rooms of the text fields, in bytes.
namespace wcfield {
// FileRec
constexpr size_t fileArea = 4;
constexpr size_t fileDescription = 24;
constexpr size_t fileDescriptionRoom = 76;
constexpr size_t filePassword = 100;
constexpr size_t filePasswordRoom = 36;
constexpr size_t fileSize = 136;
constexpr size_t fileDateTime = 140;
constexpr size_t fileLastAccessedDateTime = 148;
// Seven flags, four bytes apart, each a 32-bit truth value: never
// overwrite, never delete, free file, copy before download, offline,
// failed scan, free time.
constexpr size_t fileNeverOverwrite = 156;
constexpr size_t fileFlagCount = 7;
constexpr size_t fileFlagSpacing = 4;
// The offset of flag `index` (0 to 6, in the order above).
constexpr size_t fileFlag(size_t index) {
  return fileNeverOverwrite + fileFlagSpacing * index;
}
constexpr size_t fileDownloads = 184;
constexpr size_t fileCost = 188;
constexpr size_t fileUploader = 196;
constexpr size_t fileUploaderRoom = 84;
constexpr size_t fileHasLongDescription = 284;
constexpr size_t fileName = 332;
constexpr size_t fileNameRoom = 364;
// FullFileRec
constexpr size_t fullPrivateId = 296;
constexpr size_t fullStoredPath = 692;
constexpr size_t fullStoredPathRoom = 260;
constexpr size_t fullLongDescription = 952;
constexpr size_t longDescriptionLines = 15;
constexpr size_t longDescriptionLineRoom = 80;
// FileAreaRec
constexpr size_t areaName = 8;
constexpr size_t areaNameRoom = 80;
}  // namespace wcfield

// Little-endian readers of record fields. The writers, which only the
// stand-in and the tests need, are in standin/records.h.
inline uint32_t readU32(const unsigned char* record, size_t offset) {
  const unsigned char* p = record + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

inline int32_t readI32(const unsigned char* record, size_t offset) {
  return int32_t(readU32(record, offset));
}

// Length of the text at `offset`: up to its NUL, never past its room.
inline size_t fieldLength(const unsigned char* record, size_t offset,
                          size_t room) {
  const void* nul = std::memchr(record + offset, 0, room);
  return nul ? size_t(static_cast<const unsigned char*>(nul) -
                      (record + offset))
             : room;
}

extern "C" {
// Connects to the server; `server` null names the default one.
WCSRV2_API WcBool WCSRV2_CALL WildcatServerConnect(const char* server);
WCSRV2_API WcBool WCSRV2_CALL WildcatServerCreateContext();
WCSRV2_API WcBool WCSRV2_CALL LoginSystem();
WCSRV2_API WcBool WCSRV2_CALL WildcatServerDeleteContext();

// The number of file records in the catalogue.
WCSRV2_API uint32_t WCSRV2_CALL GetTotalFiles();
// The walk: the first, then each next file record; zero when none is left.
WCSRV2_API WcBool WCSRV2_CALL GetFirstFileRec(int32_t keyNumber, FileRec* rec,
                                              uint32_t* walk);
WCSRV2_API WcBool WCSRV2_CALL GetNextFileRec(int32_t keyNumber, FileRec* rec,
                                             uint32_t* walk);
// Fills `full` for the file record just walked to; zero when it can't.
WCSRV2_API WcBool WCSRV2_CALL GetFullFileRec(FileRec* rec, FullFileRec* full);
// Fills `rec` for area `area`; zero, and `rec` untouched, for an unknown one.
WCSRV2_API WcBool WCSRV2_CALL GetFileArea(int32_t area, FileAreaRec* rec);
}
