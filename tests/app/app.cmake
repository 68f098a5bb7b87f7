# SPDX-License-Identifier: GPL-3.0-or-later
if(TARGET corvix-viewer)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  corvix_add_gtest(NAME viewer_process_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_viewer_process.cpp
    LIBS corvix_core Qt6::Core
    LABELS viewer
    TIMEOUT 180)
  target_compile_definitions(viewer_process_tests PRIVATE CORVIX_VIEWER_PATH="$<TARGET_FILE:corvix-viewer>")
  add_dependencies(viewer_process_tests corvix-viewer)
  if(TARGET corvix-mkdata)
    target_compile_definitions(viewer_process_tests PRIVATE CORVIX_MKDATA_PATH="$<TARGET_FILE:corvix-mkdata>")
    add_dependencies(viewer_process_tests corvix-mkdata)
  endif()
endif()

if(TARGET corvix_mainwindow)
  corvix_add_gtest(NAME termination_signals_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_termination_signals.cpp
    LIBS corvix_mainwindow
    LABELS viewer)
endif()

# The window against a running recorder simulator.
if(TARGET corvix_mainwindow AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(CORVIX_SIM_HARNESS ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp)
  corvix_add_gtest(NAME recorder_tracking_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_tracking.cpp ${CORVIX_SIM_HARNESS}
    LIBS corvix_mainwindow corvix_acquisition Qt6::Test
    LABELS viewer
    TIMEOUT 180)
  target_include_directories(recorder_tracking_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder/sim)
  target_compile_definitions(recorder_tracking_tests PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(recorder_tracking_tests corvixrec-sim)
endif()
