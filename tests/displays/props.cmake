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

# The windows inside the main window; the log entries also against a real corvixrec-sim. Run alone:
# the recorder acquires in real time.
if(TARGET corvix_displays_mainform AND TARGET corvix_sources AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(props_windows_tests
    ${CMAKE_CURRENT_LIST_DIR}/test_props_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_gtest_main.cpp
    ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp)
  target_link_libraries(props_windows_tests PRIVATE corvix_displays_mainform corvix_sources
    corvix_acquisition corvix_datafile Qt6::Test GTest::gtest)
  target_include_directories(props_windows_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder/sim)
  target_compile_definitions(props_windows_tests PRIVATE
    CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(props_windows_tests corvixrec-sim)
  corvix_warnings(props_windows_tests)
  foreach(loc C.UTF-8 de_DE.UTF-8)
    set(tname props_windows_tests)
    if(loc STREQUAL "de_DE.UTF-8")
      set(tname props_windows_tests_de)
    endif()
    add_test(NAME ${tname} COMMAND props_windows_tests)
    set_tests_properties(${tname} PROPERTIES LABELS viewer TIMEOUT 600 RUN_SERIAL TRUE
      ENVIRONMENT "LC_ALL=${loc};QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin")
  endforeach()
endif()
