# Run by the build (cmake -P, see layers.cmake): fails when a file of VH_FOLDER includes a header
# of a program folder outside VH_SEES (comma-separated), and names each such line.
string(REPLACE "," ";" sees "${VH_SEES}")
set(layers app base game lobby platform router settings sound)

file(GLOB files ${VH_ROOT}/${VH_FOLDER}/*.cpp ${VH_ROOT}/${VH_FOLDER}/*.h)
set(wrong "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    # "x/y.h" or <x/y.h>, also reached with ../ from the folder itself.
    if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
      continue()
    endif()
    set(included ${CMAKE_MATCH_1})
    if(included MATCHES "^\\.\\./")
      string(REGEX REPLACE "^\\.\\./" "" included "${included}")
    endif()
    if(NOT included MATCHES "^([a-z]+)/")
      continue()
    endif()
    set(folder ${CMAKE_MATCH_1})
    list(FIND layers ${folder} is_layer)
    list(FIND sees ${folder} seen)
    if(is_layer GREATER -1 AND seen EQUAL -1)
      file(RELATIVE_PATH shown ${VH_ROOT} ${file})
      string(APPEND wrong "  ${shown}: ${line}\n")
    endif()
  endforeach()
endforeach()

if(wrong)
  string(REPLACE ";" "/, " allowed "${sees}")
  message(FATAL_ERROR
          "${VH_FOLDER}/ includes a folder above it or beside it:\n${wrong}"
          "${VH_FOLDER}/ may include only ${allowed}/ (the arrows in cmake/layers.cmake); "
          "move the code down, or hand it in from the layer above.")
endif()
file(TOUCH ${VH_STAMP})
