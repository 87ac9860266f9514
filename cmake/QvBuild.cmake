# Build helpers shared by every component. Each source folder compiles all of its
# *.c / *.cpp files except tests (*_test.cpp), fuzz targets (*_fuzz.cpp) and
# benchmarks (*_bench.cpp), so adding a file needs no CMake edit.

set(QV_TEST_TIMEOUT 600)

# Checks that read the sources, or the objects' symbols, which every tree builds
# alike, run in the normal tree only: in the sanitizer and i386 trees they could
# catch nothing new.
if(QV_I386 OR QV_SANITIZE OR QV_TSAN)
  set(QV_SOURCE_CHECKS OFF)
else()
  set(QV_SOURCE_CHECKS ON)
endif()
# The libraries, tools and test helpers compile in batches (a unity build): each
# file's system and library headers, about half of its compile, are then parsed
# once a batch. Every target made after this point takes the setting; test
# programs take QV_TEST_UNITY below instead. Names local to a file must then be
# unique within its target (the ctest file_locals checks it), and a macro a file
# defines is #undef'd at its end.
# A target that cannot share batches sets UNITY_BUILD OFF, a file the source
# property SKIP_UNITY_BUILD_INCLUSION, each with a comment saying why.
# QV_UNITY_BATCH 0 puts each target in one batch and so shows every clash.
option(QV_UNITY "Compile the libraries and tools in batches" ON)
set(QV_UNITY_BATCH 16 CACHE STRING "Source files per batch of the libraries' and tools' unity build")
set(CMAKE_UNITY_BUILD ${QV_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
# GCC takes every file of a batch for a header and so warns of each type of an
# anonymous namespace that a template or lambda of the file captures; in a batch
# the file is still its own unit, so that warning says nothing there.
add_compile_options("$<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>")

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

# qv_for_tests_only(<target>...): archives and helpers that only the tests and
# tools link stay out of the default build when testing is off.
function(qv_for_tests_only)
  if(NOT BUILD_TESTING)
    set_target_properties(${ARGN} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# qv_label_programs(<label> <target>...): the target qv_label_<label> builds
# these programs, so that a tree which runs only "ctest -L <label>" (the
# ThreadSanitizer tree runs label tsan) builds only what those tests need.
function(qv_label_programs label)
  if(NOT TARGET qv_label_${label})
    add_custom_target(qv_label_${label})
  endif()
  if(ARGN)
    add_dependencies(qv_label_${label} ${ARGN})
  endif()
endfunction()

# qv_test_subset(<name> PROGRAM target FILTER pattern LABELS ...): one test that
# runs the GoogleTest cases of an existing program matching the filter, with
# labels; for a few cases of a larger program that another tree must run.
# Only the ThreadSanitizer tree, which runs nothing but its label, adds them:
# the other trees run the whole programs already, so there they ran twice.
function(qv_test_subset name)
  cmake_parse_arguments(A "" "PROGRAM;FILTER" "LABELS" ${ARGN})
  if(NOT BUILD_TESTING OR NOT TARGET ${A_PROGRAM} OR NOT QV_TSAN)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/run-test-program --stall-seconds ${QV_TEST_STALL_SECONDS}
            --report ${PROJECT_BINARY_DIR}/Testing/cases/${name}.json
            -- $<TARGET_FILE:${A_PROGRAM}> --gtest_filter=${A_FILTER})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QV_TEST_PROGRAM_TIMEOUT} LABELS "${A_LABELS}")
  foreach(l ${A_LABELS})
    qv_label_programs(${l} ${A_PROGRAM})
  endforeach()
endfunction()

# Test code compiles at -O1 with line tables where the tree builds at -O2 -g:
# the test files, heavy with GoogleTest's macros, were most of the build's
# compile time, and their speed hardly matters beside the libraries' code, which
# keeps the tree's flags. Test programs also compile in batches (unity build):
# each file's GoogleTest and library headers are then parsed once a batch.
# Batches of 16 cost a twelfth less than batches of 8 (cold, 1,624 s of compile
# steps against 1,771, and 838 s against 906 of wall time at -j2; see
# docs/testing.md); one batch a program would make the largest programs single
# steps of two to three minutes that two cores cannot share.
# File-local helpers need names unique within their program, and a macro a test
# file defines is #undef'd at its end; QV_TEST_UNITY_BATCH 0 puts each program
# in one batch and so shows every clash. NO_UNITY opts out.
# (A precompiled GoogleTest header saves little beside the batches: the headers
# cost about 3 s a translation unit, and there are few units left.)
option(QV_TEST_UNITY "Compile test programs in batches" ON)
set(QV_TEST_UNITY_BATCH 16 CACHE STRING "Test files per batch of a unity build")

# In the AddressSanitizer tree test code compiles at -Og: -O1 took two thirds of
# that tree's compile time on test files and -Og less than half of that, the
# tests run as fast (-O0 doubled some that compute references) and every
# sanitizer check stays. The libraries keep -O1.
# Test code there carries AddressSanitizer but not UndefinedBehaviorSanitizer:
# the undefined-behaviour checks are for the libraries' code, which keeps them,
# and in the test files they took a quarter of that tree's compile.

# qv_test_code_options(<target>): optimisation of test code (programs, test doubles, test support).
function(qv_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  if(QV_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-Og> -fno-sanitize=undefined)
  endif()
endfunction()

# qv_test_program_settings(<target> [NO_UNITY]): compile settings of a test program.
function(qv_test_program_settings target)
  cmake_parse_arguments(A "NO_UNITY" "" "" ${ARGN})
  if(QV_TEST_UNITY AND NOT A_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
  else()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  qv_test_code_options(${target})
endfunction()

# How ctest runs a GoogleTest program. With QV_TEST_CASES (a developer's tree) each
# case is a test of its own, so "ctest -R Suite.Case" runs one. Without it (the trees
# of scripts/test) the program is one test that runs every case in one process,
# shuffled with a seed from QV_TEST_SEEDS that the program's name picks: that
# catches a case that leans on what an earlier one left, and spares a process
# start a case. The whole
# run is stopped only when no case ends for QV_TEST_TIMEOUT seconds, so a long
# program on a loaded machine is no failure and a hung case still is.
option(QV_TEST_CASES "ctest runs each GoogleTest case as a test of its own" ON)
set(QV_TEST_SEEDS 1 7 42 0)
set(QV_TEST_PROGRAM_TIMEOUT 7200)  # seconds; the stall limit below catches a hang first
# Seconds in which some case of a program must end. Under qemu or a sanitizer a case
# runs several times slower than in the normal tree.
set(QV_TEST_STALL_SECONDS ${QV_TEST_TIMEOUT})
if(QV_I386 OR QV_SANITIZE OR QV_TSAN)
  math(EXPR QV_TEST_STALL_SECONDS "3 * ${QV_TEST_TIMEOUT}")
endif()

# The i386 tree runs under qemu, where an image case is 40-80 times slower:
# it leaves out the heavy whole-page image cases that tests/i386/left-out-cases.txt
# lists with their reasons (the normal and ASan trees run them).
set(QV_I386_LEFT_OUT ${PROJECT_SOURCE_DIR}/tests/i386/left-out-cases.txt)
if(QV_I386)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_I386_LEFT_OUT})
endif()

# ctest starts tests of a higher COST first; the i386 tree's longest tests under
# qemu carry this one, so that none is left to end a 2-core run alone (a new
# tree has no cost data of its own).
set(QV_I386_LONG_PROGRAM_COST 200)
# The same for the sanitizer tree's longest programs (the hostile walks).
set(QV_SANITIZE_LONG_PROGRAM_COST 200)

# qv_left_out_cases(<program> <out>): <out> is the program's negative GoogleTest
# filter ("-Suite.Case:...") in the i386 tree, empty elsewhere or when the list
# names no case of it.
function(qv_left_out_cases program out)
  set(patterns "")
  if(QV_I386)
    file(STRINGS ${QV_I386_LEFT_OUT} lines REGEX "^${program}[ \t]")
    foreach(line ${lines})
      if(NOT line MATCHES "^${program}[ \t]+([^ \t]+)[ \t]+[^ \t]")
        message(FATAL_ERROR "${QV_I386_LEFT_OUT}: an entry needs its cases and the reason: ${line}")
      endif()
      list(APPEND patterns ${CMAKE_MATCH_1})
    endforeach()
  endif()
  if(patterns)
    list(JOIN patterns ":" patterns)
    set(${out} "-${patterns}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# qv_gtest_program_tests(<program> [LABELS ...]): the ctest tests of a GoogleTest
# program, as QV_TEST_CASES says; every one carries the label gtest beside LABELS.
function(qv_gtest_program_tests program)
  cmake_parse_arguments(A "" "" "LABELS" ${ARGN})
  set(labels gtest ${A_LABELS})
  set_property(GLOBAL PROPERTY QV_LABELS_${program} "${labels}")
  qv_left_out_cases(${program} left_out)
  if(QV_TEST_CASES)
    set(filter "")
    if(left_out)
      set(filter TEST_FILTER "${left_out}")
    endif()
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
      PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT} LABELS "${labels}")
    return()
  endif()
  set(filter "")
  if(left_out)
    set(filter "--gtest_filter=${left_out}")
  endif()
  # The program's name picks its seed, so that adding a program changes no other's order.
  string(MD5 digest "${program}")
  string(SUBSTRING "${digest}" 0 6 digest)
  math(EXPR number "0x${digest}")
  list(LENGTH QV_TEST_SEEDS seeds)
  math(EXPR pick "${number} % ${seeds}")
  list(GET QV_TEST_SEEDS ${pick} seed)
  add_test(NAME ${program}
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/run-test-program
            --seed ${seed} --stall-seconds ${QV_TEST_STALL_SECONDS}
            --report ${PROJECT_BINARY_DIR}/Testing/cases/${program}.json
            -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}> ${filter})
  set_tests_properties(${program} PROPERTIES TIMEOUT ${QV_TEST_PROGRAM_TIMEOUT} LABELS "${labels}")
endfunction()

# qv_unit_tests(<name> [DIR dir] [NO_UNITY] [LABELS ...] LIBS ...): one GoogleTest
# program from the folder's *_test.cpp; LABELS label every test of it.
function(qv_unit_tests name)
  cmake_parse_arguments(A "NO_UNITY" "DIR" "LIBS;LABELS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/*_test.cpp)
  if(NOT tests OR NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qv_test_support
    GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(A_NO_UNITY)
    qv_test_program_settings(${name} NO_UNITY)
  else()
    qv_test_program_settings(${name})
  endif()
  # Tests that start themselves again go through the emulator in the i386 tree.
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _emu)
  target_compile_definitions(${name} PRIVATE
    QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}" QV_TEST_EMULATOR="${_emu}")
  qv_gtest_program_tests(${name} LABELS ${A_LABELS})
  foreach(l ${A_LABELS})
    qv_label_programs(${l} ${name})
  endforeach()
endfunction()

# qv_slow_tests(<program> <case>...): the GoogleTest cases (Suite.Case) of a
# program that take more than about 5 seconds carry the label "slow", beside
# the program's own labels; "ctest -LE slow" is the everyday run. The cases are
# found when ctest runs, so the labels are set by a file ctest reads after them
# (a name that matches no case labels nothing).
function(qv_slow_tests program)
  if(NOT BUILD_TESTING OR NOT TARGET ${program} OR NOT ARGN)
    return()
  endif()
  if(NOT QV_TEST_CASES)
    return()  # the program is one test; its cases carry no labels of their own
  endif()
  get_property(labels GLOBAL PROPERTY QV_LABELS_${program})
  list(APPEND labels slow)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${program}_slow.cmake)
  set(text "")
  foreach(c ${ARGN})
    string(APPEND text "set_tests_properties([==[${c}]==] PROPERTIES LABELS \"${labels}\")\n")
  endforeach()
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# qv_fuzzer(<name> SOURCE files LIBS ... CORPUS dir [DEFINES ...] [FLAGS ...]): a
# libFuzzer target. The normal build links it with a replay driver and ctest
# replays the corpus; with QV_FUZZ (clang) it is a real libFuzzer binary, run by
# scripts/fuzz with the libFuzzer FLAGS. DEFINES are compile definitions of both.
function(qv_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCE;LIBS;DEFINES;FLAGS" ${ARGN})
  if(QV_I386)
    return()  # fuzzing and corpus replay are x86-64 only
  endif()
  if(QV_FUZZ)
    list(JOIN A_FLAGS " " flags)
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS "$<TARGET_FILE:${name}> ${A_CORPUS} ${flags}")
    add_executable(${name} ${A_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  elseif(BUILD_TESTING)
    # The replay driver compiles once a tree, not once a target.
    if(NOT TARGET qv_fuzz_replay_main)
      add_library(qv_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    endif()
    add_executable(${name}_replay ${A_SOURCE} $<TARGET_OBJECTS:qv_fuzz_replay_main>)
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name}_replay PRIVATE ${A_DEFINES})
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT ${QV_TEST_TIMEOUT})
  endif()
endfunction()

# The fuzz tree lists its targets, one "<program> <corpus folder> [flags]" a
# line, in fuzz-targets.txt for scripts/fuzz.
function(qv_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY QV_FUZZ_TARGETS)
  list(JOIN targets "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${text}\n")
endfunction()
if(QV_FUZZ)
  cmake_language(DEFER CALL qv_write_fuzz_list)
endif()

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
