# One library per layer, from the sources of the folder it is called in (main.cpp stays out: it
# belongs to the program). Each layer links the layers below it and nothing else, so a unit that
# calls upwards does not link.
function(orv_layer_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources} ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  add_dependencies(${name} orv_layer_check)
endfunction()
