// The platform layer: the few calls whose making differs between Windows
// and POSIX, under neutral names, each with one contract: a file written
// while other processes may read and write it, the folders and files of
// shared libraries and what kind of library a file is, loading libraries
// at run time, the wall clock, and whole files: their identity, private
// folders that no other account may open, trees removed without following
// links, and locks that end with their process. platform_posix.cc and
// platform_win32.cc give each side's making, library_kind.cc the reading
// of both formats' headers; nothing of either system's types shows
// through this header.
//
// A call that can fail returns true on success, or false with `error` set
// to the reason, in the system's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file that other processes may open, read and write while it is being
// written, and that holds exactly the bytes written to it.

// Opens `name` for writing in binary mode, created when absent and emptied
// when present, and sets `file` to its descriptor; `file` is left as it was
// when the open fails.
bool openSharedFile(const char* name, int* file, std::string* error);
// Writes all `count` bytes at `bytes` to `file`, over as many writes as the
// system takes them in, retrying a write that a signal interrupted. On a
// failure the file holds the bytes that went before it.
bool writeAll(int file, const char* bytes, size_t count, std::string* error);
// Closes `file`, which is closed afterwards whatever the result.
bool closeFile(int file, std::string* error);

// Shared libraries loaded while the program runs, by their full paths.
// Paths are UTF-8 text on every platform: Windows takes them as wide
// characters at its calls, so no folder name is lost to a code page.

// The file name under which the system keeps the shared library `name`:
// name.dll on Windows, libname.so on POSIX.
std::string libraryFileName(const std::string& name);

// The most bytes of a path (UTF-8, as this layer takes it) that every
// file call of the system opens whole: a longer path is refused by the
// system, each call giving its reason for that. On POSIX PATH_MAX less its
// closing NUL; on Windows, whose calls take a long path with the prefix
// "\\?\", the most that fits in its 32,767 wide characters with the
// prefix.
size_t longestPath();

// The folder of the running program's own file, with its closing
// separator. Fails, with the system's reason, when the system will not say
// (the folder is then unknown: there is no fallback to the current folder
// or to an empty one).
bool programFolder(std::string* folder, std::string* error);

// The folder in which the system keeps the libraries that programs share,
// as this program's file calls read it (for a 32-bit program on 64-bit
// Windows, SysWOW64), with its closing separator; and the system's own
// folder (the Windows folder). "" where the system has none: POSIX, whose
// loader keeps no folder for a library loaded by its full path.
std::string systemLibraryFolder();
std::string systemRootFolder();

// Each entry of PATH that is an absolute folder (a drive letter, a colon
// and a separator, or a UNC path), in order, with its closing separator,
// and as this program's file calls read it (an entry that names the
// system's library folder is named as systemLibraryFolder() names it).
// The empty and the relative entries, which would name the current
// folder, are left out. None on POSIX, whose loader takes no folders from
// PATH.
std::vector<std::string> pathFolders();

// Whether two folders, each with its closing separator, are named alike as
// the system compares names (on Windows without regard to case).
bool sameFolder(const std::string& first, const std::string& second);

// What is at a path, from one look at it: what it is, its size, the
// identity that tells one file from another whatever names lead to it,
// its owner, and whether its last name is a link. Also what SQLite's seam
// shows its check of each file that SQLite opens.
enum class PathKind { none, file, folder, other };
struct FileIdentity {
  PathKind kind = PathKind::none;  // none: nothing is there
  uint64_t size = 0;               // a regular file's bytes
  uint64_t volume = 0;             // the device, or the volume's serial number
  uint64_t number = 0;             // the inode, or the file index on the volume
  uint64_t names = 0;              // how many names (hard links) lead to it
  // The last name is itself a symbolic link (on Windows any reparse
  // point, a junction too), whether or not the rest was followed.
  bool link = false;
  // Its owner is neither this account nor the owner that the account's
  // new files get (on Windows an elevated administrator's new files
  // belong to Administrators); set too where its owner cannot be read,
  // which the owner always may.
  bool otherOwner = false;
  // A folder that no one else may open, as makePrivateFolder makes it:
  // on POSIX of mode exactly 0700; on Windows with a list of rights that
  // inherits nothing and grants nothing to anyone but the account, SYSTEM
  // and Administrators.
  bool privateFolder = false;
};

// Whether the facts of a path are of the file that a link leads to, or
// of the name itself (a link then shows as `other`).
enum class Links { followed, notFollowed };

// Sets `facts` to what is at `path`. Nothing there (nor on the way to it)
// is a success, with kind none; a link followed that leads nowhere too
// (its `link` set). Fails with the system's reason where the path cannot
// be examined (a folder on the way that the account may not search).
bool examinePath(const std::string& path, Links links, FileIdentity* facts,
                 std::string* error);

// The facts of the file open as `file` (a descriptor on POSIX, a HANDLE
// on Windows), as examinePath gives them for a name that is no link.
bool openFileFacts(intptr_t file, FileIdentity* facts, std::string* error);

// Whether two identities are one file: the same volume and number.
bool sameIdentity(const FileIdentity& first, const FileIdentity& second);

// Up to `count` bytes from the start of the file at `path` into `bytes`:
// fewer for a shorter file, none for a folder. Never waits for a writer
// of a pipe. Fails with the system's reason where the file cannot be
// opened or read.
bool fileStart(const std::string& path, size_t count, std::string* bytes,
               std::string* error);

// What a file's header says it is for this program's loader, read from
// its first bytes (libraryHeaderBytes of them, or the whole of a shorter
// file) and its size in bytes: its machine, its width, whether the file
// holds all that the loader maps of it, and a fault of its headers that
// the loader would not report but crash on. Only the format that this
// platform loads is read (PE on Windows, ELF on POSIX); any other file,
// and one whose header names no valid class or byte order, is none.
constexpr size_t libraryHeaderBytes = 65536;
enum class LibraryMachine {
  thisMachine,   // a library of this program's machine and width
  otherWidth,    // of the same machines' other width (32 or 64 bits)
  otherMachine,  // of this platform's format, for another machine
  none,          // nothing that this platform loads
};
enum class LibraryExtent {
  whole,          // all that the loader maps is inside the file
  pointsPastEnd,  // its headers point past the end of a file not cut short
                  // (ELF only: Windows refuses such a PE itself)
  cutShort,       // the file ends inside its headers or before the end of
                  // its last loaded part (the file bytes of an ELF's last
                  // loadable segment, a PE's last section's raw data)
};
// A fault of the headers that the loader reads, in a file whose extent
// is whole: those on which glibc's loader does not stop with an error but
// maps the file and then crashes. Windows refuses a PE's faults itself.
enum class LibraryFault {
  none,
  segmentOrder,    // ELF: the loadable segments are not in address order,
                   // or one's memory or file bytes reach past the last
                   // one's end
  segmentAccess,   // ELF: a loadable segment's file bytes may be neither
                   // read, written nor run
  dynamicOutside,  // ELF: the dynamic segment lies outside every loadable
                   // segment
  relroOutside,    // ELF: the pages made read-only after relocation reach
                   // outside the loadable segment that they are in
};
struct LibraryKind {
  LibraryMachine machine = LibraryMachine::none;
  unsigned bits = 0;  // the width that the header names: 32 or 64
  LibraryExtent extent = LibraryExtent::whole;
  LibraryFault fault = LibraryFault::none;
};
LibraryKind libraryKind(const std::string& start, uint64_t fileSize);

// Why the system would not load a library: the system's code and text,
// and what its code tells of the file at fault.
enum class LoadFault {
  other,          // nothing more (POSIX: the loader's text names the file)
  moduleMissing,  // Windows: a module was not found; for a file that is
                  // there, a library that it needs
  badImage,       // Windows: a module is not a valid image for this
                  // program
};
struct LoadFailure {
  LoadFault fault = LoadFault::other;
  int code = 0;      // the system's code (Windows' last error), else 0
  std::string text;  // the system's text, which names the file loaded
                     // where it names a file ("" when the loader gave none)
  // For badImage: whether the file alone, without a library that it
  // needs, maps as an image. Then the bad image is one that it needs.
  bool mapsAlone = false;
};

// Loads the library at the full path `path`, every symbol it needs bound
// at once, and sets `library` to its handle. The libraries that it needs
// in turn come from its own folder, the system folder and `neededFolders`,
// and from nowhere else, where the system can be told so (Windows 8, and
// Vista and 7 with their update); there, for the rest of the run, so does
// every library that is loaded by name alone (the program's own folder
// too). Elsewhere they come from its own folder first and never from the
// current one. Shows no dialog. Fails with `failure` set.
bool loadLibrary(const std::string& path,
                 const std::vector<std::string>& neededFolders, void** library,
                 LoadFailure* failure);

// The address that `library` exports under `symbol`, or null.
void* librarySymbol(void* library, const char* symbol);

// The names under which a library may export the function `name` of the
// system's calling convention, whose arguments take `argumentBytes` bytes,
// in the order to try them: the plain name, and in a 32-bit Windows
// program also the __stdcall decorations `name@N` (as MinGW makes them)
// and `_name@N` (as Visual C++ does), which a library built without a .def
// file keeps.
std::vector<std::string> exportedNames(const char* name,
                                       unsigned argumentBytes);

// The wall clock in whole seconds since 1970, as a 64-bit count on every
// platform, so that it holds past 2038.
int64_t clockSeconds();

// A clock that only goes forward, in milliseconds from a moment of the
// system's choosing: for measuring a wait, whatever the wall clock does.
uint64_t steadyMilliseconds();

// Files as a whole, for a copy made in a private place and put where
// others read it. Each call returns whether it worked; on failure `error`
// is set to the system's text for the reason.

// The folder that the account keeps its temporary files in, with its
// closing separator: TMPDIR (when set and not empty) or /tmp on POSIX, the
// system's temporary path for the account on Windows.
bool temporaryFolder(std::string* folder, std::string* error);

// Creates a new folder in `parent` (with its closing separator), named
// `stem` and 32 hexadecimal digits of the system's random bytes, that no
// other ordinary account may open, list or write: on POSIX made with mode
// 0700 and then checked to be a folder, not a link, the account's own,
// with exactly that mode; on Windows the account is its owner and a
// protected list of rights, inheriting nothing from above, gives full
// access to the account, SYSTEM and Administrators alone, and passes
// down to every file and folder made inside it. Sets `folder` to its path
// with its closing separator. A folder made but failing the check is
// removed again; `error` then says what is wrong with it.
bool makePrivateFolder(const std::string& parent, const std::string& stem,
                       std::string* folder, std::string* error);

// The names in `folder` (with its closing separator), without "." and
// "..", in no particular order.
bool listFolder(const std::string& folder, std::vector<std::string>* names,
                std::string* error);

// Removes what is at `path`, never through a link: a file, or a link (on
// Windows any reparse point), is removed itself; a folder with all that it
// holds, each link in it removed itself. What a link leads to stays as it
// was. Nothing there counts as removed. A read-only file goes too, and
// so do the files of a folder of the account's that it may not write
// (POSIX: a folder of mode 0500 is given write access first). Every entry
// is tried; `error` names the first that stayed, with the system's
// reason.
bool removeTree(const std::string& path, std::string* error);

// A lock that a process holds on a file while it runs. createLockFile
// makes the file at `path`, failing where anything is there already,
// holds the lock and sets `lock` to it; it lasts until releaseLockFile,
// or until the process ends, however it ends (a kill too). On Windows the
// file is open without sharing and goes when its holder ends. lockHeld
// tells whether a running process holds the lock at `path`: false when
// no file is there or no process holds it.
bool createLockFile(const std::string& path, intptr_t* lock,
                    std::string* error);
// Removes the file at `path` of the lock `lock` and lets go of the lock.
bool releaseLockFile(intptr_t lock, const std::string& path,
                     std::string* error);
bool lockHeld(const std::string& path, bool* held, std::string* error);

// Removes the file at `path`; nothing there counts as removed.
bool removeFile(const std::string& path, std::string* error);

// The whole of the file at `path` into `bytes`.
bool readWholeFile(const std::string& path, std::string* bytes,
                   std::string* error);

// The system's text for the error number `code` that a call of the
// system gave (errno on POSIX, the last-error code on Windows, there as
// "error N: " and its text), as the database library reports it for its
// own file calls. Where the text holds an insert for what the call was
// about (Windows' "%1"), `subject` fills it; with "" it stays as the
// system wrote it.
std::string systemErrorText(int code, const std::string& subject);

// A folder reached from the root one name at a time, each folder opened
// in the one before it and never through a link (on Windows, a reparse
// point), and held open: what is then made or opened in it is made in
// that very folder, whatever is later done to the names on the way.
struct HeldFolder {
  intptr_t handle = -1;  // the descriptor, or the HANDLE; -1 when none
  std::string path;      // absolute, "." and ".." taken by name, with its
                         // closing separator, as the names led to it
};

// Holds the folder of `path`'s last name: `path` made absolute from the
// current folder, then each of its folders opened in turn as above. Sets
// `folder` and `name` (the last name, which is not looked at). Fails when
// a folder on the way cannot be opened, with `linked` set when one of
// them is a link or reparse point, and when `path` ends in a separator.
bool holdFolderOf(const std::string& path, HeldFolder* folder,
                  std::string* name, bool* linked, std::string* error);
// Lets go of a folder that holdFolderOf held; none held is let go at once.
void releaseFolder(HeldFolder* folder);

// The identity of the entry `name` of the held folder itself, a link not
// followed (as examinePath with Links::notFollowed). On Windows it is
// reached by the folder's name, then checked to be in the folder held.
// Fails when nothing is there or it cannot be examined.
bool entryIdentity(const HeldFolder& folder, const std::string& name,
                   FileIdentity* identity, std::string* error);
