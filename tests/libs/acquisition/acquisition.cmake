# SPDX-License-Identifier: GPL-3.0-or-later
corvix_add_gtest(NAME acquisition_layout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_check_test.cpp ${CMAKE_CURRENT_LIST_DIR}/wire_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/session_paths_test.cpp
  LIBS corvix_acqproto
  LABELS lib)
corvix_add_gtest(NAME acquisition_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_recorder_test.cpp
  LIBS corvix_acquisition corvix_acqproto
  LABELS lib)
