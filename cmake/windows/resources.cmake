# The version resource and the application manifest of fileshelf.exe,
# compiled by the tool chain's windres. The version is the project's, in
# the four numbers that Windows shows (1.43 is 1.43.0.0); the copyright is
# LICENSE's own line.
enable_language(RC)

set(versionParts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR}
                 ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
list(LENGTH versionParts versionLength)
while(versionLength LESS 4)
  list(APPEND versionParts 0)
  math(EXPR versionLength "${versionLength} + 1")
endwhile()
string(REPLACE ";" "," versionComma "${versionParts}")
string(REPLACE ";" "." versionDotted "${versionParts}")

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright "
     LIMIT_COUNT 1)
if(NOT copyright)
  message(FATAL_ERROR "LICENSE has no Copyright line")
endif()

set(manifest ${CMAKE_CURRENT_BINARY_DIR}/fileshelf.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fileshelf.manifest.in ${manifest}
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fileshelf.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/fileshelf.rc @ONLY)
target_sources(fileshelf PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fileshelf.rc)
# windres reads the manifest when it compiles the script.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/fileshelf.rc
                            PROPERTIES OBJECT_DEPENDS ${manifest})
