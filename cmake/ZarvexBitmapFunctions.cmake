# zarvex_add_bitmaps: turns a firmware project's pictures into headers (or raw index files,
# indexed PNGs, 8-bit BMPs) at build time, with the hardware palette's exact indices.
#
#   find_package(ZarvexBitmap REQUIRED)
#   zarvex_add_bitmaps(game_art PALETTE vga DITHER floyd-steinberg SIZE original FORMAT h
#                      SOURCES assets/logo.png assets/hero.png)
#   target_link_libraries(firmware PRIVATE game_art)
#
# makes game_art an INTERFACE library whose include folder holds logo.h and hero.h. Each picture
# has a custom command of its own, so the build remakes exactly the files whose picture, options
# or converter changed; nothing is converted when CMake configures.
#
#   zarvex_add_bitmaps(<target> SOURCES <picture>...
#                      [PALETTE tavo2|vga|tv]                        default tavo2
#                      [DITHER none|floyd-steinberg|sierra-2-4a]     default none
#                      [SIZE 320x240|160x120|original|<W>x<H>]       default 160x120
#                      [FORMAT h|bin|png|bmp]                        default h
#                      [SYMBOL_PREFIX <prefix>]   the array of NAME.h is <prefix><NAME>
#                      [TRANSPARENT <index>]      pixels of alpha below 128 get index 0..255
#                      [OUTPUT_DIR <folder>])     default <current binary dir>/<target>_bitmaps
#
# NAME is a picture's file name without its last extension; two pictures of one call may not
# share it. Relative SOURCES are taken from the current source folder, a relative OUTPUT_DIR
# from the current binary folder. The defaults are those of the zarvex-bitmap command line.

include_guard(GLOBAL)

function(zarvex_add_bitmaps target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PALETTE;DITHER;SIZE;FORMAT;SYMBOL_PREFIX;TRANSPARENT;OUTPUT_DIR" "SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    list(JOIN ARG_UNPARSED_ARGUMENTS " " _unknown)
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): unknown arguments: ${_unknown}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): no SOURCES given")
  endif()
  if(NOT TARGET ZarvexBitmap::zarvex-bitmap)
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): the ZarvexBitmap::zarvex-bitmap target is missing; "
                        "call find_package(ZarvexBitmap REQUIRED) first")
  endif()

  # The choices are checked here, so that a typing error stops the configure step with the
  # call that holds it instead of failing later, once per picture, in the build.
  foreach(_opt IN ITEMS PALETTE DITHER SIZE FORMAT)
    if(DEFINED ARG_${_opt})
      string(TOLOWER "${ARG_${_opt}}" ARG_${_opt})
    endif()
  endforeach()
  if(NOT DEFINED ARG_PALETTE)
    set(ARG_PALETTE tavo2)
  endif()
  if(NOT DEFINED ARG_DITHER)
    set(ARG_DITHER none)
  endif()
  if(NOT DEFINED ARG_SIZE)
    set(ARG_SIZE 160x120)
  endif()
  if(NOT DEFINED ARG_FORMAT)
    set(ARG_FORMAT h)
  endif()
  if(NOT ARG_PALETTE MATCHES "^(tavo2|vga|tv)$")
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): PALETTE is tavo2, vga or tv, not '${ARG_PALETTE}'")
  endif()
  if(NOT ARG_DITHER MATCHES "^(none|floyd-steinberg|sierra-2-4a)$")
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): DITHER is none, floyd-steinberg or sierra-2-4a, not '${ARG_DITHER}'")
  endif()
  if(NOT ARG_SIZE MATCHES "^(original|[1-9][0-9]*x[1-9][0-9]*)$")
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): SIZE is original or WIDTHxHEIGHT (320x240, 160x120, ...), not '${ARG_SIZE}'")
  endif()
  if(NOT ARG_FORMAT MATCHES "^(h|bin|png|bmp)$")
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): FORMAT is h, bin, png or bmp, not '${ARG_FORMAT}'")
  endif()
  if(DEFINED ARG_SYMBOL_PREFIX AND NOT ARG_SYMBOL_PREFIX MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): SYMBOL_PREFIX '${ARG_SYMBOL_PREFIX}' cannot start a C identifier")
  endif()

  if(DEFINED ARG_TRANSPARENT AND (NOT ARG_TRANSPARENT MATCHES "^[0-9]+$" OR ARG_TRANSPARENT GREATER 255))
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): TRANSPARENT is an index from 0 to 255, not '${ARG_TRANSPARENT}'")
  endif()

  if(NOT DEFINED ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/${target}_bitmaps")
  endif()
  get_filename_component(_dir "${ARG_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(MAKE_DIRECTORY "${_dir}")

  set(_outputs "")
  set(_names "")
  foreach(_source IN LISTS ARG_SOURCES)
    get_filename_component(_input "${_source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(_name "${_input}" NAME_WLE)
    if(_name IN_LIST _names)
      message(FATAL_ERROR "zarvex_add_bitmaps(${target}): two pictures would both make ${_name}.${ARG_FORMAT}; "
                          "give them different names or separate calls with their own OUTPUT_DIR")
    endif()
    list(APPEND _names "${_name}")
    set(_output "${_dir}/${_name}.${ARG_FORMAT}")

    set(_args -q -s ${ARG_SIZE} -p ${ARG_PALETTE} -d ${ARG_DITHER} -f ${ARG_FORMAT})
    if(DEFINED ARG_SYMBOL_PREFIX)
      # After the prefix, the picture's name with each run of characters other than A-Z, a-z
      # and 0-9 made one "_", none at either end: "hero walk-2" gives PREFIXhero_walk_2, never
      # the "__" that C++ reserves. The converter refuses a result that is still no valid,
      # non-reserved identifier.
      string(REGEX REPLACE "[^A-Za-z0-9]+" "_" _id "${_name}")
      string(REGEX REPLACE "^_|_$" "" _id "${_id}")
      list(APPEND _args --symbol "${ARG_SYMBOL_PREFIX}${_id}")
    endif()
    if(DEFINED ARG_TRANSPARENT)
      list(APPEND _args --transparent ${ARG_TRANSPARENT})
    endif()
    list(APPEND _args -o "${_output}" "${_input}")

    # The options of each picture go into a file that changes only when they change: a build
    # tool that does not track command lines (make) still remakes the picture when an option
    # changes, and one that does (ninja) is not disturbed.
    set(_stamp "${_dir}/.zarvex-options/${_name}.${ARG_FORMAT}.txt")
    string(REPLACE ";" "\n" _stamp_text "${_args}")
    set(_old_stamp_text "")
    if(EXISTS "${_stamp}")
      file(READ "${_stamp}" _old_stamp_text)
    endif()
    if(NOT _old_stamp_text STREQUAL "${_stamp_text}\n")
      file(WRITE "${_stamp}" "${_stamp_text}\n")
    endif()

    file(RELATIVE_PATH _shown "${CMAKE_SOURCE_DIR}" "${_input}")
    if(_shown MATCHES "^\\.\\./")
      set(_shown "${_input}")
    endif()
    add_custom_command(
      OUTPUT "${_output}"
      COMMAND ZarvexBitmap::zarvex-bitmap ${_args}
      DEPENDS "${_input}" "${_stamp}" "$<TARGET_FILE:ZarvexBitmap::zarvex-bitmap>"
      COMMENT "zarvex-bitmap: ${_name}.${ARG_FORMAT} from ${_shown} (${ARG_PALETTE}, ${ARG_DITHER}, ${ARG_SIZE})"
      VERBATIM)
    list(APPEND _outputs "${_output}")
  endforeach()

  # An INTERFACE library with sources is a build target of its own: it makes the files, and
  # whatever links it is built after them and finds them in its include folder.
  add_library(${target} INTERFACE ${_outputs})
  target_include_directories(${target} INTERFACE "${_dir}")
endfunction()
