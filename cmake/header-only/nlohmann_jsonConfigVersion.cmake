# The version of the host's nlohmann-json headers (3.11 keeps it in detail/abi_macros.hpp,
# older releases in json.hpp).
include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnly.cmake)
set(_quillon_header /usr/include/nlohmann/detail/abi_macros.hpp)
if(NOT EXISTS ${_quillon_header})
  set(_quillon_header /usr/include/nlohmann/json.hpp)
endif()
quillon_header_only_version(${_quillon_header} "#define NLOHMANN_JSON_VERSION_MAJOR"
                            "#define NLOHMANN_JSON_VERSION_MINOR" "#define NLOHMANN_JSON_VERSION_PATCH")
