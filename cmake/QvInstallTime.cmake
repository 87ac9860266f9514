# Helpers that run while installing (included by the install script): each works
# out its folder from the prefix given to the install, honours DESTDIR, records
# what it makes in the install manifest and stops the install on any failure.

# The destination with DESTDIR in front; a relative DESTDIR counts from the folder
# the install was started in.
macro(_qv_install_staged out path)
  set(${out} "$ENV{DESTDIR}${path}")
  if(NOT "$ENV{DESTDIR}" STREQUAL "" AND NOT IS_ABSOLUTE "$ENV{DESTDIR}")
    get_filename_component(${out} "${${out}}" ABSOLUTE)
  endif()
endmacro()

# The prefix without trailing slashes ("" for "/").
macro(_qv_install_prefix out)
  string(REGEX REPLACE "/+$" "" ${out} "${CMAKE_INSTALL_PREFIX}")
endmacro()

# qv_install_link(<folder under the prefix> <name> <target>): a symbolic link. A
# target inside the prefix is written relative to the link's folder.
macro(qv_install_link _qv_dir _qv_name _qv_target)
  _qv_install_prefix(_qv_prefix)
  set(_qv_folder "${_qv_prefix}/${_qv_dir}")
  set(_qv_to "${_qv_target}")
  if(IS_ABSOLUTE "${_qv_to}")
    string(FIND "${_qv_to}" "${_qv_prefix}/" _qv_at)
    if(_qv_at EQUAL 0)
      file(RELATIVE_PATH _qv_to "${_qv_folder}" "${_qv_to}")
    endif()
  endif()
  _qv_install_staged(_qv_link "${_qv_folder}/${_qv_name}")
  message(STATUS "Installing: ${_qv_link} -> ${_qv_to}")
  get_filename_component(_qv_parent "${_qv_link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_qv_parent}")
  file(CREATE_LINK "${_qv_to}" "${_qv_link}" SYMBOLIC RESULT _qv_result)
  if(NOT _qv_result EQUAL 0)
    message(FATAL_ERROR "Cannot make the link ${_qv_link}: ${_qv_result}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_qv_folder}/${_qv_name}")
endmacro()

# qv_install_pkgconfig(<template> <folder under the prefix> <name>): the template's
# @QV_PC_PREFIX@ becomes the install prefix.
macro(qv_install_pkgconfig _qv_template _qv_dir _qv_name)
  _qv_install_prefix(QV_PC_PREFIX)
  if(QV_PC_PREFIX STREQUAL "")
    set(QV_PC_PREFIX /)
  endif()
  file(READ "${_qv_template}" _qv_text)
  string(CONFIGURE "${_qv_text}" _qv_text @ONLY)
  # One file per install, so that installs with other prefixes can run at the same time.
  string(MD5 _qv_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
  get_filename_component(_qv_tmp "${_qv_template}" DIRECTORY)
  set(_qv_tmp "${_qv_tmp}/pkgconfig-${_qv_key}")
  file(WRITE "${_qv_tmp}/${_qv_name}" "${_qv_text}")
  _qv_install_prefix(_qv_prefix)
  file(INSTALL DESTINATION "${_qv_prefix}/${_qv_dir}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${_qv_tmp}/${_qv_name}")
  file(REMOVE_RECURSE "${_qv_tmp}")
endmacro()

# qv_install_sane_settings(<folder of generated files>): the backend's settings files
# and its dll.d entry go where SANE reads them: /etc/sane.d for the prefix /usr (or
# /), <prefix>/etc/sane.d otherwise.
macro(qv_install_sane_settings _qv_from)
  _qv_install_prefix(_qv_prefix)
  if(_qv_prefix STREQUAL "/usr" OR _qv_prefix STREQUAL "")
    set(_qv_etc /etc/sane.d)
  else()
    set(_qv_etc "${_qv_prefix}/etc/sane.d")
  endif()
  file(INSTALL DESTINATION "${_qv_etc}" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${_qv_from}/DeviceList_norvex_qz58.conf" "${_qv_from}/DriverInfo_norvex.conf")
  file(INSTALL DESTINATION "${_qv_etc}/dll.d" TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${_qv_from}/dll.d/norvex_qz58")
endmacro()

# qv_install_check(): every path installed so far is a file or a link. An install
# onto a folder of the same name puts the file inside that folder and goes on.
macro(qv_install_check)
  foreach(_qv_path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    _qv_install_staged(_qv_staged "${_qv_path}")
    if(NOT IS_SYMLINK "${_qv_staged}" AND (IS_DIRECTORY "${_qv_staged}" OR NOT EXISTS "${_qv_staged}"))
      message(FATAL_ERROR "Not installed as a file: ${_qv_staged}")
    endif()
  endforeach()
endmacro()
