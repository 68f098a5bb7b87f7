# SPDX-License-Identifier: GPL-3.0-or-later
if(TARGET corvix-viewer)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  corvix_add_gtest(NAME viewer_process_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_viewer_process.cpp
    LIBS corvix_core Qt6::Core
    LABELS viewer
    TIMEOUT 180)
  target_compile_definitions(viewer_process_tests PRIVATE CORVIX_VIEWER_PATH="$<TARGET_FILE:corvix-viewer>")
  add_dependencies(viewer_process_tests corvix-viewer)
  if(TARGET corvix-mkdata)
    target_compile_definitions(viewer_process_tests PRIVATE CORVIX_MKDATA_PATH="$<TARGET_FILE:corvix-mkdata>")
    add_dependencies(viewer_process_tests corvix-mkdata)
  endif()
endif()

if(TARGET corvix_mainwindow)
  corvix_add_gtest(NAME termination_signals_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_termination_signals.cpp
    LIBS corvix_mainwindow
    LABELS viewer)
endif()

# The window against a running recorder simulator.
if(TARGET corvix_mainwindow AND TARGET corvixrec-sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  set(CORVIX_SIM_HARNESS ${PROJECT_SOURCE_DIR}/tests/recorder/sim/sim_harness.cpp)
  corvix_add_gtest(NAME recorder_tracking_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_tracking.cpp ${CORVIX_SIM_HARNESS}
    LIBS corvix_mainwindow corvix_acquisition Qt6::Test
    LABELS viewer
    TIMEOUT 180)
  target_include_directories(recorder_tracking_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/recorder/sim)
  target_compile_definitions(recorder_tracking_tests PRIVATE CORVIXREC_SIM_PATH="$<TARGET_FILE:corvixrec-sim>")
  add_dependencies(recorder_tracking_tests corvixrec-sim)
endif()

if(TARGET corvix_app_cli)
  corvix_add_gtest(NAME command_line_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_command_line.cpp
    LIBS corvix_app_cli
    LABELS viewer)
endif()

# The launcher entry and the AppStream metainfo as the desktop tools check them.
set(CORVIX_DESKTOP_SOURCES ${PROJECT_SOURCE_DIR}/viewer/app/desktop)
find_program(CORVIX_APPSTREAMCLI appstreamcli)
find_program(CORVIX_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(CORVIX_APPSTREAMCLI)
  add_test(NAME appstream_metainfo_valid
    COMMAND ${CORVIX_APPSTREAMCLI} validate --no-net ${CORVIX_DESKTOP_SOURCES}/org.corvix.viewer.metainfo.xml)
  set_tests_properties(appstream_metainfo_valid PROPERTIES LABELS viewer)
else()
  message(STATUS "appstreamcli not found (package appstream): metainfo test left out")
endif()
if(CORVIX_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_valid
    COMMAND ${CORVIX_DESKTOP_FILE_VALIDATE} ${CORVIX_DESKTOP_SOURCES}/corvix-viewer.desktop)
  # desktop-file-validate ends with 0 on hints; warnings are faults here as well.
  set_tests_properties(desktop_entry_valid PROPERTIES LABELS viewer FAIL_REGULAR_EXPRESSION "error|warning")
else()
  message(STATUS "desktop-file-validate not found (package desktop-file-utils): desktop entry test left out")
endif()

if(TARGET corvix-viewer)
  include(GNUInstallDirs)
  add_test(NAME install_desktop_integration
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/install-check ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}
            ${CMAKE_INSTALL_LIBDIR})
  set_tests_properties(install_desktop_integration PROPERTIES LABELS viewer)
endif()
