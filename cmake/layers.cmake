# The program's folders as libraries, one each, and the build check that keeps their includes to
# the arrows they are linked along.
#
#   base <- platform <- sound, router, lobby, settings, game <- app
#
# vh_add_layer(<folder> [USES <folder>...]) makes the library vh_<folder>, links it to the
# libraries of the folders it USES (nothing else may be linked between layers), and adds to it a
# build step that reads every source and header of the folder, for every system (the *_win.cpp
# files too on Linux), and fails the build on an `#include "<folder>/..."` of a folder it may not
# see: its own, the ones it USES and, through them, theirs. Every folder includes from the
# repository's root ("lobby/wire.h"), so include directories alone cannot tell the layers apart.
# A folder must be added after the folders it uses.

set(VH_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/checklayer.cmake)

function(vh_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(target vh_${folder})
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})

  set(sees ${folder})
  foreach(used IN LISTS arg_USES)
    get_property(known GLOBAL PROPERTY VH_LAYER_SEES_${used} SET)
    if(NOT known)
      message(FATAL_ERROR "vh_add_layer(${folder}): add the folder ${used} before it")
    endif()
    get_property(used_sees GLOBAL PROPERTY VH_LAYER_SEES_${used})
    list(APPEND sees ${used_sees})
    target_link_libraries(${target} PUBLIC vh_${used})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  set_property(GLOBAL PROPERTY VH_LAYER_SEES_${folder} ${sees})

  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_layer.checked)
  string(REPLACE ";" "," sees_arg "${sees}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DVH_ROOT=${PROJECT_SOURCE_DIR} -DVH_FOLDER=${folder}
            -DVH_SEES=${sees_arg} -DVH_STAMP=${stamp} -P ${VH_LAYER_CHECK}
    DEPENDS ${files} ${VH_LAYER_CHECK}
    COMMENT "Checking the includes of ${folder}/ against its layer"
    VERBATIM)
  add_custom_target(${target}_layer DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layer)
endfunction()
