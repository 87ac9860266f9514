# Every file on its own. The unity build lets a file lean on an include or a
# `using` of a file before it in its batch, and nothing would say so until a new
# file moves the batches. The target qv_files_alone compiles source files of
# batched targets, and the headers beside them, each on its own as a
# syntax-only pass with its target's flags; scripts/test builds it in the
# normal tree.
# Whether a file compiles alone changes only with its own text, the headers it
# includes, its flags and the compiler. So by default (QV_FILES_ALONE
# "changed") the pass takes the files a change touches: those that differ from
# the base (see _qv_change_base) and those that include a changed file,
# directly or through other headers. QV_FILES_ALONE "all" takes every file: the
# sweep after a new compiler or a change of flags (docs/testing.md).
# The steps go through the compiler cache and ninja runs them side by side.
# cmake/compile-syntax-only runs each one and leaves an empty object for the
# step's output.
# tests/check-files-alone --self-test builds planted batches with this file.
# The ctest file_locals fails on a file-local name (anonymous namespace,
# `static`, a namespace-scope constant or a .cpp file's type) that meets
# another of its name in one batched target: today in two batches, a
# redefinition or an ambiguous name once the batches meet
# (tests/check-file-locals, whose --self-test plants each kind of clash).

set(QV_FILES_ALONE_COMPILE ${CMAKE_CURRENT_LIST_DIR}/compile-syntax-only)
set(QV_FILES_ALONE "changed" CACHE STRING
    "Files the files-alone pass compiles on their own: \"changed\" (those a change touches) or \"all\"")
set_property(CACHE QV_FILES_ALONE PROPERTY STRINGS changed all)
set(QV_FILES_ALONE_BASE "main;origin/main" CACHE STRING
    "Branches a change is measured from (their merge base with HEAD), the first git knows")
set(QV_FILES_ALONE_COMMITS 20 CACHE STRING
    "On the base branch itself, how many of its last commits (first parents) a change spans")
unset(QV_FILES_ALONE_TESTS CACHE)  # the earlier setting, for test files only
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

# _qv_git(<out> <args>...): what git prints for <args> in the source tree,
# or nothing when git fails.
function(_qv_git out)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# _qv_change_base(<base> <words>): the commit a change is measured from, and
# the change in words; <base> is ALL where every file counts.
# On a branch: its merge base with the first of QV_FILES_ALONE_BASE that git
# knows, so all the branch brought counts (each commit was checked the same
# way on its branch). On that branch itself, a fresh clone of it or CI's run
# of it, there is no branch point: what its last QV_FILES_ALONE_COMMITS
# commits (first parents, so a merge counts whole) changed, so the last merges
# still count after a commit that touched only documents. A merge is where two
# branches' changes first meet (a header one dropped an include from, a file
# the other leans on it with), and its first-parent change holds both.
function(_qv_change_base base words)
  _qv_git(head rev-parse HEAD)
  foreach(ref ${QV_FILES_ALONE_BASE})
    _qv_git(found merge-base HEAD ${ref})
    if(found AND NOT found STREQUAL head)
      string(SUBSTRING ${found} 0 8 short)
      set(${base} ${found} PARENT_SCOPE)
      set(${words} "changed since this branch left ${ref} (at ${short}), committed or not" PARENT_SCOPE)
      return()
    elseif(found)
      break()
    endif()
  endforeach()
  set(wanted ${QV_FILES_ALONE_COMMITS})
  math(EXPR count "${wanted} + 1")
  _qv_git(listing rev-list --first-parent --max-count=${count} HEAD)
  string(REGEX MATCHALL "[^\n]+" commits "${listing}")
  list(LENGTH commits listed)
  _qv_git(shallow rev-parse --is-shallow-repository)
  if(listed EQUAL count OR (shallow STREQUAL "true" AND listed GREATER 1))
    list(GET commits -1 oldest)
    math(EXPR spanned "${listed} - 1")
    if(spanned LESS wanted)
      message(WARNING "Files alone: this shallow clone holds ${spanned} of the last ${wanted} commits, "
                      "so only what those changed is compiled alone (-DQV_FILES_ALONE=all checks every file)")
    endif()
    set(last "the last ${spanned} commits")
    if(spanned EQUAL 1)
      set(last "the last commit")
    endif()
    set(${base} ${oldest} PARENT_SCOPE)
    set(${words} "changed by ${last} or not yet committed" PARENT_SCOPE)
  elseif(shallow STREQUAL "true")
    message(WARNING "Files alone: this shallow clone holds no commit before its last, so only uncommitted "
                    "changes are compiled alone (-DQV_FILES_ALONE=all checks every file)")
    set(${base} HEAD PARENT_SCOPE)
    set(${words} "not yet committed" PARENT_SCOPE)
  else()
    # A history shorter than that: every file is new to it.
    set(${base} ALL PARENT_SCOPE)
    set(${words} "" PARENT_SCOPE)
  endif()
endfunction()

# _qv_changed_files(<out> <words>): the source tree's files (absolute paths)
# that differ from the base (_qv_change_base) in the work tree, committed or
# not, and its new files; ALL where every file counts.
function(_qv_changed_files out words)
  set(${out} "" PARENT_SCOPE)
  set(${words} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
    message(WARNING "Files alone: no git work tree, so no change to check and no file is compiled alone "
                    "(-DQV_FILES_ALONE=all checks every file)")
    return()
  endif()
  _qv_change_base(base said)
  if(base STREQUAL "ALL")
    set(${out} ALL PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} diff --name-only ${base} --
                  OUTPUT_VARIABLE changed RESULT_VARIABLE diffFailed ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} ls-files --others --exclude-standard
                  OUTPUT_VARIABLE added RESULT_VARIABLE listFailed ERROR_QUIET)
  if(diffFailed OR listFailed)
    message(WARNING "Files alone: git could not list the changed files, so no file is compiled alone "
                    "(-DQV_FILES_ALONE=all checks every file)")
    return()
  endif()
  string(REGEX MATCHALL "[^\n]+" files "${changed}\n${added}")
  list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/)
  set(${out} ${files} PARENT_SCOPE)
  set(${words} "${said}" PARENT_SCOPE)
endfunction()

# _qv_files_including(<out> <changed>...): the changed files with every file of
# the tree that includes one of them, directly or through other headers. An
# include is matched by the end of its path ("core/PMMemory.h",
# "../support/Scratch.h"), so a header of the same name elsewhere can bring a
# few files more, never fewer.
function(_qv_files_including out)
  _qv_git(listing ls-files --cached --others --exclude-standard -- "*.c" "*.cpp" "*.h" "*.inc")
  string(REGEX MATCHALL "[^\n]+" files "${listing}")
  set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
  foreach(rel ${files})
    set(path ${PROJECT_SOURCE_DIR}/${rel})
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} lines REGEX "${include_line}")
    set(texts "")
    foreach(line ${lines})
      string(REGEX MATCH "${include_line}" line "${line}")
      string(REGEX REPLACE "^(\\.\\.?/)+" "" text "${CMAKE_MATCH_1}")
      get_filename_component(name ${text} NAME)
      list(APPEND includers_${name} ${path})
      list(APPEND texts ${text})
    endforeach()
    set(includes_${path} ${texts})
  endforeach()
  set(taken ${ARGN})
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue changed)
    # The ends of its path an include can name: a/b/c.h, b/c.h, c.h.
    file(RELATIVE_PATH ends ${PROJECT_SOURCE_DIR} ${changed})
    set(rest ${ends})
    while(rest MATCHES "/(.+)$")
      set(rest ${CMAKE_MATCH_1})
      list(APPEND ends ${rest})
    endwhile()
    get_filename_component(name ${changed} NAME)
    foreach(includer ${includers_${name}})
      if(includer IN_LIST taken)
        continue()
      endif()
      foreach(text ${includes_${includer}})
        if(text IN_LIST ends)
          list(APPEND taken ${includer})
          list(APPEND queue ${includer})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${taken} PARENT_SCOPE)
endfunction()

# qv_files_alone(): the target qv_files_alone over every batched target of the
# tree. Call it once at the end of the top-level list, when every target exists.
function(qv_files_alone)
  if(NOT QV_FILES_ALONE MATCHES "^(changed|all)$")
    message(FATAL_ERROR "QV_FILES_ALONE is \"changed\" or \"all\", not \"${QV_FILES_ALONE}\"")
  endif()
  if(NOT QV_FILES_ALONE_COMMITS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "QV_FILES_ALONE_COMMITS is a count of commits, not \"${QV_FILES_ALONE_COMMITS}\"")
  endif()
  add_custom_target(qv_files_alone)
  set(launcher ${QV_FILES_ALONE_COMPILE} ${QV_CCACHE_LAUNCHER})
  set(every ON)
  set(taken "")
  if(QV_FILES_ALONE STREQUAL "changed")
    _qv_changed_files(changed said)
    if(NOT changed STREQUAL "ALL")
      set(every OFF)
      if(changed)
        _qv_files_including(taken ${changed})
      endif()
    endif()
  endif()
  _qv_batched_targets(targets)
  set(seen_sources "")
  set(seen_dirs "")
  set(candidates 0)
  set(compiled 0)
  foreach(t ${targets})
    _qv_batched_sources(sources ${t} LATER)
    list(REMOVE_ITEM sources ${seen_sources} "")
    list(APPEND seen_sources ${sources})
    # The headers of each folder with a C++ file of the target, unless an
    # earlier target took that folder (a C program's headers are pieces of its
    # one file).
    _qv_alone_cxx_folders(folders ${t})
    foreach(folder ${folders})
      if(NOT folder IN_LIST seen_dirs)
        list(APPEND seen_dirs ${folder})
        file(GLOB headers ${folder}/*.h)
        list(APPEND sources ${headers})
      endif()
    endforeach()
    set(files "")
    foreach(s ${sources})
      math(EXPR candidates "${candidates} + 1")
      if(NOT every AND NOT s IN_LIST taken)
        continue()
      endif()
      if(s MATCHES "\\.h$")
        _qv_alone_header_file(s ${s})
      endif()
      list(APPEND files ${s})
      math(EXPR compiled "${compiled} + 1")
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
  # Said in the configure's output, which scripts/test shows first.
  set(check "to check that each includes what it uses")
  if(every)
    message(STATUS "Files alone: all ${candidates} batched files and headers are compiled on their own ${check}")
  elseif(compiled GREATER 0)
    message(STATUS "Files alone: ${compiled} of the ${candidates} batched files and headers are compiled on their "
                   "own ${check}: those ${said}, and those that include one of them "
                   "(-DQV_FILES_ALONE=all takes all)")
  elseif(said)
    message(STATUS "Files alone: none of the ${candidates} batched files and headers was ${said}, so none is "
                   "compiled on its own (-DQV_FILES_ALONE=all takes all)")
  endif()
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
