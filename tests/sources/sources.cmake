# SPDX-License-Identifier: GPL-3.0-or-later
# Opening data files and filling the cache from them, against generated files in temp folders.
corvix_add_gtest(NAME sources_core_tests LOCALE_TWIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_fixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_fill_rules.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_file_fill.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_file_loader.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_file_prefetch.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_neighbour_files.cpp
  LIBS corvix_sources_core corvix_math_traces corvix_datafile
  LABELS viewer
  ENV "CORVIX_MKDATA=$<TARGET_FILE:corvix-mkdata>")
add_dependencies(sources_core_tests corvix-mkdata)
find_package(HDF5 REQUIRED COMPONENTS C)
target_include_directories(sources_core_tests SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})
target_link_libraries(sources_core_tests PRIVATE ${HDF5_C_LIBRARIES})

if(TARGET corvix_sources)
  corvix_add_gtest(NAME sources_window_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/source_fixtures.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_file_source_window.cpp
    LIBS corvix_sources corvix_datafile
    LABELS viewer)
endif()
