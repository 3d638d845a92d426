# Run at build time: copies each source folder that exists into the
# installation tree (a folder may hold no file yet).
string(REPLACE "," ";" DIRS "${DIRS}")
foreach(d ${DIRS})
  if(IS_DIRECTORY ${SRC}/${d})
    # rt/c holds the runtime's C sources, built into rt/*.s by cmake/runtime.cmake.
    file(COPY ${SRC}/${d} DESTINATION ${DST} REGEX "/rt/c$" EXCLUDE)
  endif()
endforeach()
