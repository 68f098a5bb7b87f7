# SPDX-License-Identifier: GPL-3.0-or-later
# Opening data files and filling the cache from them, against generated files in temp folders.
corvix_add_gtest(NAME sources_core_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_fixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_fill_rules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_file_fill.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_file_loader.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_neighbour_files.cpp
  LIBS corvix_sources_core corvix_datafile
  LABELS viewer
  ENV "CORVIX_MKDATA=$<TARGET_FILE:corvix-mkdata>")
add_dependencies(sources_core_tests corvix-mkdata)

if(TARGET corvix_sources)
  corvix_add_gtest(NAME sources_window_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_fixtures.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_file_source_window.cpp
    LIBS corvix_sources corvix_datafile
    LABELS viewer)
endif()
