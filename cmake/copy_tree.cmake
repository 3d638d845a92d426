# Run at build time: copies each source folder that exists into the
# installation tree (a folder may hold no file yet).
string(REPLACE "," ";" DIRS "${DIRS}")
foreach(d ${DIRS})
  if(IS_DIRECTORY ${SRC}/${d})
    file(COPY ${SRC}/${d} DESTINATION ${DST})
  endif()
endforeach()
