# SPDX-License-Identifier: GPL-3.0-or-later
# The real data generator and recorder killed at points of their file writes. The preloaded
# library counts the writes and kills the process.
if(TARGET corvixrec-sim AND TARGET corvix-mkdata)
  add_library(corvix_kill_after_writes MODULE ${CMAKE_CURRENT_LIST_DIR}/kill_after_writes.cpp)
  target_link_libraries(corvix_kill_after_writes PRIVATE ${CMAKE_DL_LIBS})
  corvix_warnings(corvix_kill_after_writes)
  corvix_add_gtest(NAME recording_fault_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_fault_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../sim/sim_harness.cpp
    LIBS corvix_acquisition corvix_datafile
    LABELS lib
    TIMEOUT 900)
  target_include_directories(recording_fault_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../sim)
  target_compile_definitions(recording_fault_test PRIVATE
    CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>"
    CORVIX_MKDATA_PATH="$<TARGET_FILE:corvix-mkdata>"
    CORVIX_KILL_SHIM="$<TARGET_FILE:corvix_kill_after_writes>")
  add_dependencies(recording_fault_test corvixrec-sim corvix-mkdata corvix_kill_after_writes)
endif()
