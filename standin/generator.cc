// The generator of catalogue records. See generator.h for its rules.

#include "generator.h"

#include <cstring>

#include "standin/records.h"

namespace standin {
namespace generator {
namespace {

// The stem starts the file name, the title starts both the description and the first long line.
// Two equal stem and extension pairs within one area would give two indexes the same file name
// there.
struct Stem {
  const char* stem;  // letters, maybe an apostrophe; never a digit
  const char* extension;
  const char* title;
};

// One row of the table: `name` is what areaName hands out, `directory` goes only into the stored
// path of the full record.
struct Area {
  const char* name;
  const char* directory;
  Stem stems[8];
};

// Must equal the length of Area::stems. describe takes the slot modulo this and divides the index
// by areaCount * stemsPerArea = 160 for the file number, so changing it renumbers the files.
constexpr int stemsPerArea = 8;

// Slot 7 of every area is the same README, so equal file names occur in
// different areas.
#define README_STEM \
  { "README", "TXT", "Read this first" }

// The order is the area number: entry k is area k + 1, so moving a row moves its files to another
// area. A missing row would still compile and leave null pointers, which Text::put would then read
// through.
const Area areas[areaCount] = {
    {"Utilities",
     "UTIL",
     {{"PKZ", "EXE", "PKZIP compression utility"},
      {"ARJ", "EXE", "ARJ archiver"},
      {"LHA", "EXE", "LHA archiver for DOS"},
      {"QEDIT", "ZIP", "QEdit text editor"},
      {"LIST", "ZIP", "LIST file viewer"},
      {"DSKED", "ZIP", "Disk sector editor"},
      {"TREE", "ZIP", "Directory tree printer"},
      README_STEM}},
    {"Games",
     "GAMES",
     {{"DOOM", "ZIP", "DOOM shareware episode"},
      {"WOLF", "ZIP", "Wolfenstein 3-D"},
      {"KEEN", "ZIP", "Commander Keen"},
      {"TETRIS", "ZIP", "Tetris clone with VGA graphics"},
      {"SCORCH", "ZIP", "Scorched Earth artillery game"},
      {"LARN", "ZIP", "Larn dungeon adventure"},
      {"DUKE", "ZIP", "Duke Nukem"},
      README_STEM}},
    {"Communications",
     "COMM",
     {{"TELIX", "ZIP", "Telix terminal program"},
      {"QMODEM", "ZIP", "Qmodem Pro terminal"},
      {"ZMODEM", "ZIP", "Zmodem protocol driver"},
      {"FOSSIL", "ZIP", "FOSSIL communications driver"},
      {"PROCOMM", "ZIP", "Procomm Plus scripts"},
      {"BGFAX", "ZIP", "BGFAX fax receiver"},
      {"TERM", "ZIP", "Terminate comm program"},
      README_STEM}},
    {"Graphics",
     "GFX",
     {{"PSHOP", "ZIP", "Paint Shop image editor"},
      {"CSHOW", "ZIP", "CompuShow GIF viewer"},
      {"POVRAY", "ZIP", "POV-Ray ray tracer"},
      {"FRACT", "ZIP", "Fractint fractal generator"},
      {"VPIC", "ZIP", "VPIC image viewer"},
      {"GIFS", "ZIP", "GIF picture collection"},
      {"ANSI", "ZIP", "ANSI art pack"},
      README_STEM}},
    {"Programming",
     "PROG",
     {{"TASM", "ZIP", "Assembler macro library"},
      {"QBAS", "ZIP", "QuickBASIC routines"},
      {"TPAS", "ZIP", "Turbo Pascal units"},
      {"DJGPP", "ZIP", "DJGPP C compiler"},
      {"SNIP", "ZIP", "C snippets collection"},
      {"CLIPR", "ZIP", "Clipper library"},
      {"ASIC", "ZIP", "ASIC BASIC compiler"},
      README_STEM}},
    {"Business",
     "BIZ",
     {{"PCCALC", "ZIP", "Spreadsheet for DOS"},
      {"CHECKS", "ZIP", "Checkbook manager"},
      {"INVOICE", "ZIP", "Invoice printer"},
      {"PAYROLL", "ZIP", "Small business payroll"},
      {"PCFILE", "ZIP", "PC-File database"},
      {"TAXES", "ZIP", "Tax estimator"},
      {"LABELS", "ZIP", "Mailing label printer"},
      README_STEM}},
    {"Education",
     "EDU",
     {{"MATH", "ZIP", "Math tutor for kids"},
      {"TYPING", "ZIP", "Typing tutor"},
      {"STARS", "ZIP", "Planetarium program"},
      {"SPELL", "ZIP", "Spelling bee game"},
      {"GEO", "ZIP", "World geography quiz"},
      {"CHEM", "ZIP", "Periodic table of elements"},
      {"VOCAB", "ZIP", "Vocabulary builder"},
      README_STEM}},
    {"Music & Sound",
     "SOUND",
     {{"MODPLAY", "ZIP", "MOD player for Sound Blaster"},
      {"SCREAM", "ZIP", "Scream Tracker"},
      {"MIDI", "ZIP", "MIDI song collection"},
      {"WAVS", "ZIP", "WAV sound effects"},
      {"FASTTRK", "ZIP", "FastTracker"},
      {"CDPLAY", "ZIP", "CD audio player"},
      {"VOCS", "ZIP", "VOC samples"},
      README_STEM}},
    {"Windows 3.x",
     "WIN",
     {{"WINZIP", "EXE", "WinZip for Windows 3.1"},
      {"ICONS", "ZIP", "Icon collection"},
      {"WALLPAP", "ZIP", "Wallpaper bitmaps"},
      {"FONTS", "ZIP", "TrueType fonts"},
      {"SCRNSAV", "ZIP", "Screen savers"},
      {"WINCMD", "ZIP", "Windows Commander"},
      {"TOOLBAR", "ZIP", "Toolbar utility"},
      README_STEM}},
    {"OS/2",
     "OS2",
     {{"PMMAIL", "ZIP", "PMMail for OS/2"},
      {"EPMED", "ZIP", "EPM editor macros"},
      {"WPSTOOL", "ZIP", "Workplace Shell tools"},
      {"REXX", "ZIP", "REXX scripts"},
      {"DESKMAN", "ZIP", "DeskMan desktop backup"},
      {"PMVIEW", "ZIP", "PMView image viewer"},
      {"HPFS", "ZIP", "HPFS disk tools"},
      README_STEM}},
    {"Networking",
     "NET",
     {{"NETWARE", "ZIP", "NetWare utilities"},
      {"LANTAS", "ZIP", "LANtastic tools"},
      {"PKTDRV", "ZIP", "Packet drivers"},
      {"TCPIP", "ZIP", "TCP/IP stack for DOS"},
      {"NCSA", "ZIP", "NCSA Telnet"},
      {"KERMIT", "ZIP", "MS-Kermit"},
      {"TRUMPET", "ZIP", "Trumpet Winsock"},
      README_STEM}},
    {"Virus Scanners",
     "VIRUS",
     {{"SCAN", "ZIP", "McAfee VirusScan"},
      {"FPROT", "ZIP", "F-PROT antivirus"},
      {"TBAV", "ZIP", "Thunderbyte antivirus"},
      {"CLEAN", "ZIP", "Virus cleaner"},
      {"VSUM", "ZIP", "Virus summary list"},
      {"NAV", "ZIP", "Norton AntiVirus update"},
      {"DRSOL", "ZIP", "Dr Solomon's toolkit"},
      README_STEM}},
    {"Text Files",
     "TEXT",
     {{"PHRACK", "ZIP", "Phrack magazine issue"},
      {"FAQ", "TXT", "Frequently asked questions"},
      {"LYRICS", "ZIP", "Song lyrics"},
      {"RECIPE", "ZIP", "Recipe collection"},
      {"JARGON", "ZIP", "Jargon file"},
      {"BBSLIST", "ZIP", "Local BBS list"},
      {"HISTORY", "TXT", "History of FidoNet"},
      README_STEM}},
    {"BBS Doors",
     "DOORS",
     {{"LORD", "ZIP", "Legend of the Red Dragon"},
      {"TW", "ZIP", "TradeWars 2002"},
      {"BRE", "ZIP", "Barren Realms Elite"},
      {"USURP", "ZIP", "Usurper door game"},
      {"DOORKIT", "ZIP", "Door kit for Wildcat!"},
      {"PIMP", "ZIP", "Pimp Wars"},
      {"FOOD", "ZIP", "Food Fight door"},
      README_STEM}},
    {"Wildcat! Utilities",
     "WCUTIL",
     {{"WCCODE", "ZIP", "wcCODE samples"},
      {"WCNAV", "ZIP", "wcNavigator add-on"},
      {"WCQWK", "ZIP", "QWK mail door"},
      {"WCMENU", "ZIP", "Menu editor"},
      {"WCSTATS", "ZIP", "Caller statistics"},
      {"WCBACK", "ZIP", "Backup helper"},
      {"WCTOP", "ZIP", "Top ten lists"},
      README_STEM}},
    {"Hobbies",
     "HOBBY",
     {{"MOM'S", "ZIP", "Mom's recipes"},
      {"GARDEN", "ZIP", "Garden planner"},
      {"HAM", "ZIP", "Ham radio logbook"},
      {"CHESS", "ZIP", "Chess openings database"},
      {"STAMPS", "ZIP", "Stamp collector"},
      {"GENEA", "ZIP", "Genealogy program"},
      {"KNIT", "ZIP", "Knitting patterns"},
      README_STEM}},
    {"Science & Medicine",
     "SCI",
     {{"ORBIT", "ZIP", "Satellite tracker"},
      {"DNA", "ZIP", "DNA sequence tools"},
      {"ANATOMY", "ZIP", "Anatomy quiz"},
      {"WEATHER", "ZIP", "Weather charts"},
      {"METRIC", "ZIP", "Unit converter"},
      {"ASTRO", "ZIP", "Astronomy almanac"},
      {"DRUGS", "ZIP", "Drug interaction guide"},
      README_STEM}},
    {"Amiga & Atari",
     "AMIGA",
     {{"AMOS", "LHA", "AMOS BASIC programs"},
      {"DPAINT", "LHA", "Deluxe Paint brushes"},
      {"STOS", "ZIP", "STOS games"},
      {"PROTRK", "LHA", "ProTracker"},
      {"UAE", "ZIP", "Amiga emulator"},
      {"KICK", "LHA", "Kickstart patches"},
      {"NEOCHR", "ZIP", "NeoChrome pictures"},
      README_STEM}},
    {"Humor",
     "HUMOR",
     {{"JOKES", "ZIP", "Jokes collection"},
      {"DILBERT", "ZIP", "Comic strips"},
      {"PUNS", "TXT", "Puns and one-liners"},
      {"O'TOOLE", "ZIP", "O'Toole's comments on Murphy's law"},
      {"BOFH", "TXT", "Tales of the BOFH"},
      {"FORTUNE", "ZIP", "Fortune cookies"},
      {"SILLY", "ZIP", "Silly screen tricks"},
      README_STEM}},
    {"Sysop's Corner",
     "SYSOP",
     {{"NODELST", "ZIP", "FidoNet nodelist"},
      {"ALLFIX", "ZIP", "ALLFIX file echo processor"},
      {"SQUISH", "ZIP", "Squish mail tosser"},
      {"BINKLEY", "ZIP", "BinkleyTerm mailer"},
      {"FRONTD", "ZIP", "FrontDoor mailer"},
      {"MAKENL", "ZIP", "MakeNL nodelist tool"},
      {"TICK", "ZIP", "TICK file processor"},
      README_STEM}},
};

#undef README_STEM

// Text::put adds no separator after the version, so a suffix brings its own leading space or
// comma. The length is also the bound of the draw in describe; the two must change together.
const char* const suffixes[10] = {
    " - Shareware",   " for DOS",         " - Sysop's pick",
    " (registered)",  " - Freeware",      ", new release",
    " - bug fixes",   " - don't miss it", "",
    " - updated docs"};
// Suffixes 2 and 7 hold a single quote; a fifth of all descriptions.

const char* const uploaders[16] = {
    "Sysop",         "John Smith",      "Pat O'Brien",     "Andr\x82 Dupuis",
    "Mike Jones",    "Linda Carter",    "J\x81rgen Weber", "Dan D'Angelo",
    "Bob Miller",    "Sue Ellen Parks", "Tom Baker",       "Fran\x87oise Roy",
    "Dave Thompson", "Karen Wu",        "Rick Hansen",     "The Librarian"};

const char* const passwords[4] = {"BETA", "SYSOP", "MEMBERS", "SECRET"};

// The length of 16 is used twice: as the bound of dizPick and as the modulus in fillFullFileRec,
// whose step of 5 relies on it. A literal is split after \x87 because a hex escape takes in every
// hex digit that follows, and the "a" of "aise" is one.
const char* const dizLines[16] = {
    "Full version, unregistered copy.",
    "Requires a 386 or better and 4 MB of RAM.",
    "Don't forget to register!",
    "Supports VGA, EGA and Hercules displays.",
    "\xDB\xDB\xB2\xB2\xB1\xB1\xB0\xB0 FILE_ID.DIZ "
    "\xB0\xB0\xB1\xB1\xB2\xB2\xDB\xDB",
    "Sysop's note: scanned and verified.",
    "Includes a 'quick start' guide.",
    "Now with Zmodem and ANSI support.",
    "Traduction fran\x87"
    "aise incluse.",
    "Bug fixes since the last release.",
    "Network aware, tested on NetWare 3.12.",
    "\xBA Registered users get the source \xBA",
    "Works under Windows 3.1 and OS/2.",
    "Shareware: 30 day trial, $25 to register.",
    "Distributed by the author's own BBS.",
    "    Indented line with leading blanks.",
};

// Added to Unix seconds before they are scaled to the 100-nanosecond ticks of a FILETIME.
constexpr uint64_t filetimeUnixEpoch = 11644473600ull;  // seconds 1601..1970
constexpr uint64_t unix1990 = 631152000ull;             // 1990-01-01
// The exclusive end of the dates: no file date or last access reaches it.
constexpr uint64_t unix2024 = 1704067200ull;            // 2024-01-01
// Three years of 365 days; the last access falls less than this after the file's date.
constexpr uint64_t threeYears = 94608000ull;

// One SplitMix64 step. The addition, the xor-shifts and the multiplications by odd numbers can
// each be undone modulo 2^64, so different inputs never give the same output. The unsigned
// arithmetic is meant to wrap.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A small deterministic stream of numbers for one record: each mixing
// step gives two 32-bit draws.
struct Draw {
  uint64_t state;
  uint64_t bits = 0;
  // True while the low half of `bits` is still unused; the next draw then takes it without mixing.
  bool half = false;
  // Each call uses up one 32-bit draw, even with a bound of 1, where the result is certain. Adding
  // or removing a call therefore shifts the values of all the draws after it.
  uint32_t below(uint64_t bound) {  // 0 .. bound-1; 0 < bound <= 2^32
    if (!half) {
      state = mix(state);
      bits = state;
    }
    half = !half;
    uint64_t word = half ? bits >> 32 : bits & 0xFFFFFFFFull;
    // Scales the word into the range by multiplying, not by a remainder: with bound 10 the word
    // 0x80000000 gives 5. The product fits 64 bits because the word is below 2^32 and the bound is
    // at most 2^32.
    return uint32_t(word * bound >> 32);
  }
  bool oneIn(uint32_t n) { return below(n) == 0; }
};

// Everything about record `index`, drawn in one fixed order so that the
// file record and the full record of one index agree.
struct Traits {
  int32_t area;
  const Area* areaInfo;
  const Stem* stem;
  uint64_t number;
  uint32_t versionMajor, versionMinor;
  const char* suffix;
  uint32_t trailingBlanks;
  const char* uploader;
  const char* password;  // null: none
  uint32_t size;
  // Both are FILETIME ticks, already converted from the Unix seconds they are drawn in.
  uint64_t fileTime, lastAccessTime;
  uint32_t flags[wcfield::fileFlagCount];
  int32_t downloads, cost, privateId;
  uint32_t longLines;  // 0: no long description
  uint32_t ruleWidth;
  // Where in dizLines the middle lines of the long description start.
  uint32_t dizPick;
};

// Area, stem and number come straight from the index, the rest from the draws. Index 333: 333 % 20
// = 13 gives area 14, slot (333 / 20) % 8 = 0 gives LORD, and 333 / 160 + 10 = 12, so the file is
// LORD12.ZIP. Back again: (12 - 10) * 160 + 0 * 20 + 13 = 333. Both fill functions call this
// afresh, so no state is kept between them.
Traits describe(uint64_t index) {
  Traits t;
  t.area = int32_t(1 + index % areaCount);
  t.areaInfo = &areas[t.area - 1];
  t.stem = &t.areaInfo->stems[(index / areaCount) % stemsPerArea];
  t.number = index / (areaCount * stemsPerArea) + 10;

  // Mixing the seed gives neighbouring indexes unrelated streams. From here on the order of the
  // draws is part of the result: a new trait drawn in the middle changes the ones below it in all
  // records.
  Draw d{mix(index ^ 0x57A9D1E5ull)};
  t.versionMajor = 1 + d.below(6);
  t.versionMinor = d.below(100);
  t.suffix = suffixes[d.below(10)];
  // The second draw is made only when the first one hits, so later traits sit at different places
  // in the stream from record to record. That does no harm, as one index takes the same branches
  // each time.
  t.trailingBlanks = d.oneIn(7) ? 1 + d.below(5) : 0;
  t.uploader = uploaders[d.below(16)];
  t.password = d.oneIn(40) ? passwords[d.below(4)] : nullptr;
  // The inner draw picks the limit for the outer one, which favours small files. Sizes run from
  // 1024 to 4096 * 1024 + 1023 = 4195327 bytes.
  t.size = uint32_t((1 + d.below(d.below(4096) + 1)) * 1024u + d.below(1024));
  // Clearing the low bit makes the seconds even. The start of 1990 is itself even, so the result
  // cannot fall before it.
  uint64_t seconds = (unix1990 + d.below(unix2024 - unix1990)) & ~1ull;
  // At least 2, since the latest even second before the end is unix2024 - 2; the bound of the next
  // draw is thus never zero.
  uint64_t room = unix2024 - seconds;
  // The offset stays below both `room` and three years, which keeps the access before 2024. With a
  // room of 2 it is 0 or 1, both cleared to 0, and the access equals the file's date.
  uint64_t accessed =
      seconds + (d.below(room < threeYears ? room : threeYears) & ~1ull);
  t.fileTime = (filetimeUnixEpoch + seconds) * 10000000ull;
  t.lastAccessTime = (filetimeUnixEpoch + accessed) * 10000000ull;
  // Entry k belongs to wcfield::fileFlag(k). If fileFlagCount grew without a new entry here, that
  // entry would be 0, below(0) would give 0 and the flag would be set in every record.
  static const uint32_t flagOdds[wcfield::fileFlagCount] = {25, 30,  10, 40,
                                                            50, 100, 60};
  for (size_t k = 0; k < wcfield::fileFlagCount; ++k)
    t.flags[k] = d.oneIn(flagOdds[k]) ? 1 : 0;
  // Nested like the size, so low counts are the more frequent; the range is 0 to 1999.
  t.downloads = int32_t(d.below(d.below(2000) + 1));
  static const int32_t costs[5] = {5, 10, 25, 50, 100};
  t.cost = d.oneIn(8) ? costs[d.below(5)] : 0;
  t.privateId = d.oneIn(30) ? int32_t(1 + d.below(5000)) : 0;
  // The least count, 3, leaves separate lines for the title, the rule and the uploader.
  t.longLines = d.oneIn(3) ? 3 + d.below(10) : 0;
  t.ruleWidth = 20 + d.below(61);  // up to 80: some rules fill their line
  t.dizPick = d.below(16);
  return t;
}

// Writes a text into a room, never past `room` bytes. The buffer is
// already zero, so what is not written stays NUL.
struct Text {
  unsigned char* out;
  size_t room;
  // Carried through a chain of calls, so each put goes on where the last one stopped and all share
  // one room.
  size_t length = 0;

  Text(unsigned char* record, size_t offset, size_t roomBytes)
      : out(record + offset), room(roomBytes) {}

  // A text too long for the room is cut without notice, and no NUL is written: the terminator is a
  // zero byte already in the record.
  Text& put(const char* s) {
    while (*s && length < room) out[length++] = (unsigned char)*s++;
    return *this;
  }
  // The digits come out lowest first, so they are stored and then copied backwards. Twenty places
  // hold the largest 64-bit number, and the do loop lets 0 print as one digit.
  Text& put(uint64_t n) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = char('0' + n % 10);
      n /= 10;
    } while (n);
    while (count && length < room)
      out[length++] = (unsigned char)digits[--count];
    return *this;
  }
  Text& repeat(char c, size_t count) {
    while (count-- && length < room) out[length++] = (unsigned char)c;
    return *this;
  }
  // The minor number is padded to two digits: major 3 and minor 7 give " v3.07".
  Text& version(const Traits& t) {
    put(" v").put(uint64_t(t.versionMajor)).put(".");
    if (t.versionMinor < 10) put("0");
    return put(uint64_t(t.versionMinor));
  }
};

}  // namespace

// The pointer leads to constant static text, so it stays valid and the caller must not free it.
const char* areaName(int32_t area) {
  if (area < 1 || area > areaCount) return nullptr;
  return areas[area - 1].name;
}

void fillFileRec(uint64_t index, FileRec& rec) {
  const Traits t = describe(index);
  unsigned char* r = rec.bytes;
  // Must come before any Text is used: these zeros end the texts and stand for the fields left
  // unwritten, such as an absent password.
  std::memset(r, 0, sizeof rec.bytes);
  writeU32(r, wcfield::fileArea, uint32_t(t.area));
  // Descriptions keep a NUL: at most room - 1 bytes.
  Text(r, wcfield::fileDescription, wcfield::fileDescriptionRoom - 1)
      .put(t.stem->title)
      .version(t)
      .put(t.suffix)
      .repeat(' ', t.trailingBlanks);
  if (t.password)
    Text(r, wcfield::filePassword, wcfield::filePasswordRoom - 1)
        .put(t.password);
  writeU32(r, wcfield::fileSize, t.size);
  writeU64(r, wcfield::fileDateTime, t.fileTime);
  writeU64(r, wcfield::fileLastAccessedDateTime, t.lastAccessTime);
  for (size_t k = 0; k < wcfield::fileFlagCount; ++k)
    writeU32(r, wcfield::fileFlag(k), t.flags[k]);
  writeU32(r, wcfield::fileDownloads, uint32_t(t.downloads));
  writeU32(r, wcfield::fileCost, uint32_t(t.cost));
  Text(r, wcfield::fileUploader, wcfield::fileUploaderRoom - 1).put(t.uploader);
  // Set from the same longLines that decides in fillFullFileRec whether lines are written, so the
  // flag and the full record agree.
  writeU32(r, wcfield::fileHasLongDescription, t.longLines ? 1 : 0);
  Text(r, wcfield::fileName, wcfield::fileNameRoom - 1)
      .put(t.stem->stem)
      .put(t.number)
      .put(".")
      .put(t.stem->extension);
}

// Must be given the same index as fillFileRec for the two records to belong together.
void fillFullFileRec(uint64_t index, FullFileRec& full) {
  const Traits t = describe(index);
  unsigned char* f = full.bytes;
  std::memset(f, 0, sizeof full.bytes);
  writeU32(f, wcfield::fullPrivateId, uint32_t(t.privateId));
  // Holds the directory only, with a closing backslash and no file name: area 14 gives
  // C:\WILDCAT\FILES\DOORS\.
  Text(f, wcfield::fullStoredPath, wcfield::fullStoredPathRoom - 1)
      .put("C:\\WILDCAT\\FILES\\")
      .put(t.areaInfo->directory)
      .put("\\");
  // The long description then stays all zero, from the memset above.
  if (!t.longLines) return;
  // A line gets its whole room with no byte kept back for a NUL, so a full line has no terminator
  // and runs up to the next. Text guards the end of one line, not of the record: k goes up to 11
  // here, and more lines in describe would need room in the record.
  auto line = [&](uint32_t k) {
    return Text(
        f, wcfield::fullLongDescription + k * wcfield::longDescriptionLineRoom,
        wcfield::longDescriptionLineRoom);
  };
  line(0).put(t.stem->title).version(t);
  line(1).repeat('\xC4', t.ruleWidth);
  // Fills the lines between the rule and the last one; with longLines 3 it does not run. As 5 and
  // 16 share no factor, the at most nine lines picked all differ. With dizPick 3 and longLines 6,
  // k = 2, 3, 4 picks entries 13, 2 and 7.
  for (uint32_t k = 2; k + 1 < t.longLines; ++k)
    line(k).put(dizLines[(t.dizPick + 5 * k) % 16]);
  line(t.longLines - 1).put("Uploaded by ").put(t.uploader);
}

}  // namespace generator
}  // namespace standin
