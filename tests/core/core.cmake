# SPDX-License-Identifier: GPL-3.0-or-later
corvix_add_gtest(NAME core_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_data_cache.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_ini_file_unit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_number_text.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_recent_files.cpp
  LIBS corvix_core
  LABELS core)

corvix_add_gtest(NAME voltage_optimizer_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_voltage_optimizer.cpp
  LIBS corvix_voltage_optimizer
  LABELS core)
