# Syntax check of every page script with node, when node is installed. The
# .js files are checked as written: their placeholders are identifiers in
# expression or statement position, so each template is valid script text
# before rendering. The rendered scripts are run under node by unit_bridge
# (it gets the node path below and skips those tests without it).
find_program(KELMORA_NODE node)
if(KELMORA_NODE)
  file(GLOB kelmora_page_script_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/bridge/scripts/*.js)
  foreach(script ${kelmora_page_script_files})
    get_filename_component(script_name ${script} NAME_WE)
    add_test(NAME bridge_script_syntax.${script_name} COMMAND ${KELMORA_NODE} --check ${script})
    set_tests_properties(bridge_script_syntax.${script_name} PROPERTIES LABELS unit TIMEOUT 30)
  endforeach()
  if(TARGET unit_bridge)
    target_compile_definitions(unit_bridge PRIVATE KELMORA_NODE_PATH="${KELMORA_NODE}")
  endif()
endif()
