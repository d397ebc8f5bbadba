# palimor_add_qtest(<name> SOURCES ... LIBRARIES ...)
# One Qt Test executable registered with CTest, run offscreen.
function(palimor_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBRARIES})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache"
    TIMEOUT 600)
endfunction()

# palimor_add_quicktest(<test name> <executable target> [SCREEN <width>x<height>] [ARGS ...])
# A Qt Quick Test run under Xvfb, so that shadows and gradients are drawn by Mesa's OpenGL as on
# a desktop; offscreen where xvfb-run is missing. Xvfb's screen is 1280x1024 unless SCREEN names
# another; ARGS go to the test program. Grabs land beside the test in the build tree.
find_program(PALIMOR_XVFB_RUN xvfb-run)
function(palimor_add_quicktest name target)
  cmake_parse_arguments(ARG "" "SCREEN" "ARGS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1280x1024)
  endif()
  if(PALIMOR_XVFB_RUN)
    add_test(NAME ${name}
      COMMAND ${PALIMOR_XVFB_RUN} -a -s "-screen 0 ${ARG_SCREEN}x24" $<TARGET_FILE:${target}> ${ARG_ARGS})
    set(platform xcb)
  else()
    add_test(NAME ${name} COMMAND ${target} ${ARG_ARGS})
    set(platform offscreen)
  endif()
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache"
    TIMEOUT 300)
endfunction()
