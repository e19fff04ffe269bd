# The version of the host's CLI11 headers, read from CLI/Version.hpp.
include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnly.cmake)
quillon_header_only_version(/usr/include/CLI/Version.hpp "#define CLI11_VERSION_MAJOR" "#define CLI11_VERSION_MINOR"
                            "#define CLI11_VERSION_PATCH")
