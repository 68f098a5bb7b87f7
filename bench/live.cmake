# SPDX-License-Identifier: GPL-3.0-or-later
# The viewer following a live acquisition of corvixrec-sim: publish-to-display latency and CPU
# use, against a bare client of the acquisition library in the same run.
if(TARGET corvix_sources AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(bench_live ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp)
  target_link_libraries(bench_live PRIVATE corvix_sources corvix_acquisition corvix_acqproto Qt6::Test)
  if(TARGET corvix_displays_mainform)
    target_link_libraries(bench_live PRIVATE corvix_displays_mainform)
    target_compile_definitions(bench_live PRIVATE CORVIX_BENCH_WITH_DISPLAYS=1)
  endif()
  target_compile_definitions(bench_live PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(bench_live corvixrec-sim)
  corvix_warnings(bench_live)
endif()
