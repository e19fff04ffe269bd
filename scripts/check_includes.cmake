# Run by the build: refuses an #include in the layer folders that climbs out of the include
# roots the build gives each layer, a path with ".." in it or an absolute one. Either would
# reach any folder of the source tree, tests/ among them.
# cmake -DSOURCE_DIR=... -DFOLDERS=core,app,... -DSTAMP=... -P check_includes.cmake
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
set(failed FALSE)
foreach(folder IN LISTS FOLDERS)
  file(GLOB files LIST_DIRECTORIES false ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "include[ \t]*[\"<](/|[^\">]*\\.\\.)")
        message(SEND_ERROR "${file}: ${line}\n  an include names a path inside the include roots, without \"..\"")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "includes that climb out of their include roots")
endif()
file(TOUCH ${STAMP})
