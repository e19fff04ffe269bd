# nlohmann-json for a cross build: the host's header-only library, copied into the build
# folder so that its include folder holds nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/HeaderOnly.cmake)
quillon_header_only(nlohmann_json::nlohmann_json nlohmann /usr/include/nlohmann/json.hpp)
