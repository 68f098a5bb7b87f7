# SPDX-License-Identifier: GPL-3.0-or-later
# Calibration, resolving-power model and peak fits of the tool library.
corvix_add_gtest(NAME toollib_fit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fit_calibration_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fit_resolution_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fit_single_peak_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fit_multi_peak_test.cpp
  LIBS corvix_toollib
  LABELS lib)
