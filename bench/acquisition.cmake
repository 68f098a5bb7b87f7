# SPDX-License-Identifier: GPL-3.0-or-later
# Publication-to-wake-up latency of the acquisition library against a bare pipe between two
# processes, and the recorder simulator's achieved spectra rate against its configured rate.
if(TARGET corvixrec-sim)
  add_executable(bench_acquisition ${CMAKE_CURRENT_LIST_DIR}/acquisition.cpp)
  target_link_libraries(bench_acquisition PRIVATE corvix_acquisition corvix_acqproto)
  target_compile_definitions(bench_acquisition PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(bench_acquisition corvixrec-sim)
  corvix_warnings(bench_acquisition)
endif()
