# SPDX-License-Identifier: GPL-3.0-or-later
# The power-supply remote control: its rules, then the window against a real kvs-control-sim on a
# private session bus.
if(TARGET corvix_kvs_rules)
  corvix_add_gtest(NAME kvs_rules_tests LOCALE_TWIN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_kvs_rules.cpp
    LIBS corvix_kvs_rules
    LABELS viewer)
endif()

# The window, alone and in the main window, against kvs-control-sim. dbus-run-session gives the
# test a session bus of its own, so it never meets a desktop's control program or another run.
find_program(CORVIX_DBUS_RUN_SESSION dbus-run-session)
if(TARGET corvix_kvs AND TARGET corvix_instrument_mainform AND TARGET kvs-control-sim AND CORVIX_DBUS_RUN_SESSION)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(kvs_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/test_kvs_window.cpp
    ${PROJECT_SOURCE_DIR}/tests/displays/qt_gtest_main.cpp)
  target_link_libraries(kvs_window_tests PRIVATE corvix_instrument_mainform corvix_kvs Qt6::Test GTest::gtest)
  target_include_directories(kvs_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(kvs_window_tests PRIVATE KVS_CONTROL_SIM_PATH="$<TARGET_FILE:kvs-control-sim>")
  add_dependencies(kvs_window_tests kvs-control-sim)
  corvix_warnings(kvs_window_tests)
  foreach(loc C.UTF-8 de_DE.UTF-8)
    set(tname kvs_window_tests)
    if(loc STREQUAL "de_DE.UTF-8")
      set(tname kvs_window_tests_de)
    endif()
    add_test(NAME ${tname} COMMAND ${CORVIX_DBUS_RUN_SESSION} -- $<TARGET_FILE:kvs_window_tests>)
    set_tests_properties(${tname} PROPERTIES LABELS viewer TIMEOUT 300
      ENVIRONMENT "LC_ALL=${loc};QT_QPA_PLATFORM=offscreen")
  endforeach()
endif()
