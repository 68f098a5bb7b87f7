# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers of bench/sources.sh: refresh of the file fill against the bare library reads of a step,
# the fill alone and the fill with the profile displays redrawn.
if(TARGET corvix_sources_core)
  add_executable(sources_fill_run ${CMAKE_CURRENT_LIST_DIR}/sources_fill_run.cpp)
  target_link_libraries(sources_fill_run PRIVATE corvix_sources_core corvix_datafile)
  corvix_warnings(sources_fill_run)
endif()
if(TARGET corvix_sources_core AND TARGET corvix_displays)
  find_package(QCustomPlotQt6 REQUIRED)
  add_executable(profile_refresh_run ${CMAKE_CURRENT_LIST_DIR}/sources_fill_run.cpp)
  target_compile_definitions(profile_refresh_run PRIVATE CORVIX_BENCH_PROFILE_DISPLAYS=1)
  target_link_libraries(profile_refresh_run PRIVATE corvix_sources_core corvix_datafile corvix_displays
    QCustomPlotQt6::QCustomPlotQt6)
  corvix_warnings(profile_refresh_run)
endif()
