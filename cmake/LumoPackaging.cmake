# Debian packages of the install components (`cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr):
#   liblumosdk1    runtime   the library
#   liblumosdk-dev dev       header, pkg-config file, CMake package
#   lumo-tools     tools     LumoMP (with its Qt window), lumoctl, dedura-cat, lumo-mkimage
#   python3-lumo   python    the ctypes bindings
# Dependencies on other Debian packages are computed from the binaries (dpkg-shlibdeps); those
# between our own packages pin the exact version.
#
# The Windows cross builds make one zip each instead (`cpack -G ZIP` in build-win/ for x86_64,
# build-win32/ for i686; "win64" below reads "win32" there), a folder that
# runs where it is unpacked (the programs find LumoSDK.dll beside them, and need nothing beyond
# a plain Windows):
#   lumo-<version>-win64/  LumoSDK.dll, LumoMP.exe (when built), lumoctl.exe, dedura-cat.exe,
#                          lumo-mkimage.exe, README.md
#   lumo-<version>-win64/sdk/      LumoSDK.h, LumoSDK.def, the MinGW import library LumoSDK.dll.a
#   lumo-<version>-win64/samples/  the sample line and its description
#   lumo-<version>-win64/docs/     the architecture and the windows' pictures the README links
if(WIN32)
  set(_lumo_win_programs lumoctl dedura-cat lumo-mkimage)
  if(TARGET LumoMP)
    list(APPEND _lumo_win_programs LumoMP)
  endif()
  install(TARGETS LumoSDK RUNTIME DESTINATION . ARCHIVE DESTINATION sdk)
  install(TARGETS ${_lumo_win_programs} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/sdk/LumoSDK.h ${CMAKE_SOURCE_DIR}/sdk/LumoSDK.def DESTINATION sdk)
  install(FILES ${CMAKE_SOURCE_DIR}/samples/line4.ini ${CMAKE_SOURCE_DIR}/samples/README.md DESTINATION samples)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  # the architecture and the windows' pictures the README links, so its links work unpacked
  install(FILES ${CMAKE_SOURCE_DIR}/docs/architecture.md
                ${CMAKE_SOURCE_DIR}/docs/lumomp-win32-ready.png ${CMAKE_SOURCE_DIR}/docs/lumomp-win32-done.png
                ${CMAKE_SOURCE_DIR}/docs/lumomp-ready.png ${CMAKE_SOURCE_DIR}/docs/lumomp-done.png
          DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME lumo)
  set(CPACK_PACKAGE_VENDOR "Lumo")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # One zip per width: lumo-<version>-win64.zip (x86_64) and lumo-<version>-win32.zip (i686).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
  set(CPACK_STRIP_FILES ON)  # the debug information stays in the build
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Toolkit for USB UVC cameras of the Lumo controller family")
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo)
set(CPACK_PACKAGE_VENDOR "Lumo")
set(CPACK_PACKAGE_CONTACT "Lumo developers <lumo@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Toolkit for USB UVC cameras of the Lumo controller family")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime dev tools python)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# LumoMP and lumoctl need the library of this very build, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liblumosdk1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Lumo camera library (LumoSDK)
 The shared library with the flat TAVIX_* interface: finds the attached cameras of the Lumo
 controller family and reads and writes their registers, sensor, MCU memory and firmware ROM,
 erases and programs the ROM, drives the on-screen display and the H.264 encoder.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liblumosdk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Lumo camera library (LumoSDK), development files
 The header LumoSDK.h, the pkg-config file lumosdk.pc and the CMake package LumoSDK
 (find_package(LumoSDK CONFIG), target LumoSDK::LumoSDK).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME lumo-tools)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Lumo production-line flasher and camera tools
 LumoMP writes one firmware image into every attached camera at once (a Qt window, or the
 same window as text on a terminal); lumoctl drives one camera from the command line;
 dedura-cat reads trace logs; lumo-mkimage writes sample firmware images; lumo-history asks
 the station's history of flashed cameras and sends it to the fleet's PostgreSQL server.")

# The upload service's station folder is the administrator's to edit: an upgrade keeps it.
# (The control file keeps the name it has here: conffiles.)
if(TARGET lumo-history)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_lumo_etc "/etc")
  else()
    set(_lumo_etc "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/install/tools/conffiles "${_lumo_etc}/default/lumo-history\n")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/tools/conffiles)
endif()

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-lumo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9)")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Lumo camera library (LumoSDK), Python bindings
 The lumo package: cameras as objects over the library's C interface (ctypes).")

include(CPack)
