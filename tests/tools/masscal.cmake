# SPDX-License-Identifier: GPL-3.0-or-later
# The mass calibration dialog: its rules without widgets, the per-write calibration against
# generated files, and the dialog in the main window.
corvix_add_gtest(NAME masscal_rules_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mass_calibration_rules.cpp
  LIBS corvix_masscal_core corvix_toollib
  LABELS viewer)

corvix_add_gtest(NAME masscal_file_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mass_calibration_file.cpp
          ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
  LIBS corvix_masscal_core corvix_toollib corvix_datafile
  LABELS viewer
  ENV "CORVIX_MKDATA=$<TARGET_FILE:corvix-mkdata>")
target_include_directories(masscal_file_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sources)
add_dependencies(masscal_file_tests corvix-mkdata)

if(TARGET corvix_masscal AND TARGET corvix_displays_mainform)
  find_package(QCustomPlotQt6 REQUIRED)
  corvix_add_gtest(NAME masscal_dialog_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mass_calibration_dialog.cpp
            ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
    LIBS corvix_masscal corvix_displays_mainform corvix_datafile corvix_toollib QCustomPlotQt6::QCustomPlotQt6
    LABELS viewer
    ENV "CORVIX_MKDATA=$<TARGET_FILE:corvix-mkdata>")
  target_include_directories(masscal_dialog_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sources)
  add_dependencies(masscal_dialog_tests corvix-mkdata)
endif()

if(TARGET corvix_masscal AND TARGET corvixrec-sim)
  corvix_add_gtest(NAME masscal_recorder_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mass_calibration_recorder.cpp
            ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp
    LIBS corvix_masscal corvix_acquisition corvix_toollib
    LABELS viewer
    TIMEOUT 120)
  target_include_directories(masscal_recorder_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder/sim)
  target_compile_definitions(masscal_recorder_tests PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(masscal_recorder_tests corvixrec-sim)
endif()
