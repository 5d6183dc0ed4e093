# The build stamp of a program is the moment it was linked: any relink (a
# changed source, another firmware set, a library that moved) gives it a new
# one, while an unchanged program keeps its stamp. The stamp is written and
# compiled just before the link, as a tiny object the link takes in; the
# engine's own definitions are only the fall-back for other programs (tests).
function(kestovane_build_stamp target)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_stamp.cpp)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_stamp.o)
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -P ${CMAKE_SOURCE_DIR}/cmake/write_build_stamp.cmake
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -O2 -fPIE -c ${source} -o ${object}
    VERBATIM)
  target_link_options(${target} PRIVATE ${object})
endfunction()
