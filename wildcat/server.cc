// Connect, context, login and hangup. Nothing is undone on a failure: the
// process ends and takes the library's connection with it.
#include "wildcat/server.h"

#include <cstdio>
#include <string>

#include "base/report.h"
#include "wildcat/binding.h"
#include "wildcat/wcsrv2.h"

namespace {

// Ends the run when a link call fails. Most of these texts carry no line
// end; what they say is what the operator's console has shown for years.
void failUnless(WcBool ok, const char* error) {
  if (!ok) fatal(stdout, "%s", error);
}

}  // namespace

void connectServer() {
  // A host without the client library, or with one that lacks a call, is
  // a server that cannot be reached, after one line that says why.
  std::string missing;
  const bool bound = bindClientLibrary(&missing);
  if (!bound) reportError("Error: %s\n", missing.c_str());
  // The library itself may speak on standard error (the stand-in does, of
  // a catalogue file it cannot read): in a log of both streams the lines
  // of the steps before it come first. Not an error of this program's, so
  // not through reportError: the one flush outside base/report.cc.
  if (bound) fflush(stdout);
  failUnless(bound && WildcatServerConnect(nullptr),
             "Error: Could not Connect to Wildcat! Server");
  printf("Connect: Connected to Wildcat! Server\n");
  failUnless(WildcatServerCreateContext(),
             "Error: Could not Create Wildcat! Server Context");
  printf("Context: Created Wildcat! Server Context\n");
  failUnless(LoginSystem(), "Error: Login to Wildcat! Server Failed\n");
  printf("Login:   Successfully Logged into Wildcat! Server\n");
}

void hangupServer() {
  failUnless(WildcatServerDeleteContext(),
             "Error: Could not Delete Wildcat! Server Context");
  printf("Hangup:  Deleted Wildcat! Server Context\n");
}
