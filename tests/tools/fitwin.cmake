# SPDX-License-Identifier: GPL-3.0-or-later
# The detached peak fit window: its Qt-free rules against the real tool library.
if(TARGET corvix_peakfit_rules)
  corvix_add_gtest(NAME peakfit_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_peak_fit_rules.cpp
    LIBS corvix_peakfit_rules
    LABELS viewer)
endif()
