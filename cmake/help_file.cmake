# The help file: the host tool mkhelp compresses the page sources of data/help
# into DREXA.HLP beside the program (the build folder is the program directory).
add_executable(mkhelp ${CMAKE_SOURCE_DIR}/tools/mkhelp/mkhelp.cpp)
target_include_directories(mkhelp PRIVATE ${CMAKE_SOURCE_DIR}/src)

file(GLOB DREXA_HELP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/help/*.txt)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/DREXA.HLP
  COMMAND mkhelp ${CMAKE_SOURCE_DIR}/data/help ${CMAKE_BINARY_DIR}/DREXA.HLP
  DEPENDS mkhelp ${DREXA_HELP_SOURCES}
  COMMENT "Compressing the help pages into DREXA.HLP"
  VERBATIM)
add_custom_target(drexa_help_file ALL DEPENDS ${CMAKE_BINARY_DIR}/DREXA.HLP)
if(TARGET drexa)
  add_dependencies(drexa drexa_help_file)
endif()
