# SPDX-License-Identifier: GPL-3.0-or-later
# Redraw of the mass spectrum display in a 1000-pixel chart, 10 k to 1 M samples, against the same
# display handing every sample to the chart (with and without its sampling) and a min/max pass.
if(TARGET corvix_displays)
  find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
  find_package(QCustomPlotQt6 REQUIRED)
  add_executable(bench_displays ${CMAKE_CURRENT_LIST_DIR}/displays.cpp)
  target_link_libraries(bench_displays PRIVATE corvix_displays QCustomPlotQt6::QCustomPlotQt6)
  corvix_warnings(bench_displays)
endif()

# Redraw of the profile displays, 10 profiles of 100 000 points, against drawing every point.
if(TARGET corvix_displays)
  add_executable(bench_profile_displays ${CMAKE_CURRENT_LIST_DIR}/profile_displays.cpp)
  target_link_libraries(bench_profile_displays PRIVATE corvix_displays QCustomPlotQt6::QCustomPlotQt6)
  corvix_warnings(bench_profile_displays)
endif()
