# The layers as the README draws them, checked on every #include of the
# project's own folders (CTest: Layers.IncludesPointDown). Includes point down:
#
#   plugin/  may include  plugin/ engine/ params/ blocks/
#   engine/  may include  engine/ params/ blocks/
#   params/  may include  params/
#   blocks/  may include  blocks/
#
# params/ and blocks/ are both at the bottom, neither above the other, so
# neither includes the other. ui/, tools/, tests/, fuzz/, benchmarks/ and
# scripts/ sit on top and may include what they need; nothing in the four
# layers above includes them. A sub-folder belongs to its layer
# (engine/wide/ is engine/). An include is resolved as the compiler would:
# beside the including file first, then from the source root, so neither
# "../engine/X.h" nor a bare name slips past.
#
#   cmake -P cmake/LayerIncludes.cmake                      (from the source root)
#   cmake -DSOURCE_DIR=<root> -P <root>/cmake/LayerIncludes.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(layers plugin engine params blocks)
set(allowed_plugin plugin engine params blocks)
set(allowed_engine engine params blocks)
set(allowed_params params)
set(allowed_blocks blocks)
# Folders above the layers: what they include is not checked, but a layer
# that includes them is caught.
set(project_folders ${layers} ui tools tests fuzz benchmarks scripts)

set(violations "")
foreach(layer ${layers})
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.hpp" "${SOURCE_DIR}/${layer}/*.inc"
       "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.c")
  set(includes_seen 0)
  foreach(source ${sources})
    file(RELATIVE_PATH source_rel "${SOURCE_DIR}" "${source}")
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" target "${line}")
      # Where the compiler finds it: beside the file, else from the root.
      set(resolved "")
      if(EXISTS "${source_dir}/${target}" AND NOT IS_DIRECTORY "${source_dir}/${target}")
        get_filename_component(resolved "${source_dir}/${target}" ABSOLUTE)
      elseif(EXISTS "${SOURCE_DIR}/${target}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${target}")
        get_filename_component(resolved "${SOURCE_DIR}/${target}" ABSOLUTE)
      endif()
      if(resolved STREQUAL "")
        # Not in the tree (a system header, a generated file): judged by its
        # first folder, if that is one of the project's.
        set(target_rel "${target}")
      else()
        file(RELATIVE_PATH target_rel "${SOURCE_DIR}" "${resolved}")
      endif()
      string(REGEX REPLACE "/.*$" "" target_folder "${target_rel}")
      if(target_rel STREQUAL target_folder OR NOT target_folder IN_LIST project_folders)
        continue()  # outside the project's folders
      endif()
      math(EXPR includes_seen "${includes_seen} + 1")
      if(NOT target_folder IN_LIST allowed_${layer})
        string(REPLACE ";" "/ " allowed "${allowed_${layer}}/")
        string(STRIP "${line}" line)
        list(APPEND violations "${source_rel}: ${line} (${target_rel}: ${layer}/ may include ${allowed} only)")
      endif()
    endforeach()
  endforeach()
  # A layer with no project include at all means the scan lost its files.
  if(includes_seen EQUAL 0)
    message(FATAL_ERROR "No include of the project's folders found under ${SOURCE_DIR}/${layer}/: wrong SOURCE_DIR?")
  endif()
endforeach()

if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " listing "${violations}")
  message(FATAL_ERROR "${count} include(s) point up the layers:\n  ${listing}")
endif()
message(STATUS "Every include of plugin/, engine/, params/ and blocks/ points down the layers")
