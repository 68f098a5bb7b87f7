# SPDX-License-Identifier: GPL-3.0-or-later
# Helper of bench/toollib_fit.sh: runs the library's single-peak fit over data sets written by the
# script, so that the script can hold the results and times against scipy's curve_fit.
add_executable(toollib_fit_peer_run ${CMAKE_CURRENT_LIST_DIR}/toollib_fit_peer_run.cpp)
target_link_libraries(toollib_fit_peer_run PRIVATE corvix_toollib)
corvix_warnings(toollib_fit_peer_run)
