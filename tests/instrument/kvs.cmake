# SPDX-License-Identifier: GPL-3.0-or-later
# The power-supply remote control: its rules, then the window against a real kvs-control-sim on a
# private session bus.
if(TARGET corvix_kvs_rules)
  corvix_add_gtest(NAME kvs_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_kvs_rules.cpp
    LIBS corvix_kvs_rules
    LABELS viewer)
endif()
