# SPDX-License-Identifier: GPL-3.0-or-later
# The peak table editor: its rules and mass-table files, then the window against generated data
# files on the offscreen platform.
corvix_add_gtest(NAME peaktable_rules_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_peak_table_rules.cpp
  LIBS corvix_peaktable_rules
  LABELS viewer)

if(TARGET corvix_peaktable_editor)
  corvix_add_gtest(NAME peaktable_window_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_peak_table_editor.cpp
            ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
    LIBS corvix_peaktable_editor corvix_datafile
    LABELS viewer)
  target_include_directories(peaktable_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sources)
  find_package(HDF5 REQUIRED COMPONENTS C)
  target_include_directories(peaktable_window_tests SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})
  target_link_libraries(peaktable_window_tests PRIVATE ${HDF5_C_LIBRARIES})
endif()
