# The layers of the core, bottom to top. A library may include the headers of
# its own folder and of the kelmora libraries it links directly, and no other
# kelmora header: every target shares the include root src/, so the compiler
# alone would not notice an include that points up or sideways. This check runs
# before any library is compiled and fails the build on such an include.
set(kelmora_layer_folders support config platform content bridge shell app)

function(kelmora_layer_target folder out)
  if(folder STREQUAL "platform")
    set(${out} kelmora_platform_api PARENT_SCOPE)
  else()
    set(${out} kelmora_${folder} PARENT_SCOPE)
  endif()
endfunction()

set(kelmora_layer_rules "")
foreach(folder IN LISTS kelmora_layer_folders)
  kelmora_layer_target(${folder} target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  set(allowed ${folder})
  foreach(link IN LISTS links)
    foreach(other IN LISTS kelmora_layer_folders)
      kelmora_layer_target(${other} other_target)
      if(link STREQUAL other_target)
        list(APPEND allowed ${other})
      endif()
    endforeach()
  endforeach()
  string(REPLACE ";" "," allowed "${allowed}")
  list(APPEND kelmora_layer_rules "${folder}=${allowed}")
endforeach()
string(REPLACE ";" "|" kelmora_layer_rules "${kelmora_layer_rules}")

add_custom_target(kelmora_layers ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src "-DRULES=${kelmora_layer_rules}"
          -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  COMMENT "Checking that every include points down the layers"
  VERBATIM)
foreach(folder IN LISTS kelmora_layer_folders)
  kelmora_layer_target(${folder} target)
  add_dependencies(${target} kelmora_layers)
endforeach()
foreach(target kelmora_platform_fake kelmora_platform_${KELMORA_PLATFORM})
  add_dependencies(${target} kelmora_layers)
endforeach()
