# SPDX-License-Identifier: GPL-3.0-or-later
# A detached 5-peak fit refitting on every redraw while the viewer follows a live acquisition of
# corvixrec-sim, against the same viewer without the fit window in the same run.
if(TARGET corvix_peakfit AND TARGET corvix_sources AND TARGET corvixrec-sim AND TARGET corvix_displays_mainform)
  find_package(Qt6 REQUIRED COMPONENTS Test PrintSupport)
  find_package(QCustomPlotQt6 REQUIRED)
  add_executable(bench_fitwin_live ${CMAKE_CURRENT_LIST_DIR}/fitwin_live.cpp)
  target_link_libraries(bench_fitwin_live PRIVATE corvix_peakfit corvix_sources corvix_acquisition corvix_acqproto
    corvix_displays_mainform QCustomPlotQt6::QCustomPlotQt6 Qt6::Test)
  target_compile_definitions(bench_fitwin_live PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(bench_fitwin_live corvixrec-sim)
  corvix_warnings(bench_fitwin_live)
endif()
