# SPDX-License-Identifier: GPL-3.0-or-later
# Exports: the writers and the runner against generated data files, under C and de_DE locales.
corvix_add_gtest(NAME exports_core_tests LOCALE_TWIN
  SOURCES ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_export_runner.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_nist_text.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_mdf_export.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_mobility_export.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_andi_export.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_corvix_export.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_mzml_export.cpp
  LIBS corvix_exports_core corvix_datafile corvix_toollib
  LABELS viewer)
target_include_directories(exports_core_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/sources
  ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(exports_core_tests PRIVATE
  CORVIX_ANDI_READBACK="${CMAKE_CURRENT_LIST_DIR}/andi_readback.py"
  CORVIX_MZML_READBACK="${CMAKE_CURRENT_LIST_DIR}/mzml_readback.py"
  CORVIX_TEXT_READBACK="${CMAKE_CURRENT_LIST_DIR}/text_readback.py"
  CORVIX_EXPORT_PATH="$<TARGET_FILE:corvix-export>"
  CORVIX_MKDATA_PATH="$<TARGET_FILE:corvix-mkdata>")
add_dependencies(exports_core_tests corvix-export corvix-mkdata)

# The dialogs in a main window on the offscreen platform.
if(TARGET corvix_exports)
  add_executable(exports_window_tests
    ${PROJECT_SOURCE_DIR}/tests/sources/source_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_export_dialogs.cpp
    ${PROJECT_SOURCE_DIR}/tests/displays/qt_gtest_main.cpp)
  target_link_libraries(exports_window_tests PRIVATE corvix_exports corvix_datafile corvix_toollib GTest::gtest)
  # Linked as corvix-viewer is: HDF5 built in, and the ANDI/MS module loads netCDF with the shared
  # HDF5 into the same process; the two must keep apart.
  set_target_properties(exports_window_tests PROPERTIES CORVIX_STATIC_DATAFILE ON)
  target_include_directories(exports_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${PROJECT_SOURCE_DIR}/tests/sources ${PROJECT_SOURCE_DIR}/tests/common)
  corvix_warnings(exports_window_tests)
  foreach(loc C.UTF-8 de_DE.UTF-8)
    set(tname exports_window_tests)
    if(loc STREQUAL "de_DE.UTF-8")
      set(tname exports_window_tests_de)
    endif()
    add_test(NAME ${tname} COMMAND exports_window_tests)
    set_tests_properties(${tname} PROPERTIES LABELS viewer TIMEOUT 600
      ENVIRONMENT "LC_ALL=${loc};QT_QPA_PLATFORM=offscreen")
  endforeach()
endif()
