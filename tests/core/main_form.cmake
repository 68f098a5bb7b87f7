# SPDX-License-Identifier: GPL-3.0-or-later
corvix_add_gtest(NAME mainform_logic_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_selection_logic.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_main_form_rules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_timer_tick.cpp
  LIBS corvix_mainform_logic
  LABELS core)

if(TARGET corvix_mainwindow)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # A desktop-sized screen: the window keeps stored geometry only where the screen has room.
  corvix_add_gtest(NAME main_form_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_form.cpp
    LIBS corvix_mainwindow Qt6::Test
    LABELS viewer
    ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/offscreen-1920x1080.json")
endif()

if(TARGET corvix_mainwindow)
  corvix_add_gtest(NAME message_box_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_message_box.cpp
    LIBS corvix_mainwindow
    LABELS viewer)
endif()
