# SPDX-License-Identifier: GPL-3.0-or-later
# The exports against bare peers: exports_ops is driven by bench/exports.sh.
if(TARGET corvix_exports_core)
  find_package(netCDF REQUIRED)
  add_executable(exports_ops ${CMAKE_CURRENT_LIST_DIR}/exports_ops.cpp)
  target_link_libraries(exports_ops PRIVATE corvix_exports_core corvix_datafile corvix_toollib netCDF::netcdf)
  corvix_warnings(exports_ops)
endif()
