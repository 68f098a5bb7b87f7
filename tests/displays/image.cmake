# SPDX-License-Identifier: GPL-3.0-or-later
# The image display: its rules as tables.
corvix_add_gtest(NAME image_rules_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_rules.cpp
  LIBS corvix_displays_core
  LABELS viewer)
