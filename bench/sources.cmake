# SPDX-License-Identifier: GPL-3.0-or-later
# Helper of bench/sources.sh: refresh of the file fill against the bare library reads of a step.
if(TARGET corvix_sources_core)
  add_executable(sources_fill_run ${CMAKE_CURRENT_LIST_DIR}/sources_fill_run.cpp)
  target_link_libraries(sources_fill_run PRIVATE corvix_sources_core corvix_datafile)
  corvix_warnings(sources_fill_run)
endif()
