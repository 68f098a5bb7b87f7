# SPDX-License-Identifier: GPL-3.0-or-later
# The mzML export against its peers: mzml_ops is driven by bench/mzml.sh.
if(TARGET corvix_exports_core)
  find_package(ZLIB REQUIRED)
  add_executable(mzml_ops ${CMAKE_CURRENT_LIST_DIR}/mzml_ops.cpp)
  target_link_libraries(mzml_ops PRIVATE corvix_exports_core corvix_datafile corvix_toollib ZLIB::ZLIB)
  corvix_warnings(mzml_ops)
endif()
