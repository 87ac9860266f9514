# Every file on its own. The unity build lets a file lean on an include or a
# `using` of a file before it in its batch, and nothing would say so until a new
# file moves the batches. The target qv_files_alone compiles each source file of
# a batched target, and each header beside them, on its own as a syntax-only
# pass with its target's flags; scripts/test builds it in the normal tree.
# A test program's files are taken when a change touches them (all of them with
# QV_FILES_ALONE_TESTS=all): each costs GoogleTest's headers again.
# The steps go through the compiler cache, so only changed files cost again,
# and ninja runs them side by side. cmake/compile-syntax-only runs each one and
# leaves an empty object for the step's output.
# tests/check-files-alone --self-test builds a planted batch with this file.
# The ctest file_locals fails on a file-local name (anonymous namespace,
# `static`, a namespace-scope constant or a .cpp file's type) that meets
# another of its name in one batched target: today in two batches, a
# redefinition or an ambiguous name once the batches meet
# (tests/check-file-locals, whose --self-test plants each kind of clash).

set(QV_FILES_ALONE_COMPILE ${CMAKE_CURRENT_LIST_DIR}/compile-syntax-only)
set(QV_FILES_ALONE_TESTS "changed" CACHE STRING
    "Test programs' files the files-alone pass compiles: \"changed\" (since QV_FILES_ALONE_BASE) or \"all\"")
set_property(CACHE QV_FILES_ALONE_TESTS PROPERTY STRINGS changed all)
set(QV_FILES_ALONE_BASE "main;origin/main" CACHE STRING
    "Branches whose merge base with HEAD the files-alone pass takes test changes from, first known first")
set(QV_FILE_LOCALS_CHECK ${CMAKE_CURRENT_LIST_DIR}/../tests/check-file-locals)

# _qv_alone_targets(<out> <dir>): the targets defined in <dir> and below.
function(_qv_alone_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _qv_alone_targets(below ${sub})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# _qv_batched_sources(<out> <target> [LATER]): the target's .c/.cpp files that
# share its batches (absolute paths), with LATER only those that follow another
# in their batch. A file built alone, and the first of each batch, which sees
# nothing before it, are left out of LATER: the build itself compiles them on
# their own.
function(_qv_batched_sources out target)
  cmake_parse_arguments(A "LATER" "" "" ${ARGN})
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  set(kept "")
  foreach(lang c cpp)
    set(index 0)
    foreach(s ${sources})
      if(s MATCHES "^\\$<" OR NOT s MATCHES "\\.${lang}$")
        continue()
      endif()
      get_filename_component(path ${s} ABSOLUTE BASE_DIR ${dir})
      get_source_file_property(alone ${path} DIRECTORY ${dir} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(generated ${path} DIRECTORY ${dir} GENERATED)
      if(alone OR generated)
        continue()
      endif()
      if(batch GREATER 0)
        math(EXPR place "${index} % ${batch}")
      else()
        set(place ${index})
      endif()
      if(place GREATER 0 OR NOT A_LATER)
        list(APPEND kept ${path})
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# _qv_alone_cxx_folders(<out> <target>): the folders of the target's C++ files.
function(_qv_alone_cxx_folders out target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(s ${sources})
    if(NOT s MATCHES "^\\$<" AND s MATCHES "\\.cpp$")
      get_filename_component(path ${s} ABSOLUTE BASE_DIR ${dir})
      get_filename_component(folder ${path} DIRECTORY)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# _qv_alone_header_file(<out> <header>): a source file of the build tree that
# includes the header and nothing else.
function(_qv_alone_header_file out header)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
  set(path ${PROJECT_BINARY_DIR}/files-alone/${rel}.cpp)
  set(text "#include \"${header}\"\n")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# _qv_batched_targets(<out>): every batched library and program of the tree,
# programs first: a header beside a program's files takes the program's flags,
# which hold what the libraries it links pass on.
function(_qv_batched_targets out)
  _qv_alone_targets(targets ${PROJECT_SOURCE_DIR})
  set(programs "")
  set(libraries "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(batched ${t} UNITY_BUILD)
    if(NOT batched OR NOT type MATCHES "^(OBJECT_LIBRARY|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${t})
    else()
      list(APPEND libraries ${t})
    endif()
  endforeach()
  set(${out} ${programs} ${libraries} PARENT_SCOPE)
endfunction()

# _qv_changed_files(<out>): the source tree's files (absolute paths) that differ
# from the merge base with the first of QV_FILES_ALONE_BASE that git knows,
# committed or not, and its new files; on that branch itself or without such a
# base, those of the last commit and the work tree.
function(_qv_changed_files out)
  find_package(Git QUIET)
  set(${out} "" PARENT_SCOPE)
  if(NOT GIT_FOUND OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
    message(WARNING "Files alone: no git work tree, so no test file is compiled alone "
                    "(-DQV_FILES_ALONE_TESTS=all takes every one)")
    return()
  endif()
  set(base "")
  foreach(ref ${QV_FILES_ALONE_BASE} HEAD~1)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} merge-base HEAD ${ref}
                    OUTPUT_VARIABLE base RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND base)
      break()
    endif()
    set(base "")
  endforeach()
  if(NOT base)
    message(WARNING "Files alone: git gives no base to compare with (a shallow clone, or git refused the "
                    "folder), so no test file is compiled alone (-DQV_FILES_ALONE_TESTS=all takes every one)")
    return()
  endif()
  # On the base branch itself (a CI clone of main), what its last commit
  # brought: a merge's whole branch, or the one commit.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(base STREQUAL head)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse HEAD~1
                    OUTPUT_VARIABLE base RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed)
      message(WARNING "Files alone: no commit before HEAD (a shallow clone?), so only uncommitted test "
                      "files are compiled alone (-DQV_FILES_ALONE_TESTS=all takes every one)")
      set(base ${head})
    endif()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} diff --name-only ${base} --
                  OUTPUT_VARIABLE changed RESULT_VARIABLE diffFailed ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} ls-files --others --exclude-standard
                  OUTPUT_VARIABLE added RESULT_VARIABLE listFailed ERROR_QUIET)
  if(diffFailed OR listFailed)
    message(WARNING "Files alone: git could not list the changed files, so no test file is compiled alone")
    return()
  endif()
  string(REGEX MATCHALL "[^\n]+" files "${changed}\n${added}")
  message(STATUS "Files alone: test files changed since ${base} are compiled alone")
  list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# qv_files_alone(): the target qv_files_alone over every batched target of the
# tree. Call it once at the end of the top-level list, when every target exists.
function(qv_files_alone)
  if(NOT QV_FILES_ALONE_TESTS MATCHES "^(changed|all)$")
    message(FATAL_ERROR "QV_FILES_ALONE_TESTS is \"changed\" or \"all\", not \"${QV_FILES_ALONE_TESTS}\"")
  endif()
  add_custom_target(qv_files_alone)
  set(launcher ${QV_FILES_ALONE_COMPILE} ${QV_CCACHE_LAUNCHER})
  if(QV_FILES_ALONE_TESTS STREQUAL "changed")
    _qv_changed_files(changed)
  endif()
  _qv_batched_targets(targets)
  set(seen_sources "")
  set(seen_dirs "")
  foreach(t ${targets})
    _qv_batched_sources(sources ${t} LATER)
    # A test program's files cost about 4 CPU-s each alone (GoogleTest's
    # headers): all of them would add 10-12 minutes on two cores. Unless
    # QV_FILES_ALONE_TESTS is "all", only those a change touches are taken.
    get_target_property(links ${t} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST links AND NOT QV_FILES_ALONE_TESTS STREQUAL "all")
      set(touched "")
      foreach(s ${sources})
        if(s IN_LIST changed)
          list(APPEND touched ${s})
        endif()
      endforeach()
      set(sources ${touched})
    endif()
    list(REMOVE_ITEM sources ${seen_sources} "")
    list(APPEND seen_sources ${sources})
    # The headers of each folder with a C++ file of the target, unless an
    # earlier target took that folder (a C program's headers are pieces of its
    # one file).
    set(files ${sources})
    _qv_alone_cxx_folders(folders ${t})
    foreach(folder ${folders})
      if(NOT folder IN_LIST seen_dirs)
        list(APPEND seen_dirs ${folder})
        file(GLOB headers ${folder}/*.h)
        foreach(h ${headers})
          _qv_alone_header_file(wrapper ${h})
          list(APPEND files ${wrapper})
        endforeach()
      endif()
    endforeach()
    if(NOT files)
      continue()
    endif()
    set(alone qv_alone_${t})
    add_library(${alone} OBJECT EXCLUDE_FROM_ALL ${files})
    # The target's own flags, include folders and definitions, with what its
    # libraries pass on; its batched flags are no longer in force.
    target_compile_options(${alone} PRIVATE $<TARGET_PROPERTY:${t},COMPILE_OPTIONS>)
    target_compile_definitions(${alone} PRIVATE $<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>)
    target_include_directories(${alone} PRIVATE $<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>)
    foreach(p POSITION_INDEPENDENT_CODE C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN
              C_STANDARD CXX_STANDARD)
      get_target_property(v ${t} ${p})
      if(NOT v STREQUAL "v-NOTFOUND")
        set_target_properties(${alone} PROPERTIES ${p} "${v}")
      endif()
    endforeach()
    set_target_properties(${alone} PROPERTIES UNITY_BUILD OFF
      C_COMPILER_LAUNCHER "${launcher}" CXX_COMPILER_LAUNCHER "${launcher}")
    add_dependencies(qv_files_alone ${alone})
  endforeach()
endfunction()

# qv_file_locals_test(): the ctest file_locals, and the target qv_file_locals,
# which run tests/check-file-locals over every batched target of the tree, read
# from the list batched-sources.txt written here ("target<TAB>file" a line).
# The check reads sources only, so ctest needs no build for it.
function(qv_file_locals_test)
  _qv_batched_targets(targets)
  set(text "")
  foreach(t ${targets})
    _qv_batched_sources(sources ${t})
    foreach(s ${sources})
      string(APPEND text "${t}\t${s}\n")
    endforeach()
  endforeach()
  set(listing ${PROJECT_BINARY_DIR}/batched-sources.txt)
  file(WRITE ${listing} "${text}")
  add_test(NAME file_locals COMMAND ${QV_FILE_LOCALS_CHECK} --targets ${listing})
  add_custom_target(qv_file_locals COMMAND ${QV_FILE_LOCALS_CHECK} --targets ${listing} VERBATIM)
endfunction()
