# install.cmake - what `cmake --install` (and `make install`) puts in place: the
# shared library, both public headers, the qmx560 client, the CMake package
# (find_package(qmx560usb) gives qmx560usb::qmx560usb), the pkg-config file, the
# udev rules, the systemd user units that mount a player plugged in (off until a
# user turns them on) and the client's man page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The udev rules go where the system's udev reads them when the prefix is the
# system's (/usr, /usr/local): the folder udev's pkg-config file names, else
# /usr/lib/udev. Under any other prefix (a private tree) they go to
# PREFIX/lib/udev/rules.d, to be copied from there. DESTDIR applies to both.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(QMX560_SYSTEM_UDEVDIR udev udevdir)
endif()
if(NOT QMX560_SYSTEM_UDEVDIR)
  set(QMX560_SYSTEM_UDEVDIR /usr/lib/udev)
endif()
set(QMX560_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/qmx560usb")

install(TARGETS qmx560usb EXPORT qmx560usbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/qmx560usb.h ${CMAKE_SOURCE_DIR}/include/qmx560sim.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET qmx560)
  install(TARGETS qmx560 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT qmx560usbTargets NAMESPACE qmx560usb:: DESTINATION ${QMX560_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qmx560usbConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/qmx560usbConfig.cmake INSTALL_DESTINATION ${QMX560_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/qmx560usbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qmx560usbConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/qmx560usbConfigVersion.cmake DESTINATION ${QMX560_CMAKE_PACKAGE_DIR})

if(NOT WIN32)
  # pkg-config: the prefix written out at install time, so that a different prefix
  # given to `cmake --install --prefix` ends up in the file too; libdir and
  # includedir under it are derived from it in the file (a relocated tree, or
  # `pkg-config --define-prefix`, moves them with it).
  install(CODE "
    set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_LIBDIR}\")
      set(QMX560_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    else()
      set(QMX560_PC_LIBDIR \"\\\${prefix}/${CMAKE_INSTALL_LIBDIR}\")
    endif()
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_INCLUDEDIR}\")
      set(QMX560_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    else()
      set(QMX560_PC_INCLUDEDIR \"\\\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\")
    endif()
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/qmx560usb.pc.in\"
                   \"${CMAKE_BINARY_DIR}/packaging/qmx560usb.pc\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/qmx560usb.pc\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  ")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
      set(QMX560_RULES_DIR \"${QMX560_SYSTEM_UDEVDIR}/rules.d\")
    else()
      set(QMX560_RULES_DIR \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d\")
    endif()
    file(INSTALL \"${CMAKE_SOURCE_DIR}/packaging/70-qmx560.rules\" \"${CMAKE_SOURCE_DIR}/packaging/71-qmx560-mount.rules\"
         DESTINATION \"\${QMX560_RULES_DIR}\")
  ")
  # The user units go to PREFIX/lib/systemd/user, which the user's service manager
  # reads for /usr and /usr/local; the mount's unit names the client installed here.
  if(TARGET qmx560_mount)
  install(CODE "
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
      set(QMX560_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    else()
      set(QMX560_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    endif()
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/qmx560-mount@.service.in\"
                   \"${CMAKE_BINARY_DIR}/packaging/qmx560-mount@.service\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/qmx560-mount@.service\"
                 \"${CMAKE_SOURCE_DIR}/packaging/systemd/qmx560-automount.target\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
  ")
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/qmx560.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(TARGET qmx560)
    # The shells' completion, where bash-completion and Debian's zsh look for it.
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/completion/qmx560.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qmx560)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/completion/_qmx560
      DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  endif()
endif()
