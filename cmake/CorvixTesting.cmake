# SPDX-License-Identifier: GPL-3.0-or-later
# corvix_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [LOCALE_TWIN] [ENV ...])
# Builds a GoogleTest executable with our own main (which adopts the environment's locale the way
# QApplication does) and registers it with CTest. LOCALE_TWIN registers the same binary a second
# time under a comma-decimal locale. Library tests carry the label "lib"; the sanitizer build
# runs exactly those.
function(corvix_add_gtest)
  cmake_parse_arguments(T "LOCALE_TWIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/gtest_main.cpp)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  corvix_warnings(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen;${T_ENV}")
  if(T_LOCALE_TWIN)
    add_test(NAME ${T_NAME}_de COMMAND ${T_NAME})
    set_tests_properties(${T_NAME}_de PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "LC_ALL=de_DE.UTF-8;QT_QPA_PLATFORM=offscreen;${T_ENV}")
  endif()
endfunction()
