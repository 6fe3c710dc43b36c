# Copies the program's companion files next to the built executable, so the
# build folder is a complete program directory (DREXA.EXE, DREXA.HLP, DREXA.TXT, READ.EXE).
foreach(f DREXA.TXT DREXA.HLP)
  if(EXISTS ${SRC}/data/${f})
    configure_file(${SRC}/data/${f} ${DST}/${f} COPYONLY)
  endif()
endforeach()
