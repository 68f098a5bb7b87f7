# SPDX-License-Identifier: GPL-3.0-or-later
# Display windows: the Qt-free rules and evaluations, and the spectrum window on the offscreen
# platform.
corvix_add_gtest(NAME displays_core_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_number_format.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_axis_scaling.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_peak_evaluation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_spectrum_export.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_segment_rules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_buf_rules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_column_decimation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_chart_zoom.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_aa_polyline.cpp
  LIBS corvix_displays_core
  LABELS viewer)

corvix_add_gtest(NAME math_trace_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_math_trace_eval.cpp
  LIBS corvix_math_traces
  LABELS viewer)

find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
find_package(QCustomPlotQt6 REQUIRED)
add_executable(displays_window_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_spectrum_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_profile_cursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_segment_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_buf_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_chart_interaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp)
target_link_libraries(displays_window_tests PRIVATE corvix_displays corvix_datafile
  QCustomPlotQt6::QCustomPlotQt6 Qt6::PrintSupport GTest::gtest)
target_include_directories(displays_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
corvix_warnings(displays_window_tests)
foreach(loc C.UTF-8 de_DE.UTF-8)
  set(tname displays_window_tests)
  if(loc STREQUAL "de_DE.UTF-8")
    set(tname displays_window_tests_de)
  endif()
  add_test(NAME ${tname} COMMAND displays_window_tests)
  set_tests_properties(${tname} PROPERTIES LABELS viewer TIMEOUT 600
    ENVIRONMENT "LC_ALL=${loc};QT_QPA_PLATFORM=offscreen")
endforeach()

# The spectrum display in the main window, with a real corvixrec-sim for the live average.
if(TARGET corvix_displays_mainform AND TARGET corvix_sources AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(displays_mainform_tests
    ${CMAKE_CURRENT_LIST_DIR}/test_main_form_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_math_trace_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp
    ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp
    ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp)
  target_link_libraries(displays_mainform_tests PRIVATE corvix_displays_mainform corvix_sources
    corvix_acquisition corvix_datafile corvix_toollib QCustomPlotQt6::QCustomPlotQt6 Qt6::Test GTest::gtest)
  target_include_directories(displays_mainform_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder/sim
    ${PROJECT_SOURCE_DIR}/tests/sources)
  target_compile_definitions(displays_mainform_tests PRIVATE
    CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(displays_mainform_tests corvixrec-sim)
  corvix_warnings(displays_mainform_tests)
  add_test(NAME displays_mainform_tests COMMAND displays_mainform_tests)
  set_tests_properties(displays_mainform_tests PROPERTIES LABELS viewer TIMEOUT 600
    ENVIRONMENT "LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen")
endif()
