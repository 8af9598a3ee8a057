# The CMake package of zarvex-bitmap, for firmware projects that convert their pictures at
# build time (find_package(ZarvexBitmap), then zarvex_add_bitmaps). The same package files are
# made twice: installed into lib/cmake/ZarvexBitmap, and in the build tree's own
# lib/cmake/ZarvexBitmap, so that a project can use a converter it has built but not installed
# (-DCMAKE_PREFIX_PATH=<this build folder>).

include(CMakePackageConfigHelpers)

set(_zarvex_pkg_dest lib/cmake/ZarvexBitmap)
set(_zarvex_pkg_build ${CMAKE_BINARY_DIR}/${_zarvex_pkg_dest})

# The converter runs on the build machine, so a firmware project cross-compiled for a 32-bit
# board (CMAKE_SIZEOF_VOID_P 4) must accept it too: the version check ignores the architecture.
write_basic_package_version_file(${_zarvex_pkg_build}/ZarvexBitmapConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZarvexBitmapConfig.cmake.in
               ${_zarvex_pkg_build}/ZarvexBitmapConfig.cmake @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZarvexBitmapFunctions.cmake
               ${_zarvex_pkg_build}/ZarvexBitmapFunctions.cmake COPYONLY)

# The choices that zarvex_add_bitmaps checks a call against, written at build time from the
# command line's option table, as the shell completions are (completions/CMakeLists.txt), and
# by the same program; a cross build that cannot run it ships the package without them.
if(ZARVEX_COMPLETIONS)
  set(_zarvex_vocabulary ${_zarvex_pkg_build}/ZarvexBitmapVocabulary.cmake)
  add_custom_command(OUTPUT ${_zarvex_vocabulary}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zarvex_generate_completions> --cmake ${_zarvex_vocabulary}
    DEPENDS zarvex_generate_completions
    COMMENT "Writing the choices of zarvex_add_bitmaps" VERBATIM)
  add_custom_target(zarvex_cmake_vocabulary ALL DEPENDS ${_zarvex_vocabulary})
  install(FILES ${_zarvex_vocabulary} DESTINATION ${_zarvex_pkg_dest})
endif()

# The imported executable: in the build tree at its build location, in an installed tree
# found from the package folder (../../../bin), wherever the tree was installed or moved to.
export(EXPORT ZarvexBitmapTargets NAMESPACE ZarvexBitmap::
       FILE ${_zarvex_pkg_build}/ZarvexBitmapTargets.cmake)
install(EXPORT ZarvexBitmapTargets NAMESPACE ZarvexBitmap:: DESTINATION ${_zarvex_pkg_dest})
install(FILES ${_zarvex_pkg_build}/ZarvexBitmapConfig.cmake
              ${_zarvex_pkg_build}/ZarvexBitmapConfigVersion.cmake
              ${_zarvex_pkg_build}/ZarvexBitmapFunctions.cmake
        DESTINATION ${_zarvex_pkg_dest})
