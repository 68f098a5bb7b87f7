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
endif()
