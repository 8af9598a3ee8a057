# What `cmake --install` places besides the two programs (whose install rules are in cli/ and
# ui/), and the Debian package that `cpack -G DEB` builds from it. Included at the end of the
# top-level CMakeLists.txt, once the programs' targets exist.
#
#   cmake --install build --prefix /usr/local   # or: cd build && cpack -G DEB

include(GNUInstallDirs)

set(ZARVEX_APP_ID com.zarvex.BitmapEditor)       # the AppStream component
set(ZARVEX_DESKTOP_ID zarvex-bitmap-editor)       # the desktop entry and the icon name
set(ZARVEX_RELEASE_DATE "2026-12-22" CACHE STRING "Date of this release (YYYY-MM-DD), for the AppStream metainfo")
set(ZARVEX_PACKAGE_CONTACT "Zarvex Bitmap Editor developers <maintainers@zarvex.invalid>"
    CACHE STRING "Maintainer of the Debian package")

set(_zarvex_packaging ${PROJECT_SOURCE_DIR}/packaging)

# ---- The man page of zarvex-bitmap ------------------------------------------------------------
# Installed gzipped, as Debian wants manuals. Made again when the page changes.
set(_zarvex_man ${PROJECT_SOURCE_DIR}/docs/zarvex-bitmap.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zarvex_man})
file(STRINGS ${_zarvex_man} _zarvex_man_title REGEX "^\\.TH ")
if(NOT _zarvex_man_title MATCHES " ${PROJECT_VERSION}\"")
  message(WARNING "docs/zarvex-bitmap.1 does not name version ${PROJECT_VERSION} in its .TH line: ${_zarvex_man_title}")
endif()
set(_zarvex_man_gz ${CMAKE_BINARY_DIR}/packaging/zarvex-bitmap.1.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(COPY_FILE ${_zarvex_man} ${CMAKE_BINARY_DIR}/packaging/zarvex-bitmap.1 ONLY_IF_DIFFERENT)
file(ARCHIVE_CREATE OUTPUT ${_zarvex_man_gz}
     PATHS ${CMAKE_BINARY_DIR}/packaging/zarvex-bitmap.1
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES ${_zarvex_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- The editor's desktop integration ---------------------------------------------------------
# Only with the editor: the entry starts it, and the metainfo describes it.
if(TARGET Tavo2_ResourceEditor)
  install(FILES ${_zarvex_packaging}/${ZARVEX_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  configure_file(${_zarvex_packaging}/${ZARVEX_APP_ID}.metainfo.xml
                 ${CMAKE_BINARY_DIR}/packaging/${ZARVEX_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${ZARVEX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # One drawing of the icon, the SVG that the program also carries as a resource (ui/). The
  # theme's PNG sizes are rendered from it at build time by Qt's SVG reader, the same one that
  # draws the window's icon, so both show the same pixels (tests/ui checks them).
  set(ZARVEX_ICON_SVG ${_zarvex_packaging}/icons/${ZARVEX_DESKTOP_ID}.svg)
  set(ZARVEX_ICON_SIZES 16 24 32 48 64 128 256)
  set(ZARVEX_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons/hicolor)
  add_executable(zarvex_render_icon ${_zarvex_packaging}/icons/render_icon.cpp)
  target_link_libraries(zarvex_render_icon PRIVATE Qt6::Gui)
  set(_zarvex_pngs)
  foreach(_size ${ZARVEX_ICON_SIZES})
    set(_png ${ZARVEX_ICON_DIR}/${_size}x${_size}/apps/${ZARVEX_DESKTOP_ID}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZARVEX_ICON_DIR}/${_size}x${_size}/apps
      COMMAND zarvex_render_icon ${ZARVEX_ICON_SVG} ${_size} ${_png}
      DEPENDS zarvex_render_icon ${ZARVEX_ICON_SVG}
      COMMENT "Rendering the ${_size} px icon" VERBATIM)
    list(APPEND _zarvex_pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  add_custom_target(zarvex_icons ALL DEPENDS ${_zarvex_pngs})
  install(FILES ${ZARVEX_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# ---- The Debian package -----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvex-bitmap-editor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zarvex")
set(CPACK_PACKAGE_CONTACT "${ZARVEX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn pictures into 8-bit indexed bitmaps for Zarvex boards")
# Debian wants the lines of the long description under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "The Zarvex Bitmap Editor converts a picture into the 8-bit indexed bitmap
that the video output of a Zarvex microcontroller board shows, every pixel
value an index into the board's hardware palette: Tavo2, VGA or TV, with or
without dithering. It saves an 8-bit BMP, an indexed PNG, the raw index
bytes or a C header for firmware.
.
This package holds the editor, Tavo2_ResourceEditor, and the command line
tool zarvex-bitmap for build scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # zarvex-bitmap-editor_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries the programs link (libqt6gui6, libqt6widgets6, libstdc++6,
# ...). Qt loads its platform, image format and SVG plugins at run time, which it cannot see:
# libqt6svg6 draws the application icon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
