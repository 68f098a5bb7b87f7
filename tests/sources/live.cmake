# SPDX-License-Identifier: GPL-3.0-or-later
# The live acquisition: its arithmetic without a recorder, and the main window following
# acquisitions of a running corvixrec-sim.
corvix_add_gtest(NAME live_rules_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_live_rules.cpp
  LIBS corvix_sources_core
  LABELS viewer)

if(TARGET corvix_sources)
  corvix_add_gtest(NAME live_trash_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_live_trash.cpp
    LIBS corvix_sources
    LABELS viewer)
endif()

if(TARGET corvix_sources AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  corvix_add_gtest(NAME live_acquisition_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_live_acquisition.cpp
            ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp
    LIBS corvix_sources corvix_acquisition corvix_toollib Qt6::Test
    LABELS viewer
    TIMEOUT 300)
  target_include_directories(live_acquisition_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder/sim)
  target_compile_definitions(live_acquisition_tests PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(live_acquisition_tests corvixrec-sim)
  # The real spectrum display, where it is built: its axes follow the live data.
  if(TARGET corvix_displays_mainform)
    find_package(QCustomPlotQt6 REQUIRED)
    target_link_libraries(live_acquisition_tests PRIVATE corvix_displays_mainform QCustomPlotQt6::QCustomPlotQt6)
    target_compile_definitions(live_acquisition_tests PRIVATE CORVIX_TEST_WITH_DISPLAYS=1)
  endif()
endif()
