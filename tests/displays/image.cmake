# SPDX-License-Identifier: GPL-3.0-or-later
# The image display: its rules as tables.
corvix_add_gtest(NAME image_rules_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_rules.cpp
  LIBS corvix_displays_core
  LABELS viewer)

# The window on the offscreen platform, over a plain cache.
find_package(Qt6 REQUIRED COMPONENTS Widgets DataVisualization)
find_package(QCustomPlotQt6 REQUIRED)
add_executable(image_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_image_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp)
target_link_libraries(image_window_tests PRIVATE corvix_displays QCustomPlotQt6::QCustomPlotQt6
  Qt6::DataVisualization GTest::gtest)
corvix_warnings(image_window_tests)
foreach(loc C.UTF-8 de_DE.UTF-8)
  set(tname image_window_tests)
  if(loc STREQUAL "de_DE.UTF-8")
    set(tname image_window_tests_de)
  endif()
  add_test(NAME ${tname} COMMAND image_window_tests)
  set_tests_properties(${tname} PROPERTIES LABELS viewer TIMEOUT 600
    ENVIRONMENT "LC_ALL=${loc};QT_QPA_PLATFORM=offscreen")
endforeach()

# Inside the main window: slice types from a generated file and from a running corvixrec-sim.
if(TARGET corvix_displays_mainform AND TARGET corvix_sources AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  corvix_add_gtest(NAME image_sources_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_sources.cpp
            ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
            ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp
    LIBS corvix_displays_mainform corvix_sources corvix_acquisition corvix_datafile
         QCustomPlotQt6::QCustomPlotQt6 Qt6::Test
    LABELS viewer
    TIMEOUT 300)
  target_include_directories(image_sources_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sources
    ${PROJECT_SOURCE_DIR}/tests/recorder/sim)
  target_compile_definitions(image_sources_tests PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(image_sources_tests corvixrec-sim)
endif()

# The 3-D view needs OpenGL, which the offscreen platform lacks: on a private Xvfb with Mesa's
# software renderer. The test skips itself where no context can be made.
find_program(CORVIX_XVFB_RUN xvfb-run)
add_executable(image_surface_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_image_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp)
target_link_libraries(image_surface_tests PRIVATE corvix_displays QCustomPlotQt6::QCustomPlotQt6
  Qt6::DataVisualization GTest::gtest)
corvix_warnings(image_surface_tests)
if(CORVIX_XVFB_RUN)
  add_test(NAME image_surface_tests COMMAND ${CORVIX_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp"
    $<TARGET_FILE:image_surface_tests>)
  set_tests_properties(image_surface_tests PROPERTIES LABELS viewer TIMEOUT 300
    ENVIRONMENT "LC_ALL=C.UTF-8;QT_QPA_PLATFORM=xcb;LIBGL_ALWAYS_SOFTWARE=1")
else()
  add_test(NAME image_surface_tests COMMAND image_surface_tests)
  set_tests_properties(image_surface_tests PROPERTIES LABELS viewer TIMEOUT 300
    ENVIRONMENT "LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen")
endif()
