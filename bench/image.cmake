# SPDX-License-Identifier: GPL-3.0-or-later
# Redraw of the image display at 10^6 and 10^7 pixels, 2-D and 3-D, against a plain QImage fill of
# the same data. The 3-D part needs OpenGL: run it under Xvfb (xvfb-run -a bench/bench_image_display).
if(TARGET corvix_displays)
  find_package(Qt6 REQUIRED COMPONENTS Widgets DataVisualization)
  find_package(QCustomPlotQt6 REQUIRED)
  add_executable(bench_image_display ${CMAKE_CURRENT_LIST_DIR}/image_display.cpp)
  target_link_libraries(bench_image_display PRIVATE corvix_displays QCustomPlotQt6::QCustomPlotQt6
    Qt6::DataVisualization)
  corvix_warnings(bench_image_display)
endif()
