# One static library per source folder, linked only in the direction the
# include graph (DEPS) allows. A folder without sources yet still yields a
# linkable library, so later work only adds files.
function(vx_ordnerbibliothek ziel)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NUTZT")
  file(GLOB quellen CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ziel} STATIC ${quellen} ${PROJECT_SOURCE_DIR}/cmake/leer.cpp)
  target_link_libraries(${ziel} PUBLIC ${arg_NUTZT})
  vx_einheitsbau(${ziel})
endfunction()
