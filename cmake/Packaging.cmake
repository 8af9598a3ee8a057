# What `cmake --install` places besides the two programs (whose install rules are in cli/ and
# ui/), and the Debian package that `cpack -G DEB` builds from it. Included at the end of the
# top-level CMakeLists.txt, once the programs' targets exist.
#
#   cmake --install build --prefix /usr/local   # or: cd build && cpack -G DEB

include(GNUInstallDirs)

set(ZARVEX_APP_ID com.zarvex.BitmapEditor)       # the AppStream component
set(ZARVEX_DESKTOP_ID zarvex-bitmap-editor)       # the desktop entry and the icon name
set(ZARVEX_PACKAGE_NAME zarvex-bitmap-editor)     # the Debian package and its doc folder
set(ZARVEX_RELEASE_DATE "2026-12-23") # of this version, for the AppStream metainfo
set(ZARVEX_PACKAGE_CONTACT "Zarvex Bitmap Editor developers <maintainers@zarvex.invalid>"
    CACHE STRING "Maintainer of the Debian package")

set(_zarvex_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_zarvex_staging ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_zarvex_staging})

# ---- Hardening of the two programs ------------------------------------------------------------
# Position-independent executables, so that the loader can place them anywhere, and read-only
# relocations: with immediate binding (-z now) every relocation is resolved at start-up and the
# whole table is made read-only ("full RELRO"). Immediate binding costs a start-up that a build
# script pays once per picture; measured, it is lost in the noise (README, "Install and
# package"), so it is on.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
foreach(_program zarvex-bitmap Tavo2_ResourceEditor)
  if(TARGET ${_program})
    set_property(TARGET ${_program} PROPERTY POSITION_INDEPENDENT_CODE ON)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
      target_link_options(${_program} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
  endif()
endforeach()

# ---- Compressed documents ---------------------------------------------------------------------
# Debian wants manuals and changelogs gzipped at the highest level and without the file's name
# and time in the header (gzip -n), so that two builds of one commit give the same bytes. Made
# again at configure time when a source changes.
find_program(ZARVEX_GZIP gzip)
function(zarvex_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${ZARVEX_GZIP} -9 -n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${_status}")
  endif()
endfunction()

# ---- The man pages ----------------------------------------------------------------------------
set(_zarvex_man_pages ${PROJECT_SOURCE_DIR}/docs/zarvex-bitmap.1)
if(TARGET Tavo2_ResourceEditor)
  list(APPEND _zarvex_man_pages ${PROJECT_SOURCE_DIR}/docs/Tavo2_ResourceEditor.1)
endif()
foreach(_page ${_zarvex_man_pages})
  get_filename_component(_name ${_page} NAME)
  file(STRINGS ${_page} _title REGEX "^\\.TH ")
  if(NOT _title MATCHES " ${PROJECT_VERSION}\"")
    message(WARNING "docs/${_name} does not name version ${PROJECT_VERSION} in its .TH line: ${_title}")
  endif()
  if(ZARVEX_GZIP)
    zarvex_gzip(${_page} ${_zarvex_staging}/${_name}.gz)
    install(FILES ${_zarvex_staging}/${_name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# ---- Shell completions ------------------------------------------------------------------------
# Where Debian's bash-completion and zsh look for them (completions/CMakeLists.txt makes them).
if(ZARVEX_COMPLETIONS)
  install(FILES ${ZARVEX_COMPLETIONS_DIR}/zarvex-bitmap DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${ZARVEX_COMPLETIONS_DIR}/_zarvex-bitmap DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()

# ---- The package's documents: copyright and changelog -----------------------------------------
set(_zarvex_docdir ${CMAKE_INSTALL_DATADIR}/doc/${ZARVEX_PACKAGE_NAME})
install(FILES ${_zarvex_packaging}/copyright DESTINATION ${_zarvex_docdir})
if(ZARVEX_GZIP)
  zarvex_gzip(${_zarvex_packaging}/changelog ${_zarvex_staging}/changelog.gz)
  install(FILES ${_zarvex_staging}/changelog.gz DESTINATION ${_zarvex_docdir})
else()
  install(FILES ${_zarvex_packaging}/changelog DESTINATION ${_zarvex_docdir})
endif()

# ---- The editor's desktop integration ---------------------------------------------------------
# Only with the editor: the entry starts it, and the metainfo describes it.
if(TARGET Tavo2_ResourceEditor)
  install(FILES ${_zarvex_packaging}/${ZARVEX_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  configure_file(${_zarvex_packaging}/${ZARVEX_APP_ID}.metainfo.xml
                 ${_zarvex_staging}/${ZARVEX_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${_zarvex_staging}/${ZARVEX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # One drawing of the icon, the SVG that the program also carries as a resource (ui/). The
  # theme's PNG sizes are rendered from it at build time by Qt's SVG reader, the same one that
  # draws the window's icon, so both show the same pixels (tests/ui checks them).
  set(ZARVEX_ICON_SVG ${_zarvex_packaging}/icons/${ZARVEX_DESKTOP_ID}.svg)
  set(ZARVEX_ICON_SIZES 16 24 32 48 64 128 256)
  set(ZARVEX_ICON_DIR ${_zarvex_staging}/icons/hicolor)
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
set(CPACK_PACKAGE_NAME ${ZARVEX_PACKAGE_NAME})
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
# The same commit gives the same .deb: cpack stamps every member with SOURCE_DATE_EPOCH, which
# this script takes from the commit's time when the caller has not set it.
set(ZARVEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
configure_file(${_zarvex_packaging}/cpack-reproducible.cmake.in ${_zarvex_staging}/cpack-reproducible.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${_zarvex_staging}/cpack-reproducible.cmake)
include(CPack)
