// The front end: banner, usage and help, and the switch table that says
// which steps each switch runs, in order. Each step prints its own messages
// and ends the process itself on a fatal failure, so main tests nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/query.h"
#include "export/export.h"
#include "wildcat/server.h"

namespace {

// An allocation that fails outside SQLite ends the run here, with one line,
// instead of an uncaught exception and a signal. SQLite's own failures come
// back as failed statements.
[[noreturn]] void outOfMemoryExit() {
  fflush(stdout);
  fprintf(stderr, "Error: out of memory\n");
  exit(1);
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

// /s "sql" runs the query as text; /s "sql" /w also writes sqloutput.htm.
// Any other shape with a statement is no command at all: status 0.
int runQuerySwitch(int argc, char** argv) {
  if (argc < 3) {
    printf("Usage: FILESHELF /s \"sql-statement\" [OPTIONALLY] /w\n");
    exit(1);
  }
  const std::string statement = argv[2];
  if (argc == 3) {
    runQuery(statement.c_str());
    exit(0);
  }
  if (argc == 4 && std::strcmp(argv[3], "/w") == 0) {
    openHtmlOutput();
    runQuery(statement.c_str());
    closeHtmlOutput();
    exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemoryExit);
  printBanner();
  if (argc < 2) {
    printf("Usage: FILESHELF /switch - Type /? or /h for Help\n");
    exit(1);
  }
  if (std::strcmp(argv[1], "/s") == 0) return runQuerySwitch(argc, argv);
  for (const Switch& entry : switches) {
    if (std::strcmp(argv[1], entry.text) == 0) {
      entry.steps();
      exit(0);
    }
  }
  return 0;
}
