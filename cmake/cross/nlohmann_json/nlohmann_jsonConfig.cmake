# nlohmann-json for the cross build. The library is headers only, so the
# host's headers serve any target; but the host's own package file would put
# the host's whole include folder (/usr/include) on the compiler's path,
# where its C library headers would shadow MinGW's. This file instead offers
# a folder that holds nothing but a link to the nlohmann/ headers.
# The MinGW toolchain files point nlohmann_json_DIR here.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()

set(FILESHELF_NLOHMANN_JSON_INCLUDE_DIR /usr/include CACHE PATH
    "Host folder holding nlohmann/json.hpp, used by the cross build")
if(NOT EXISTS "${FILESHELF_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann/json.hpp")
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE
      "No nlohmann/json.hpp in ${FILESHELF_NLOHMANN_JSON_INCLUDE_DIR} (apt-get install nlohmann-json3-dev)")
  return()
endif()

set(_fileshelf_json_dir "${CMAKE_BINARY_DIR}/cross-include/nlohmann-json")
if(NOT EXISTS "${_fileshelf_json_dir}/nlohmann/json.hpp")
  file(MAKE_DIRECTORY "${_fileshelf_json_dir}")
  file(CREATE_LINK "${FILESHELF_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann"
       "${_fileshelf_json_dir}/nlohmann" COPY_ON_ERROR SYMBOLIC)
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_fileshelf_json_dir}"
  INTERFACE_COMPILE_FEATURES cxx_std_11)
set(nlohmann_json_FOUND TRUE)
