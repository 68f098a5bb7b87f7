# SPDX-License-Identifier: GPL-3.0-or-later
# Mass identification: the Qt-free rules against the real tool library.
if(TARGET corvix_massid_rules)
  corvix_add_gtest(NAME massid_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_massid_rules.cpp
    LIBS corvix_massid_rules
    LABELS viewer)
endif()

# The window, opened from a real spectrum display showing a generated spectrum.
if(TARGET corvix_massid AND TARGET corvix_spectrum_model)
  find_package(QCustomPlotQt6 REQUIRED)
  corvix_add_gtest(NAME massid_window_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_massid_window.cpp
    LIBS corvix_massid corvix_spectrum_model QCustomPlotQt6::QCustomPlotQt6
    LABELS viewer)
endif()

# The "ID" button as the program wires it.
if(TARGET corvix_massid AND TARGET corvix_tools_mainform AND TARGET corvix_displays_mainform)
  corvix_add_gtest(NAME massid_wiring_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_massid_wiring.cpp
    LIBS corvix_tools_mainform corvix_displays_mainform
    LABELS viewer)
endif()
