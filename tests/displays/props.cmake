# SPDX-License-Identifier: GPL-3.0-or-later
# File properties, log entries and registered data: the widget-free rules. The start-time test runs
# under two time zones, one with summer time and one with a half-hour offset.
corvix_add_gtest(NAME props_rules_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_props_rules.cpp
  LIBS corvix_props_core
  LABELS viewer
  ENV TZ=Europe/Berlin)
add_test(NAME props_rules_tests_kolkata COMMAND props_rules_tests)
set_tests_properties(props_rules_tests_kolkata PROPERTIES LABELS viewer TIMEOUT 600
  ENVIRONMENT "LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen;TZ=Asia/Kolkata")
