// The link to the Wildcat! server: connect, create the client context and
// log in before the export or sync run, delete the context after it. The
// client library keeps connection, context and login; the program holds no
// handle of its own.
#pragma once

// Connects, creates the context and logs in, printing a line for each. On
// any failure prints its error and exits with 1.
void connectServer();
// Deletes the client context and prints the Hangup line. On failure prints
// its error and exits with 1.
void hangupServer();
