# Every file on its own. The unity build lets a file lean on an include or a
# `using` of a file before it in its batch, and nothing would say so until a new
# file moves the batches. The target qv_files_alone compiles each source file of
# a batched target, and each header beside them, on its own as a syntax-only
# pass with its target's flags; scripts/test builds it in the normal tree.
# The steps go through the compiler cache, so only changed files cost again,
# and ninja runs them side by side. cmake/compile-syntax-only runs each one and
# leaves an empty object for the step's output.
# tests/check-files-alone --self-test builds a planted batch with this file.
# The pass also fails on a file-local name (anonymous namespace, `static`, a
# namespace-scope constant or a .cpp file's type) that two files of one target
# define: today in two batches, a redefinition error once the batches meet
# (tests/check-file-locals, whose --self-test plants each kind of clash).

set(QV_FILES_ALONE_COMPILE ${CMAKE_CURRENT_LIST_DIR}/compile-syntax-only)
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

# _qv_alone_sources(<out> <target>): the target's .c/.cpp files that follow
# another in their batch (absolute paths). A file built alone, and the first
# of each batch, which sees nothing before it, are left out: the build itself
# compiles them on their own.
function(_qv_alone_sources out target)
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
      if(place GREATER 0)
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

# qv_files_alone([LOCAL_NAMES dir...]): the target qv_files_alone over every
# batched target of the tree, with the file-local names check over the module
# folders below each dir. Call it once at the end of the top-level list, when
# every target exists.
function(qv_files_alone)
  cmake_parse_arguments(A "" "" "LOCAL_NAMES" ${ARGN})
  add_custom_target(qv_files_alone)
  if(A_LOCAL_NAMES)
    add_custom_target(qv_file_locals COMMAND ${QV_FILE_LOCALS_CHECK} ${A_LOCAL_NAMES} VERBATIM)
    add_dependencies(qv_files_alone qv_file_locals)
  endif()
  set(launcher ${QV_FILES_ALONE_COMPILE} ${QV_CCACHE_LAUNCHER})
  _qv_alone_targets(targets ${PROJECT_SOURCE_DIR})
  # Programs first: a header beside a program's files takes the program's
  # flags, which hold what the libraries it links pass on.
  set(ordered "")
  set(libraries "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(batched ${t} UNITY_BUILD)
    if(NOT batched OR NOT type MATCHES "^(OBJECT_LIBRARY|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      list(APPEND ordered ${t})
    else()
      list(APPEND libraries ${t})
    endif()
  endforeach()
  list(APPEND ordered ${libraries})
  set(seen_sources "")
  set(seen_dirs "")
  foreach(t ${ordered})
    # A test program's own files are left out: parsing GoogleTest for each
    # was two thirds of the pass's cost. A test leaning on its neighbour
    # still fails its build once the batches move; the headers beside it are
    # checked.
    get_target_property(links ${t} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST links)
      set(sources "")
    else()
      _qv_alone_sources(sources ${t})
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
