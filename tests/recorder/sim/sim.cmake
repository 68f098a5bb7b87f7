# SPDX-License-Identifier: GPL-3.0-or-later
# Whole acquisitions driven through the acquisition library against a running corvixrec-sim.
if(TARGET corvixrec-sim)
  corvix_add_gtest(NAME recorder_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_integration_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_session_guard_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sim_harness.cpp
    LIBS corvix_acquisition corvix_acqproto corvix_datafile
    LABELS lib
    TIMEOUT 300)
  target_compile_definitions(recorder_sim_test PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(recorder_sim_test corvixrec-sim)
endif()
