# CLI11 for a cross build: the host's header-only CLI11, copied into the build folder so that
# its include folder holds nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnly.cmake)
quillon_header_only(CLI11::CLI11 CLI /usr/include/CLI/CLI.hpp)
