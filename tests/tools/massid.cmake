# SPDX-License-Identifier: GPL-3.0-or-later
# Mass identification: the Qt-free rules against the real tool library.
if(TARGET corvix_massid_rules)
  corvix_add_gtest(NAME massid_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_massid_rules.cpp
    LIBS corvix_massid_rules
    LABELS viewer)
endif()
