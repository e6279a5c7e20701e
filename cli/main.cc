// The front end: banner, usage and help, and the switch table that says
// which steps each switch runs, in order. Each step prints its own messages
// and ends the process itself on a fatal failure, so main tests nothing:
// each sequence returns the status it ends with.
// An argument that matches no switch ends the run with the usage line and
// status 1 before anything is opened: a mistyped switch in a scheduled
// task must show as a failure, never as a sync that did nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/report.h"
#include "catalogue/catalogue.h"
#include "catalogue/publish.h"
#include "catalogue/query.h"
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
// /p came later: its line follows the others, which stay as they were.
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
      "  /v     Vacuum (Compact Empty Space) in fileshelf.db\n"
      "  /p     Publish fileshelf.db to the Copy Web Pages Read - /p \"path\" "
      "[seconds]\n");
}

// A switch and its sequence of steps, which returns the run's exit status.
// Every step ends the run itself on a fatal failure; a sequence that
// reaches its end has status 0, except that /e, /q and /u end with 1 when
// their export could not write every record, after doing everything else.
struct Switch {
  const char* text;
  int (*steps)();
};

// /s is not here: it reads further arguments and main runs it itself.
const Switch switches[] = {
    {"/?", [] { printHelp(); return 0; }},
    {"/h", [] { printHelp(); return 0; }},
    {"/a",
     [] { openCatalogue(); analyzeCatalogue(); closeCatalogue(); return 0; }},
    {"/c",
     [] { openCatalogue(); createFilesTable(); closeCatalogue(); return 0; }},
    {"/d", [] { openCatalogue(); dropIndexes(); closeCatalogue(); return 0; }},
    {"/e",
     [] {
       openCatalogue();
       connectServer();
       exportFiles(Full);
       hangupServer();
       closeCatalogue();
       return exportStatus();
     }},
    {"/i",
     [] { openCatalogue(); createIndexes(); closeCatalogue(); return 0; }},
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
       return exportStatus();
     }},
    {"/r",
     [] { openCatalogue(); reindexCatalogue(); closeCatalogue(); return 0; }},
    {"/u",
     [] {
       openCatalogue();
       connectServer();
       exportFiles(Sync);
       hangupServer();
       closeCatalogue();
       return exportStatus();
     }},
    {"/v",
     [] { openCatalogue(); vacuumCatalogue(); closeCatalogue(); return 0; }},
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

// /p "path" [seconds] publishes fileshelf.db to path. Without a path, or
// with anything after it but a whole number of seconds, it prints its
// usage line and touches nothing.
[[noreturn]] void runPublishSwitch(int argc, char** argv) {
  int seconds = defaultPublishWait;
  const bool shaped =
      (argc == 3 || (argc == 4 && parsePublishWait(argv[3], &seconds))) &&
      argv[2][0] != '\0';
  if (!shaped) fatal(stdout, "Usage: FILESHELF /p \"path\" [seconds]\n");
  openExistingCatalogue();
  publishCatalogue(argv[2], seconds);
  closeCatalogue();
  exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemoryExit);
  printBanner();
  if (argc < 2) usageExit();
  if (std::strcmp(argv[1], "/s") == 0) runQuerySwitch(argc, argv);
  if (std::strcmp(argv[1], "/p") == 0) runPublishSwitch(argc, argv);
  for (const Switch& entry : switches) {
    if (std::strcmp(argv[1], entry.text) == 0) return entry.steps();
  }
  usageExit();
}
