# zarvex_add_bitmaps: turns a firmware project's pictures into headers (or C sources, raw index
# files, indexed PNGs, 8-bit BMPs) at build time, with the hardware palette's exact indices.
#
#   find_package(ZarvexBitmap REQUIRED)
#   zarvex_add_bitmaps(game_art PALETTE vga DITHER floyd-steinberg SIZE original FORMAT h
#                      SOURCES assets/logo.png assets/hero.png)
#   target_link_libraries(firmware PRIVATE game_art)
#
# makes game_art an INTERFACE library whose include folder holds logo.h and hero.h. With
# FORMAT c, game_art is a STATIC library compiled from logo.c and hero.c, each the one
# definition of its array, and its include folder holds logo.h and hero.h, which only declare
# them (--extern): one copy of each array however many files include its header. Each picture
# has a custom command of its own, so the build remakes exactly the files whose picture, options
# or converter changed; nothing is converted when CMake configures.
#
#   zarvex_add_bitmaps(<target> SOURCES <picture>...
#                      [PALETTE tavo2|vga|tv]                        default tavo2
#                      [DITHER none|floyd-steinberg|sierra-2-4a]     default none
#                      [SIZE 320x240|160x120|original|<W>x<H>]       default 160x120
#                      [FORMAT h|c|bin|png|bmp]                      default h
#                      [SYMBOL_PREFIX <prefix>]   the array of NAME.h is <prefix><NAME>
#                      [TRANSPARENT <index>]      pixels of alpha below 128 get index 0..255
#                      [OUTPUT_DIR <folder>])     default <current binary dir>/<target>_bitmaps
#
# NAME is a picture's file name without its last extension. Two pictures of one call may not
# make the same file, nor files whose names differ only in case (one file on a case-insensitive
# file system), nor, for h and c, arrays or macros of the same name in any case: the configure
# step stops and names both. Relative SOURCES are taken from the current source folder, a
# relative OUTPUT_DIR from the current binary folder; a path may hold spaces, quotes,
# backslashes, non-ASCII letters and (escaped as \;) semicolons. The defaults are those of the
# zarvex-bitmap command line.

include_guard(GLOBAL)

# The array's name that the converter makes from a picture's NAME: each run of characters other
# than A-Z, a-z and 0-9 becomes one "_", none at either end, "bitmap_" before a leading digit;
# "bitmap" when nothing is left. With a prefix, the prefix and the cleaned name.
function(_zarvex_bitmap_identifier out name prefix)
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" _id "${name}")
  string(REGEX REPLACE "^_+|_+$" "" _id "${_id}")
  if(NOT "${prefix}" STREQUAL "")
    set(_id "${prefix}${_id}")
    string(REGEX REPLACE "_+$" "" _id "${_id}")
  elseif(_id STREQUAL "")
    set(_id bitmap)
  elseif(_id MATCHES "^[0-9]")
    set(_id "bitmap_${_id}")
  endif()
  set(${out} "${_id}" PARENT_SCOPE)
endfunction()

# "a, b or c" for the values of a list.
function(_zarvex_bitmap_choices out)
  set(_words ${ARGN})
  list(POP_BACK _words _last)
  list(JOIN _words ", " _text)
  if(_words)
    set(_text "${_text} or ${_last}")
  else()
    set(_text "${_last}")
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# Why value is no choice of option (PALETTE, ...), whose words follow; empty when it is one.
function(_zarvex_bitmap_choice_problem out option value)
  set(_why "")
  list(FIND ARGN "${value}" _at)
  if(_at LESS 0)
    _zarvex_bitmap_choices(_text ${ARGN})
    set(_why "${option} is ${_text}, not '${value}'")
  endif()
  set(${out} "${_why}" PARENT_SCOPE)
endfunction()

# The same for SIZE: one of the named sizes, or any WIDTHxHEIGHT, of which the named ones of
# that form are the examples.
function(_zarvex_bitmap_size_problem out value)
  set(_words "")
  set(_examples "")
  foreach(_size IN LISTS ARGN)
    if(_size MATCHES "^[1-9][0-9]*x[1-9][0-9]*$")
      list(APPEND _examples "${_size}")
    else()
      list(APPEND _words "${_size}")
    endif()
  endforeach()
  set(_why "")
  list(FIND _words "${value}" _at)
  if(_at LESS 0 AND NOT value MATCHES "^[1-9][0-9]*x[1-9][0-9]*$")
    _zarvex_bitmap_choices(_text ${_words} WIDTHxHEIGHT)
    list(JOIN _examples ", " _examples)
    set(_why "SIZE is ${_text} (${_examples}, ...), not '${value}'")
  endif()
  set(${out} "${_why}" PARENT_SCOPE)
endfunction()

# The choices that the converter takes, written from its option table when it was built:
# _zarvex_palettes, _zarvex_dithers, _zarvex_sizes (the named sizes) and _zarvex_formats. A cross
# build that cannot run its own programs has no such file; its calls are then checked by the
# converter when it runs.
set_property(GLOBAL PROPERTY ZARVEX_BITMAP_VOCABULARY "${CMAKE_CURRENT_LIST_DIR}/ZarvexBitmapVocabulary.cmake")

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
  get_property(_vocabulary GLOBAL PROPERTY ZARVEX_BITMAP_VOCABULARY)
  include("${_vocabulary}" OPTIONAL RESULT_VARIABLE _vocabulary_read)
  if(_vocabulary_read)
    _zarvex_bitmap_choice_problem(_palette PALETTE "${ARG_PALETTE}" ${_zarvex_palettes})
    _zarvex_bitmap_choice_problem(_dither DITHER "${ARG_DITHER}" ${_zarvex_dithers})
    _zarvex_bitmap_size_problem(_size "${ARG_SIZE}" ${_zarvex_sizes})
    _zarvex_bitmap_choice_problem(_format FORMAT "${ARG_FORMAT}" ${_zarvex_formats})
    foreach(_why IN ITEMS "${_palette}" "${_dither}" "${_size}" "${_format}")
      if(NOT _why STREQUAL "")
        message(FATAL_ERROR "zarvex_add_bitmaps(${target}): ${_why}")
      endif()
    endforeach()
  endif()
  # A leading "_" or a "__" would make every name reserved to the compiler.
  if(DEFINED ARG_SYMBOL_PREFIX AND (NOT ARG_SYMBOL_PREFIX MATCHES "^[A-Za-z][A-Za-z0-9_]*$" OR ARG_SYMBOL_PREFIX MATCHES "__"))
    message(FATAL_ERROR "zarvex_add_bitmaps(${target}): SYMBOL_PREFIX '${ARG_SYMBOL_PREFIX}' cannot start a C identifier "
                        "(a letter first, then letters, digits and single _)")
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
  set(_sources "")
  foreach(_source IN LISTS ARG_SOURCES)
    # Paths are joined as text: get_filename_component would take a backslash for a separator.
    # An escaped ";" stays escaped in the lists below and is one character of the path.
    if(CMAKE_HOST_WIN32)
      file(TO_CMAKE_PATH "${_source}" _source)
    endif()
    if(IS_ABSOLUTE "${_source}")
      set(_input "${_source}")
    else()
      set(_input "${CMAKE_CURRENT_SOURCE_DIR}/${_source}")
    endif()
    string(REPLACE "\\;" ";" _picture "${_input}")
    string(REGEX REPLACE "^.*/" "" _name "${_picture}")
    string(REGEX REPLACE "(.)\\.[^.]*$" "\\1" _name "${_name}")
    # Characters that an output of CMake, a Makefile or an #include cannot hold (a target's
    # source is read once more as CMake text, make ends a target at ";" or ":", CMake refuses "#"
    # and "<" in an OUTPUT) become "_" in the names of the outputs.
    string(REGEX REPLACE "[\\\\#;:<>\"%|*?]" "_" _name "${_name}")
    # The picture as messages show it: from the top source folder where it lies below it.
    set(_shown "${_picture}")
    string(FIND "${_shown}" "${CMAKE_SOURCE_DIR}/" _at)
    if(_at EQUAL 0)
      string(LENGTH "${CMAKE_SOURCE_DIR}/" _cut)
      string(SUBSTRING "${_shown}" ${_cut} -1 _shown)
    endif()

    # Two pictures that would make one file, or one on a file system that ignores case.
    string(TOLOWER "${_name}" _file_key)
    string(MD5 _file_key "${_file_key}")
    if(DEFINED _zarvex_file_${_file_key})
      if(_zarvex_name_${_file_key} STREQUAL _name)
        set(_what "would both make ${_name}.${ARG_FORMAT}")
      else()
        string(CONCAT _what "would make ${_zarvex_name_${_file_key}}.${ARG_FORMAT} and ${_name}.${ARG_FORMAT}, "
                            "one file where the file system ignores case")
      endif()
      message(FATAL_ERROR "zarvex_add_bitmaps(${target}): ${_zarvex_file_${_file_key}} and ${_shown} ${_what}; "
                          "rename one of them")
    endif()
    set(_zarvex_file_${_file_key} "${_shown}")
    set(_zarvex_name_${_file_key} "${_name}")

    set(_args -q -s ${ARG_SIZE} -p ${ARG_PALETTE} -d ${ARG_DITHER} -f ${ARG_FORMAT})
    if(ARG_FORMAT MATCHES "^(h|c)$")
      # Two arrays of one name, or whose macros (NAME_WIDTH, NAME_BITMAP_H, NAME_ATTRIBUTE) are
      # another's names in any case, cannot be included together.
      _zarvex_bitmap_identifier(_id "${_name}" "${ARG_SYMBOL_PREFIX}")
      string(TOUPPER "${_id}" _key)
      foreach(_symbol IN ITEMS "${_key}" "${_key}_WIDTH" "${_key}_HEIGHT" "${_key}_BITMAP_H" "${_key}_ATTRIBUTE")
        if(DEFINED _zarvex_symbol_${_symbol})
          message(FATAL_ERROR "zarvex_add_bitmaps(${target}): ${_zarvex_symbol_${_symbol}} and ${_shown} would both "
                              "define ${_symbol} (the names are compared in upper case, as the macros are); rename "
                              "one of them, or convert one in a call of its own with another SYMBOL_PREFIX")
        endif()
      endforeach()
      foreach(_symbol IN ITEMS "${_key}" "${_key}_WIDTH" "${_key}_HEIGHT" "${_key}_BITMAP_H" "${_key}_ATTRIBUTE")
        set(_zarvex_symbol_${_symbol} "${_shown}")
      endforeach()
      if(DEFINED ARG_SYMBOL_PREFIX)
        # The converter refuses a result that is still no valid, non-reserved identifier.
        list(APPEND _args --symbol "${_id}")
      endif()
    endif()
    if(DEFINED ARG_TRANSPARENT)
      list(APPEND _args --transparent ${ARG_TRANSPARENT})
    endif()

    set(_output "${_dir}/${_name}.${ARG_FORMAT}")
    set(_made "${_name}.${ARG_FORMAT}")
    set(_these "${_output}")
    if(ARG_FORMAT STREQUAL "c")
      # The source that defines the array, and the header that declares it.
      set(_header "${_dir}/${_name}.h")
      set(_made "${_name}.c and ${_name}.h")
      list(APPEND _these "${_header}")
      list(APPEND _sources "${_output}")
    endif()
    list(APPEND _outputs "${_these}")

    # The options of each picture go into a file that changes only when they change: a build
    # tool that does not track command lines (make) still remakes the picture when an option
    # changes, and one that does (ninja) is not disturbed. It is named by a digest of the
    # output's name, which may hold anything.
    string(MD5 _stamp_name "${_name}.${ARG_FORMAT}")
    set(_stamp "${_dir}/.zarvex-options/${_stamp_name}.txt")
    string(REPLACE ";" "\n" _stamp_text "${_args}")
    set(_old_stamp_text "")
    if(EXISTS "${_stamp}")
      file(READ "${_stamp}" _old_stamp_text)
    endif()
    if(NOT _old_stamp_text STREQUAL "${_stamp_text}\n")
      file(WRITE "${_stamp}" "${_stamp_text}\n")
    endif()

    # The build tools read the picture through a link of a plain name where its path holds a
    # character that one of them cannot write in a rule (make takes ";" for the start of a
    # command); a link is followed, so a touched picture is still seen as changed.
    if(_picture MATCHES "[^A-Za-z0-9 _./+,@=~-]")
      string(MD5 _link_name "${_picture}")
      string(REGEX MATCH "\\.[A-Za-z0-9]+$" _extension "${_picture}")
      set(_link "${_dir}/.zarvex-options/${_link_name}${_extension}")
      file(CREATE_LINK "${_picture}" "${_link}" RESULT _linked SYMBOLIC)
      if(_linked EQUAL 0)
        set(_input "${_link}")
      endif()
    endif()

    # The paths are expanded unquoted, so that an escaped ";" in one becomes its character and
    # not a split; nothing else in them splits an argument.
    set(_comment "zarvex-bitmap: ${_made} from ${_shown} (${ARG_PALETTE}, ${ARG_DITHER}, ${ARG_SIZE})")
    set(_depends "${_input}" "${_stamp}" "$<TARGET_FILE:ZarvexBitmap::zarvex-bitmap>")
    if(ARG_FORMAT STREQUAL "c")
      add_custom_command(OUTPUT ${_output} ${_header}
        COMMAND ZarvexBitmap::zarvex-bitmap ${_args} -o ${_output} ${_input}
        COMMAND ZarvexBitmap::zarvex-bitmap ${_args} -f h --extern -o ${_header} ${_input}
        DEPENDS ${_depends} COMMENT "${_comment}" VERBATIM)
    else()
      add_custom_command(OUTPUT ${_output}
        COMMAND ZarvexBitmap::zarvex-bitmap ${_args} -o ${_output} ${_input}
        DEPENDS ${_depends} COMMENT "${_comment}" VERBATIM)
    endif()
  endforeach()

  if(ARG_FORMAT STREQUAL "c")
    # The arrays' one definitions, compiled into the library; as C++ where the project has no C
    # (the sources give their arrays C linkage either way).
    get_property(_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "C" IN_LIST _languages)
      set_source_files_properties(${_sources} PROPERTIES LANGUAGE CXX)
    endif()
    add_library(${target} STATIC ${_outputs})
    target_include_directories(${target} PUBLIC "${_dir}")
  else()
    # An INTERFACE library with sources is a build target of its own: it makes the files, and
    # whatever links it is built after them and finds them in its include folder.
    add_library(${target} INTERFACE ${_outputs})
    target_include_directories(${target} INTERFACE "${_dir}")
  endif()
endfunction()
