# A layer is a static library made of every .cpp below its folder, so adding a
# file never needs a CMake edit. Headers are included as "<layer>/<path>.hpp"
# relative to src/.
function(qelvo_layer target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    set(sources "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE qelvo_warnings)
endfunction()
