# SPDX-License-Identifier: GPL-3.0-or-later
# The detached peak fit window: its Qt-free rules against the real tool library.
if(TARGET corvix_peakfit_rules)
  corvix_add_gtest(NAME peakfit_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_peak_fit_rules.cpp
    LIBS corvix_peakfit_rules
    LABELS viewer)
endif()

# The window and its dialogs, detached from a real spectrum display showing generated spectra.
if(TARGET corvix_peakfit AND TARGET corvix_spectrum_model)
  find_package(QCustomPlotQt6 REQUIRED)
  corvix_add_gtest(NAME peakfit_window_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_peak_fit_window.cpp
    LIBS corvix_peakfit corvix_spectrum_model QCustomPlotQt6::QCustomPlotQt6
    LABELS viewer)
endif()

# "detach peak fit" as the program wires it.
if(TARGET corvix_peakfit AND TARGET corvix_tools_mainform AND TARGET corvix_displays_mainform)
  corvix_add_gtest(NAME peakfit_wiring_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_peak_fit_wiring.cpp
    LIBS corvix_tools_mainform corvix_displays_mainform
    LABELS viewer)
endif()
