// The front end: banner, usage and help, and the switch table that says
// which steps each switch runs, in order. Each step prints its own messages
// and ends the process itself on a fatal failure, so main tests nothing.
// An argument that matches no switch ends the run with the usage line and
// status 1 before anything is opened: a mistyped switch in a scheduled
// task must show as a failure, never as a sync that did nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/query.h"
#include "cli/fatal.h"
#include "export/export.h"
#include "wildcat/server.h"

namespace {

// An allocation that fails outside SQLite ends the run here, with one line,
// instead of an uncaught exception and a signal. SQLite's own failures come
// back as failed statements.
[[noreturn]] void outOfMemoryExit() {
  fatal(stderr, "Error: out of memory\n");
}

void printBanner() {
  printf("\nFILESHELF - Wildcat! Files to SQLite %s - v" FILESHELF_VERSION "\n",
         sqliteVersion());
  printf("FILESHELF, the Wildcat! file catalogue mirror\n");
  printf("Released under the MIT License\n\n");
}

// The help table's order and its omissions (no /h line, no vacuum in /q)
// are what operators know; it is a fixed text, not derived from the table.
void printHelp() {
  printf(
      "Switch   Purpose\n"
      "------   -------\n"
      "  /?     Show this Help Message\n"
      "  /a     Analyze (Optimize Indexing) fileshelf.db\n"
      "  /c     Create fileshelf.db & Files Table\n"
      "  /e     Export Wildcat! Files.dat to Files Table\n"
      "  /d     Drop filename, area, description Indexes\n"
      "  /i     Create filename, area, description Indexes\n"
      "  /q     Quick Start - Create DB, Export, Index & Analyze\n"
      "  /r     ReIndex fileshelf.db Tables\n"
      "  /s     SQL Query - /s \"sql-statement\" [OPTIONALLY] /w\n"
      "  /u     Update / Sync Wildcat! & Files Table\n"
      "  /v     Vacuum (Compact Empty Space) in fileshelf.db\n");
}

struct Switch {
  const char* text;
  void (*steps)();
};

// /s is not here: it reads further arguments and main runs it itself.
const Switch switches[] = {
    {"/?", [] { printHelp(); }},
    {"/h", [] { printHelp(); }},
    {"/a", [] { openCatalogue(); analyzeCatalogue(); closeCatalogue(); }},
    {"/c", [] { openCatalogue(); createFilesTable(); closeCatalogue(); }},
    {"/d", [] { openCatalogue(); dropIndexes(); closeCatalogue(); }},
    {"/e",
     [] {
       openCatalogue();
       connectServer();
       exportFiles(Full);
       hangupServer();
       closeCatalogue();
     }},
    {"/i", [] { openCatalogue(); createIndexes(); closeCatalogue(); }},
    {"/q",
     [] {
       openCatalogue();
       createFilesTable();
       connectServer();
       exportFiles(Full);
       hangupServer();
       createIndexes();
       analyzeCatalogue();
       vacuumCatalogue();
       closeCatalogue();
     }},
    {"/r", [] { openCatalogue(); reindexCatalogue(); closeCatalogue(); }},
    {"/u",
     [] {
       openCatalogue();
       connectServer();
       exportFiles(Sync);
       hangupServer();
       closeCatalogue();
     }},
    {"/v", [] { openCatalogue(); vacuumCatalogue(); closeCatalogue(); }},
};

// The usage line of a run without a switch, or with one that matches none.
[[noreturn]] void usageExit() {
  fatal(stdout, "Usage: FILESHELF /switch - Type /? or /h for Help\n");
}

// /s "sql" runs the query as text; /s "sql" /w also writes sqloutput.htm.
// Any other shape (no statement, a trailing argument other than exactly
// /w, or more than one) runs nothing and leaves sqloutput.htm alone.
[[noreturn]] void runQuerySwitch(int argc, char** argv) {
  const bool textOnly = argc == 3;
  const bool withPage = argc == 4 && std::strcmp(argv[3], "/w") == 0;
  if (!textOnly && !withPage)
    fatal(stdout, "Usage: FILESHELF /s \"sql-statement\" [OPTIONALLY] /w\n");
  const std::string statement = argv[2];
  if (withPage) openHtmlOutput();
  runQuery(statement.c_str());
  if (withPage) closeHtmlOutput();
  exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemoryExit);
  printBanner();
  if (argc < 2) usageExit();
  if (std::strcmp(argv[1], "/s") == 0) runQuerySwitch(argc, argv);
  for (const Switch& entry : switches) {
    if (std::strcmp(argv[1], entry.text) == 0) {
      entry.steps();
      return 0;
    }
  }
  usageExit();
}
