# The Wildcat! client library that the program links: the interface target
# fileshelf_wildcat.
#
# By default it is the stand-in library built in standin/ (target wcsrv2).
# With FILESHELF_WILDCAT_IMPORT_LIB set to the import library of the real
# client library (wcsrv2.lib, shipped with the server), the program links
# that instead and runs against the server's own wcsrv2.dll.
set(FILESHELF_WILDCAT_IMPORT_LIB "" CACHE FILEPATH
    "Import library of the real Wildcat! client library (wcsrv2.lib); empty: link the stand-in")

add_library(fileshelf_wildcat INTERFACE)

if(FILESHELF_WILDCAT_IMPORT_LIB)
  get_filename_component(_fileshelf_wildcat_lib "${FILESHELF_WILDCAT_IMPORT_LIB}"
                         ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${_fileshelf_wildcat_lib}")
    message(FATAL_ERROR "FILESHELF_WILDCAT_IMPORT_LIB: no file ${_fileshelf_wildcat_lib}")
  endif()
  message(STATUS "Wildcat! client library: ${_fileshelf_wildcat_lib}")
  add_library(fileshelf_wcsrv2_import UNKNOWN IMPORTED)
  set_target_properties(fileshelf_wcsrv2_import PROPERTIES
    IMPORTED_LOCATION "${_fileshelf_wildcat_lib}")
  target_link_libraries(fileshelf_wildcat INTERFACE fileshelf_wcsrv2_import)
  # The stand-in is still built for its own tests, but under another name,
  # so no stand-in wcsrv2 lands beside the program in the build folder and
  # is loaded in place of the real one.
  if(TARGET wcsrv2)
    set_target_properties(wcsrv2 PROPERTIES OUTPUT_NAME wcsrv2-standin)
  endif()
else()
  if(NOT TARGET wcsrv2)
    message(FATAL_ERROR
      "cmake/wildcat.cmake: the stand-in target wcsrv2 (standin/) must be defined first")
  endif()
  message(STATUS "Wildcat! client library: the stand-in (standin/)")
  # The user copies wcsrv2.dll beside fileshelf.exe, so on Windows the DLL
  # carries the library's own name, without the "lib" that MinGW prefixes.
  if(WIN32)
    set_target_properties(wcsrv2 PROPERTIES PREFIX "" IMPORT_PREFIX "")
  endif()
  target_link_libraries(fileshelf_wildcat INTERFACE wcsrv2)
endif()
