# SPDX-License-Identifier: GPL-3.0-or-later
# One full re-analysis of the TOF tuning display against the tool library's fits of the same ions.
if(TARGET corvix_tuning_display)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_tuning ${CMAKE_CURRENT_LIST_DIR}/tuning.cpp)
  target_link_libraries(bench_tuning PRIVATE corvix_tuning_display)
  corvix_warnings(bench_tuning)
endif()
