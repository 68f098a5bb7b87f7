# SPDX-License-Identifier: GPL-3.0-or-later
# The profile displays' chart, drawn in parts, on the offscreen platform (a program of its own: it
# handles every pending event and must not meet windows other tests leave behind).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(QCustomPlotQt6 REQUIRED)
add_executable(profile_chart_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_profile_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp)
target_link_libraries(profile_chart_tests PRIVATE corvix_displays QCustomPlotQt6::QCustomPlotQt6 GTest::gtest)
corvix_warnings(profile_chart_tests)
add_test(NAME profile_chart_tests COMMAND profile_chart_tests)
set_tests_properties(profile_chart_tests PROPERTIES LABELS viewer TIMEOUT 300
  ENVIRONMENT "LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen")
