# SPDX-License-Identifier: GPL-3.0-or-later
# "Calibrate whole range" over 1000 writes against refining and fitting the same points with the
# tool library alone, on the same generated file in the same run.
if(TARGET corvix_masscal_core AND TARGET corvix-mkdata)
  add_executable(bench_masscal ${CMAKE_CURRENT_LIST_DIR}/masscal.cpp)
  target_link_libraries(bench_masscal PRIVATE corvix_masscal_core corvix_toollib corvix_datafile)
  target_compile_definitions(bench_masscal PRIVATE CORVIX_MKDATA_PATH="$<TARGET_FILE:corvix-mkdata>")
  add_dependencies(bench_masscal corvix-mkdata)
  corvix_warnings(bench_masscal)
endif()
