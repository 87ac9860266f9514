# Build helpers shared by every component. Each source folder compiles all of its
# *.c / *.cpp files except tests (*_test.cpp), fuzz targets (*_fuzz.cpp) and
# benchmarks (*_bench.cpp), so adding a file needs no CMake edit.

set(QV_TEST_TIMEOUT 600)

function(qv_glob_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.c ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.(c|cpp)$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# qv_object_library(<target> [DIR dir] [LIBS ...]) -> OBJECT library, hidden visibility, PIC.
function(qv_object_library target)
  cmake_parse_arguments(A "" "DIR" "LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  qv_glob_sources(srcs ${A_DIR})
  if(NOT srcs)
    return()
  endif()
  add_library(${target} OBJECT ${srcs})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC ${A_LIBS})
endfunction()

# qv_unit_tests(<name> [DIR dir] LIBS ...): one GoogleTest program from the folder's *_test.cpp.
function(qv_unit_tests name)
  cmake_parse_arguments(A "" "DIR" "LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/*_test.cpp)
  if(NOT tests OR NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Tests that start themselves again go through the emulator in the i386 tree.
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _emu)
  target_compile_definitions(${name} PRIVATE
    QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}" QV_TEST_EMULATOR="${_emu}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT})
endfunction()

# qv_fuzzer(<name> SOURCE file LIBS ... CORPUS dir): a libFuzzer target. The normal
# build links it with a replay driver and ctest replays the corpus; with QV_FUZZ
# (clang) it is a real libFuzzer binary.
function(qv_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(QV_I386)
    return()  # fuzzing and corpus replay are x86-64 only
  endif()
  if(QV_FUZZ)
    add_executable(${name} ${A_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  elseif(BUILD_TESTING)
    add_executable(${name}_replay ${A_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT})
  endif()
endfunction()

# qv_export_listed(<target> <dir>): the shared library <target> exports only the
# names listed in <dir>/*/exports.txt (one per line, '#' comments), also hiding
# template code that C++ headers give default visibility. Adds the link flags.
function(qv_export_listed target dir)
  file(GLOB lists CONFIGURE_DEPENDS ${dir}/*/exports.txt)
  set(syms "")
  foreach(l ${lists})
    file(STRINGS ${l} lines)
    foreach(s ${lines})
      string(REGEX REPLACE "#.*" "" s "${s}")
      string(STRIP "${s}" s)
      if(s)
        string(APPEND syms "    ${s};\n")
      endif()
    endforeach()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n${syms}  local: *;\n};\n")
  set_target_properties(${target} PROPERTIES
    LINK_FLAGS "-Wl,--no-undefined -Wl,--version-script=${script}" LINK_DEPENDS ${script})
endfunction()
