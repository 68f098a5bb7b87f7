# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings for our own targets; third-party headers come in as SYSTEM includes.
# Warnings fail the build everywhere, so what passes here passes in CI.
option(CORVIX_WERROR "Treat compiler warnings as errors" ON)
function(corvix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2 -Wno-unused-parameter)
  # clang has no -Wshadow=local; its -Wshadow also flags members and globals.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(CORVIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
