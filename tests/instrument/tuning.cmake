# SPDX-License-Identifier: GPL-3.0-or-later
# TOF tuning display: the Qt-free rules against the real tool library and generated spectra.
if(TARGET corvix_tuning_rules AND TARGET corvix_spectrum_model)
  corvix_add_gtest(NAME tuning_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tuning_rules.cpp
    LIBS corvix_tuning_rules corvix_spectrum_model
    LABELS viewer)
endif()
