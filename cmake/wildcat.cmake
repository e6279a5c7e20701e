# The Wildcat! client library as the program meets it: the target
# fileshelf_wildcat, the search for the library and its messages
# (wildcat/library.cc), the forwarders of wildcat/binding.cc, which load the
# library at run time (wcsrv2.dll on Windows, libwcsrv2.so beside the
# program on POSIX) and find its nine calls by name, and the connect, login
# and hangup steps. Nothing is linked against a client library at build
# time, so no import library is needed: the operator's own wcsrv2.dll is
# found when the program runs. It builds on fileshelf_base and
# fileshelf_platform alone; the
# core, which calls the forwarders, does not link it.
#
# A static library: a unit test that links it for the library search, with
# a fake of the nine calls of its own, takes no forwarder from it.
add_library(fileshelf_wildcat STATIC
  wildcat/binding.cc
  wildcat/library.cc
  wildcat/server.cc)
target_compile_options(fileshelf_wildcat PRIVATE ${warnings})
target_link_libraries(fileshelf_wildcat PUBLIC fileshelf_base
  fileshelf_platform)
