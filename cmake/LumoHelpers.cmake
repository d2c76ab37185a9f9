# lumo_glob_library(NAME DIR [DEPS ...]): a static library of every .cpp directly in DIR.
function(lumo_glob_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  if(ARGN)
    if(_srcs)
      target_link_libraries(${name} PUBLIC ${ARGN})
    else()
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  endif()
endfunction()

# lumo_add_test(NAME SOURCES... LIBS libs...): a GoogleTest program in build/tests, run by CTest.
find_package(GTest QUIET)
function(lumo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${T_LABELS}")
endfunction()

# lumo_add_bench(NAME SOURCES... LIBS libs...): a Google Benchmark program in build/bench;
# nothing when the benchmark library is not installed.
function(lumo_add_bench name)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# lumo_host_headers(VAR HEADER): for the cross build, a folder of its own that holds only the
# host's header-only library whose HEADER (e.g. CLI/CLI.hpp) the target's own headers lack; VAR is
# that folder, or empty when the host has none. The host's include folder itself must never
# reach the cross compiler, so only the library's top folder is linked in.
function(lumo_host_headers var header)
  string(REGEX REPLACE "/.*" "" _top "${header}")
  string(MAKE_C_IDENTIFIER "lumo_host_${_top}" _cache)
  find_path(${_cache} ${header} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${_cache})
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  set(_dir ${CMAKE_BINARY_DIR}/host-headers/${_top})
  file(MAKE_DIRECTORY ${_dir})
  if(NOT EXISTS ${_dir}/${_top})
    file(CREATE_LINK ${${_cache}}/${_top} ${_dir}/${_top} SYMBOLIC)
  endif()
  set(${var} ${_dir} PARENT_SCOPE)
endfunction()
