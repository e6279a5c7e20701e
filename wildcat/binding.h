// The binding of the client library's nine calls at run time. The program
// calls the functions that wildcat/wcsrv2.h declares; this module defines
// them as forwarders to the calls of the library that bindClientLibrary
// loaded, so no switch that needs no server ever touches the library.
#pragma once

#include <string>

// Loads the client library and binds all nine calls. Fails, with `error`
// set to one line that names what is missing (the library, or the first
// call not found) and where it was looked for, when a call is not bound;
// no forwarder is called then, since the connect step ends the run. Called
// once, by the connect step.
bool bindClientLibrary(std::string* error);
