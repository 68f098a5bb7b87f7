# SPDX-License-Identifier: GPL-3.0-or-later
# "Find" of the mass identification window end to end (blocks, filters, decomposition, result
# grid) against the bare decomposition call of the tool library with the same blocks.
if(TARGET corvix_massid)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(bench_massid ${CMAKE_CURRENT_LIST_DIR}/massid.cpp)
  target_link_libraries(bench_massid PRIVATE corvix_massid)
  corvix_warnings(bench_massid)
endif()
