# The layers and the one-way arrows between them are held by the build: each library target
# shows its users only its own folder's headers, through an include root of its own in the build
# tree that holds just that folder. A header is reached as "folder/name.h" only by a target that
# links the folder's library, so an include against the arrows
#   ui -> conversion -> imaging,  cli -> conversion -> imaging
# (conversion into ui or cli, imaging into conversion or ui, cli into ui, ui into cli) does not
# compile. tests/CMakeLists.txt holds a check that one such include is refused.

# Gives target the include root that shows folder (a folder of the source tree's top) and
# nothing else. With FACE, the target's users see only the headers listed (paths below folder):
# an include root of links to them alone, so that an include of any other header of the folder
# does not compile; the target itself sees the whole folder, and so does whatever links
# TARGET_internals, an interface target for the tests and benchmarks of the internals.
function(zarvex_layer_headers target folder)
  cmake_parse_arguments(ARG "" "" "FACE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    # A link keeps the headers where they are edited; where links cannot be made (some Windows
    # set-ups) the folder is copied at configure time instead.
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC RESULT linked)
    if(NOT linked EQUAL 0)
      file(COPY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${root} FILES_MATCHING PATTERN "*.h")
    endif()
  endif()
  if(NOT ARG_FACE)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
    return()
  endif()
  set(face ${CMAKE_BINARY_DIR}/layers/${folder}_face)
  file(REMOVE_RECURSE ${face}/${folder})
  foreach(header IN LISTS ARG_FACE)
    get_filename_component(dir ${face}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${face}/${folder}/${header} SYMBOLIC RESULT linked)
    if(NOT linked EQUAL 0)
      configure_file(${PROJECT_SOURCE_DIR}/${folder}/${header} ${face}/${folder}/${header} COPYONLY)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${face}> PRIVATE ${root})
  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE ${root})
  set(ZARVEX_FACE_ROOT_${folder} ${face} PARENT_SCOPE)
endfunction()
