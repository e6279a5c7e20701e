// The front end: banner, usage and help, and the switch table, rows of
// data that say for each switch what it takes after it, whether it needs
// the server, and which steps it runs, in order. Each step prints its own
// messages and ends the process itself on a fatal failure, so main tests
// nothing: a row's run ends with the status its steps call for.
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

// The steps that a switch can run, each one call of another module: the
// table below names them, runStep makes the call. Every step prints its
// own messages and ends the run itself on a fatal failure.
enum class Step {
  end,  // ends a row's list
  help,
  openCatalogue,
  closeCatalogue,
  createFilesTable,
  createIndexes,
  dropIndexes,
  reindex,
  vacuum,
  analyze,
  connectServer,
  hangupServer,
  exportAll,
  sync,
  openPage,
  query,
  closePage,
  openExistingCatalogue,
  publish,
};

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

// One row: the switch, what it takes after it, whether it needs the
// Wildcat! server (its client library is then loaded at the connect step;
// the others run without one), and its steps in order.
struct Switch {
  const char* text;
  Arguments arguments;
  bool needsServer;
  Step steps[10];
};

// The rows in the order in which a run tries them; an argument matches a
// row only when it equals the row's text byte for byte. /s has two rows,
// one for each form its arguments may have.
constexpr Switch switches[] = {
    {"/?", Arguments::ignored, false, {Step::help}},
    {"/h", Arguments::ignored, false, {Step::help}},
    {"/a", Arguments::ignored, false,
     {Step::openCatalogue, Step::analyze, Step::closeCatalogue}},
    {"/c", Arguments::ignored, false,
     {Step::openCatalogue, Step::createFilesTable, Step::closeCatalogue}},
    {"/d", Arguments::ignored, false,
     {Step::openCatalogue, Step::dropIndexes, Step::closeCatalogue}},
    {"/e", Arguments::ignored, true,
     {Step::openCatalogue, Step::connectServer, Step::exportAll,
      Step::hangupServer, Step::closeCatalogue}},
    {"/i", Arguments::ignored, false,
     {Step::openCatalogue, Step::createIndexes, Step::closeCatalogue}},
    {"/q", Arguments::ignored, true,
     {Step::openCatalogue, Step::createFilesTable, Step::connectServer,
      Step::exportAll, Step::hangupServer, Step::createIndexes,
      Step::analyze, Step::vacuum, Step::closeCatalogue}},
    {"/r", Arguments::ignored, false,
     {Step::openCatalogue, Step::reindex, Step::closeCatalogue}},
    {"/s", Arguments::statement, false, {Step::query}},
    {"/s", Arguments::statementAndPage, false,
     {Step::openPage, Step::query, Step::closePage}},
    {"/u", Arguments::ignored, true,
     {Step::openCatalogue, Step::connectServer, Step::sync,
      Step::hangupServer, Step::closeCatalogue}},
    {"/v", Arguments::ignored, false,
     {Step::openCatalogue, Step::vacuum, Step::closeCatalogue}},
    {"/p", Arguments::pathAndWait, false,
     {Step::openExistingCatalogue, Step::publish, Step::closeCatalogue}},
};

// A row needs the server exactly when it connects to it, and every
// connect has its hangup later in the same row.
constexpr bool serverMarkedRight(const Switch& row) {
  bool connects = false, hangsUp = false;
  for (Step step : row.steps) {
    if (step == Step::connectServer) connects = true;
    if (step == Step::hangupServer && connects) hangsUp = true;
  }
  return connects == row.needsServer && hangsUp == connects;
}

constexpr bool everyRowMarkedRight() {
  for (const Switch& row : switches)
    if (!serverMarkedRight(row)) return false;
  return true;
}
static_assert(everyRowMarkedRight(),
              "a row's server mark and its connect and hangup steps differ");

// Whether the arguments after the switch have the form that `arguments`
// takes; when they have, `operands` holds what they give. "/w" is compared
// whole, as the switches are.
bool readArguments(Arguments arguments, int argc, char** argv,
                   Operands* operands) {
  switch (arguments) {
    case Arguments::ignored:
      return true;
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

// Runs one step with what the command line gave. Returns the status that
// the step calls for: 0, except an export or sync that could not write
// every record, which did everything else and returns 1.
int runStep(Step step, const Operands& operands) {
  switch (step) {
    case Step::end: break;
    case Step::help: printHelp(); break;
    case Step::openCatalogue: openCatalogue(); break;
    case Step::closeCatalogue: closeCatalogue(); break;
    case Step::createFilesTable: createFilesTable(); break;
    case Step::createIndexes: createIndexes(); break;
    case Step::dropIndexes: dropIndexes(); break;
    case Step::reindex: reindexCatalogue(); break;
    case Step::vacuum: vacuumCatalogue(); break;
    case Step::analyze: analyzeCatalogue(); break;
    case Step::connectServer: connectServer(); break;
    case Step::hangupServer: hangupServer(); break;
    case Step::exportAll: return exportFiles(Full);
    case Step::sync: return exportFiles(Sync);
    case Step::openPage: openHtmlOutput(); break;
    case Step::query: runQuery(operands.statement.c_str()); break;
    case Step::closePage: closeHtmlOutput(); break;
    case Step::openExistingCatalogue: openExistingCatalogue(); break;
    case Step::publish: publishCatalogue(operands.path, operands.seconds); break;
  }
  return 0;
}

// Runs the row's steps in order. A step that fails fatally ends the run
// itself; a row that reaches its end has status 0, or 1 when a step called
// for it (its later steps ran all the same).
int runSwitch(const Switch& row, const Operands& operands) {
  int status = 0;
  for (Step step : row.steps) {
    if (step == Step::end) break;
    if (runStep(step, operands) != 0) status = 1;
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
