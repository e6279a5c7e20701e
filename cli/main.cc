// The front end: banner, usage and help, and the switch table, rows of
// data that say for each switch what it takes after it and which steps
// it runs, in order, each a call of another module. Each step prints its
// own messages and ends the process itself on a fatal failure, so main
// tests nothing: a row's run ends with the status its steps call for.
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
[[noreturn]] void outOfMemoryExit() { fatal(stderr, "Error: out of memory\n"); }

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

// What a switch takes after it. Only /s and /p read further arguments:
// /s its statement alone, or its statement and exactly "/w"; /p its path,
// alone or with a whole number of seconds; nothing more.
enum class Arguments { ignored, statement, statementAndPage, pathAndWait };

// What a run's steps take from the command line: the statement of /s, the
// path and the wait of /p.
struct Operands {
  std::string statement;
  std::string path;
  int seconds = defaultPublishWait;
};

// One step of a switch: one call of another module, with what the command
// line gave. Returns the status that the step calls for: 0, except an
// export or sync that could not write every record, which did everything
// else and returns 1. Every step prints its own messages and ends the run
// itself on a fatal failure.
using Step = int (*)(const Operands& operands);

// A step that takes nothing from the command line and calls for 0.
template <void (*call)()>
int plain(const Operands&) {
  call();
  return 0;
}

int exportStep(const Operands&) { return exportFiles(Full); }
int syncStep(const Operands&) { return exportFiles(Sync); }

int queryStep(const Operands& operands) {
  runQuery(operands.statement.c_str());
  return 0;
}

int publishStep(const Operands& operands) {
  publishCatalogue(operands.path, operands.seconds);
  return 0;
}

// One row: the switch, what it takes after it, and its steps in order, up
// to the first null. A row that needs the Wildcat! server connects to it
// (its client library is then loaded at the connect step; the others run
// without one) and hangs up later in the same row.
struct Switch {
  const char* text;
  Arguments arguments;
  Step steps[10];
};

// The rows in the order in which a run tries them; an argument matches a
// row only when it equals the row's text byte for byte. /s has two rows,
// one for each form its arguments may have.
constexpr Switch switches[] = {
    {"/?", Arguments::ignored, {plain<printHelp>}},
    {"/h", Arguments::ignored, {plain<printHelp>}},
    {"/a",
     Arguments::ignored,
     {plain<openCatalogue>, plain<analyzeCatalogue>, plain<closeCatalogue>}},
    {"/c",
     Arguments::ignored,
     {plain<openCatalogue>, plain<createFilesTable>, plain<closeCatalogue>}},
    {"/d",
     Arguments::ignored,
     {plain<openCatalogue>, plain<dropIndexes>, plain<closeCatalogue>}},
    {"/e",
     Arguments::ignored,
     {plain<openCatalogue>, plain<connectServer>, exportStep,
      plain<hangupServer>, plain<closeCatalogue>}},
    {"/i",
     Arguments::ignored,
     {plain<openCatalogue>, plain<createIndexes>, plain<closeCatalogue>}},
    {"/q",
     Arguments::ignored,
     {plain<openCatalogue>, plain<createFilesTable>, plain<connectServer>,
      exportStep, plain<hangupServer>, plain<createIndexes>,
      plain<analyzeCatalogue>, plain<vacuumCatalogue>, plain<closeCatalogue>}},
    {"/r",
     Arguments::ignored,
     {plain<openCatalogue>, plain<reindexCatalogue>, plain<closeCatalogue>}},
    {"/s", Arguments::statement, {queryStep}},
    {"/s",
     Arguments::statementAndPage,
     {plain<openHtmlOutput>, queryStep, plain<closeHtmlOutput>}},
    {"/u",
     Arguments::ignored,
     {plain<openCatalogue>, plain<connectServer>, syncStep, plain<hangupServer>,
      plain<closeCatalogue>}},
    {"/v",
     Arguments::ignored,
     {plain<openCatalogue>, plain<vacuumCatalogue>, plain<closeCatalogue>}},
    {"/p",
     Arguments::pathAndWait,
     {plain<openExistingCatalogue>, publishStep, plain<closeCatalogue>}},
};

// Whether the arguments after the switch have the form that `arguments`
// takes; when they have, `operands` holds what they give. "/w" is compared
// whole, as the switches are.
bool readArguments(Arguments arguments, int argc, char** argv,
                   Operands* operands) {
  switch (arguments) {
    case Arguments::ignored: return true;
    case Arguments::statement:
      if (argc != 3) return false;
      break;
    case Arguments::statementAndPage:
      if (argc != 4 || std::strcmp(argv[3], "/w") != 0) return false;
      break;
    case Arguments::pathAndWait:
      if (argc < 3 || argc > 4 || argv[2][0] == '\0') return false;
      if (argc == 4 && !parsePublishWait(argv[3], &operands->seconds))
        return false;
      operands->path = argv[2];
      return true;
  }
  // The statement of /s, copied once: runQuery takes it unchanged.
  operands->statement = argv[2];
  return true;
}

// Runs the row's steps in order. A step that fails fatally ends the run
// itself; a row that reaches its end has status 0, or 1 when a step called
// for it (its later steps ran all the same).
int runSwitch(const Switch& row, const Operands& operands) {
  int status = 0;
  for (Step step : row.steps) {
    if (!step) break;
    if (step(operands) != 0) status = 1;
  }
  return status;
}

// The usage line of a run without a switch, or with one that matches none.
[[noreturn]] void usageExit() {
  fatal(stdout, "Usage: FILESHELF /switch - Type /? or /h for Help\n");
}

// The usage line of a switch whose further arguments have none of its
// forms (for /s no statement, a trailing argument other than exactly /w,
// or more than one; for /p no path, or anything after it but a whole
// number of seconds): nothing runs, and sqloutput.htm and the pages' copy
// are left alone.
[[noreturn]] void switchUsageExit(Arguments arguments) {
  if (arguments == Arguments::pathAndWait)
    fatal(stdout, "Usage: FILESHELF /p \"path\" [seconds]\n");
  fatal(stdout, "Usage: FILESHELF /s \"sql-statement\" [OPTIONALLY] /w\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemoryExit);
  printBanner();
  if (argc < 2) usageExit();
  // Only /s and /p have rows that take further arguments: a switch that
  // matched a row's text but none of its forms is used the wrong way.
  const Switch* matched = nullptr;
  for (const Switch& row : switches) {
    if (std::strcmp(argv[1], row.text) != 0) continue;
    matched = &row;
    Operands operands;
    if (!readArguments(row.arguments, argc, argv, &operands)) continue;
    exit(runSwitch(row, operands));
  }
  if (matched != nullptr) switchUsageExit(matched->arguments);
  usageExit();
}
