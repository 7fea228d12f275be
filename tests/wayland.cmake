# The Wayland smoke run under weston's headless backend (label `wayland`): the
# test host's window gets the application identifier as its app id, its page
# loads, and SIGTERM ends it with status 0. Needs weston (install-deps.sh).
add_test(NAME wayland_smoke COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wayland/smoke.sh $<TARGET_FILE:kelmora-testhost>)
set_tests_properties(wayland_smoke PROPERTIES LABELS wayland TIMEOUT 90)
