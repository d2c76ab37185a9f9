# What `cmake --install` puts where, in four components that become the Debian packages
# (cmake/LumoPackaging.cmake):
#   runtime  libLumoSDK.so.1 (and its versioned file)
#   dev      the header in include/lumo/, the libLumoSDK.so link, lumosdk.pc, the CMake package
#   tools    LumoMP, lumoctl, dedura-cat, lumo-mkimage, lumo-history (and its service, disabled),
#            their man pages, the sample line, the docs
#   python   the `lumo` ctypes package
# Everything is placed relative to the prefix, so an installed tree may be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LUMO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/LumoSDK)
set(LUMO_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING "where the lumo Python package goes")
set(LUMO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumo-tools)

# Programs find the library through a path relative to their own folder.
file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(LUMO_INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")

# --- the library and its development files ---------------------------------------------------
target_include_directories(LumoSDK INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/lumo>)
install(TARGETS LumoSDK EXPORT LumoSDKTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/sdk/LumoSDK.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumo COMPONENT dev)
install(EXPORT LumoSDKTargets NAMESPACE LumoSDK:: DESTINATION ${LUMO_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/LumoSDKConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/install/LumoSDKConfig.cmake
                              INSTALL_DESTINATION ${LUMO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/LumoSDKConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/LumoSDKConfig.cmake ${CMAKE_BINARY_DIR}/install/LumoSDKConfigVersion.cmake
        DESTINATION ${LUMO_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the prefix is found from the .pc file's own place (pkgconf's ${pcfiledir}).
file(RELATIVE_PATH _pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/lumosdk.pc.in ${CMAKE_BINARY_DIR}/install/lumosdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/lumosdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# --- the programs ------------------------------------------------------------------------------
set(_lumo_programs LumoMP dedura-cat lumo-mkimage)
if(TARGET lumoctl)
  list(APPEND _lumo_programs lumoctl)
endif()
if(TARGET lumo-history)
  list(APPEND _lumo_programs lumo-history)
  # The uploader as a service, shipped off: a station enables it once it has a server.
  install(FILES ${CMAKE_SOURCE_DIR}/tools/lumo-history/systemd/lumo-history-upload.service
          DESTINATION lib/systemd/system COMPONENT tools)
  # The station folder it sends, in the system's configuration: /etc/default for /usr (the
  # package), PREFIX/etc/default for a tree installed elsewhere (decided when it is installed).
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_lumo_etc \"/etc\")
    else()
      set(_lumo_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    file(INSTALL \"${CMAKE_SOURCE_DIR}/tools/lumo-history/systemd/lumo-history.default\"
         DESTINATION \"\${_lumo_etc}/default\" RENAME lumo-history)
  " COMPONENT tools)
endif()
set_target_properties(${_lumo_programs} PROPERTIES INSTALL_RPATH "${LUMO_INSTALL_RPATH}")
install(TARGETS ${_lumo_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# Man pages, compressed as Debian keeps them.
set(_man_gz "")
foreach(_prog IN LISTS _lumo_programs)
  set(_src ${CMAKE_SOURCE_DIR}/docs/man/${_prog}.1)
  set(_gz ${CMAKE_BINARY_DIR}/install/man/${_prog}.1.gz)
  add_custom_command(OUTPUT ${_gz} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/install/man
                     COMMAND gzip -9nc ${_src} > ${_gz} DEPENDS ${_src} VERBATIM)
  list(APPEND _man_gz ${_gz})
endforeach()
add_custom_target(lumo_man_pages ALL DEPENDS ${_man_gz})
install(FILES ${_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

install(FILES ${CMAKE_SOURCE_DIR}/samples/line4.ini ${CMAKE_SOURCE_DIR}/samples/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lumo/samples COMPONENT tools)
# The README with the pictures and documents it links to, in the same relative places.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${LUMO_INSTALL_DOCDIR} COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/docs/architecture.md ${CMAKE_SOURCE_DIR}/docs/lumomp-ready.png
              ${CMAKE_SOURCE_DIR}/docs/lumomp-done.png ${CMAKE_SOURCE_DIR}/docs/lumomp-win32-ready.png
              ${CMAKE_SOURCE_DIR}/docs/lumomp-win32-done.png ${CMAKE_SOURCE_DIR}/docs/lumo-history-report.png
        DESTINATION ${LUMO_INSTALL_DOCDIR}/docs COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/platform/linux/README.md DESTINATION ${LUMO_INSTALL_DOCDIR}/platform/linux
        COMPONENT tools)

# --- the Python package ------------------------------------------------------------------------
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/lumo DESTINATION ${LUMO_INSTALL_PYTHONDIR} COMPONENT python
        PATTERN "__pycache__" EXCLUDE)
