# SPDX-License-Identifier: GPL-3.0-or-later
# Mass decomposition against a brute-force enumeration, and the isotope pattern of a large molecule.
add_executable(bench_toollib_chem ${CMAKE_CURRENT_LIST_DIR}/toollib_chem.cpp)
target_link_libraries(bench_toollib_chem PRIVATE corvix_toollib)
corvix_warnings(bench_toollib_chem)
