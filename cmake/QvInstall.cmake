# Install layout, in one place. Library folders use Debian's multiarch names, so
# that with the prefix /usr the backend lands where Debian's SANE loads backends
# from (/usr/lib/<triplet>/sane) and the x86-64 and i386 editions never share a
# file. What depends on the prefix (the SANE settings folder, links, the
# pkg-config file) is worked out while installing, so that a prefix given to
# "cmake --install --prefix" and DESTDIR both hold.
#
# Components: "runtime" (backend, driver, image library, settings, udev rule,
# CUPS filter and PPD) and "development" (Pixmend.h, Pixmend.pc, the libPixmend.so
# link); the i386 tree names them "i386" and "i386-development".

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QV_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
  set(QV_INSTALL_INCLUDEDIR include/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QV_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# The backend looks for its driver and image library in this folder beside its own file.
set(QV_INSTALL_PRIVATE_DIR ${QV_INSTALL_LIBDIR}/sane/norvex_qz58)
if(QV_I386)
  set(QV_COMPONENT_RUNTIME i386)
  set(QV_COMPONENT_DEVELOPMENT i386-development)
else()
  set(QV_COMPONENT_RUNTIME runtime)
  set(QV_COMPONENT_DEVELOPMENT development)
endif()

# qv_install_rules(): called once at the end of the top CMakeLists.txt, when every
# target exists.
function(qv_install_rules)
  set(rt COMPONENT ${QV_COMPONENT_RUNTIME})
  set(dev COMPONENT ${QV_COMPONENT_DEVELOPMENT})
  # The install-time helpers, copied so that installing needs only the build tree.
  set(helpers ${PROJECT_BINARY_DIR}/QvInstallTime.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/QvInstallTime.cmake ${helpers} COPYONLY)
  install(CODE "include(\"${helpers}\")" ${rt})
  install(CODE "include(\"${helpers}\")" ${dev})

  # Image library, its recognition data (made by scripts/mrz_database.py, read from
  # beside the library) and its libjpeg link.
  install(TARGETS Pixmend LIBRARY DESTINATION ${QV_INSTALL_PRIVATE_DIR} ${rt})
  # The start-up object that puts OpenMP threads to sleep between regions (found
  # through the image library's $ORIGIN search path).
  if(TARGET PixmendWaitPolicy)
    install(TARGETS PixmendWaitPolicy LIBRARY DESTINATION ${QV_INSTALL_PRIVATE_DIR} ${rt})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/imagelib/recognition/data/MRDAllDatabase
    DESTINATION ${QV_INSTALL_PRIVATE_DIR} ${rt})
  if(TARGET QVDrv)
    install(TARGETS QVDrv LIBRARY DESTINATION ${QV_INSTALL_PRIVATE_DIR} ${rt})
  endif()
  # Both the image library and the driver load libjpeg through this link beside them.
  if(PIXMEND_LIBJPEG62)
    install(CODE "qv_install_link(\"${QV_INSTALL_PRIVATE_DIR}\" libjpeg-turbo.so \"${PIXMEND_LIBJPEG62}\")" ${rt})
  endif()

  # Development files of the image library.
  install(FILES ${PROJECT_SOURCE_DIR}/imagelib/core/Pixmend.h DESTINATION ${QV_INSTALL_INCLUDEDIR} ${dev})
  install(CODE "qv_install_link(\"${QV_INSTALL_PRIVATE_DIR}\" libPixmend.so \"$<TARGET_FILE_NAME:Pixmend>\")" ${dev})
  set(QV_PC_PREFIX "@QV_PC_PREFIX@")  # filled in when installing
  set(pc ${PROJECT_BINARY_DIR}/Pixmend.pc.install)
  configure_file(${PROJECT_SOURCE_DIR}/imagelib/Pixmend.pc.in ${pc} @ONLY)
  install(CODE "qv_install_pkgconfig(\"${pc}\" \"${QV_INSTALL_LIBDIR}/pkgconfig\" Pixmend.pc)" ${dev})

  if(NOT QV_I386)  # the backend, the udev rule and the filter are x86-64 only
    qv_install_x64_rules()
  endif()
  install(CODE "qv_install_check()" ${rt})
  install(CODE "qv_install_check()" ${dev})
endfunction()

function(qv_install_x64_rules)
  set(rt COMPONENT ${QV_COMPONENT_RUNTIME})

  # SANE backend; nothing links against it, so no development link.
  install(TARGETS sane-norvex_qz58 LIBRARY DESTINATION ${QV_INSTALL_LIBDIR}/sane NAMELINK_SKIP ${rt})
  install(CODE "qv_install_sane_settings(\"${NORVEX_ETC_DIR}\")" ${rt})

  # The scanner's device node, readable and writable by the scanner group.
  string(REGEX REPLACE "^0[xX]" "" vid "${QV_USB_VENDOR_ID}")
  string(REGEX REPLACE "^0[xX]" "" pid "${QV_USB_PRODUCT_ID}")
  string(TOLOWER "${vid}" QV_UDEV_VENDOR)
  string(TOLOWER "${pid}" QV_UDEV_PRODUCT)
  set(rules ${PROJECT_BINARY_DIR}/55-norvex-qz58.rules)
  configure_file(${PROJECT_SOURCE_DIR}/sane/norvex-qz58.rules.in ${rules} @ONLY)
  install(FILES ${rules} DESTINATION lib/udev/rules.d ${rt})

  # CUPS filter and PPD.
  install(TARGETS rastertoqvgdi RUNTIME DESTINATION lib/cups/filter ${rt})
  install(FILES ${PROJECT_SOURCE_DIR}/filter/ppd/norvex-qvgdi.ppd DESTINATION share/ppd/norvex ${rt})

  # Man pages of the backend and the filter.
  install(FILES ${PROJECT_SOURCE_DIR}/sane/man/sane-norvex_qz58.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 ${rt})
  install(FILES ${PROJECT_SOURCE_DIR}/filter/man/rastertoqvgdi.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 ${rt})
endfunction()
