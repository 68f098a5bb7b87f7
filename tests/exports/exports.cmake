# SPDX-License-Identifier: GPL-3.0-or-later
# Exports: the writers and the runner against generated data files, under C and de_DE locales.
corvix_add_gtest(NAME exports_core_tests LOCALE_TWIN
  SOURCES ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_export_runner.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_nist_text.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_mdf_export.cpp
  LIBS corvix_exports_core corvix_datafile corvix_toollib
  LABELS viewer)
target_include_directories(exports_core_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sources
  ${CMAKE_CURRENT_LIST_DIR})
