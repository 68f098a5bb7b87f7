# SPDX-License-Identifier: GPL-3.0-or-later
# "Save to HDF5" of the peak table editor against the bare library rewrite; driven by
# bench/peaktable.sh on a generated 2 GB file.
if(TARGET corvix_peaktable_editor)
  add_executable(peaktable_save ${CMAKE_CURRENT_LIST_DIR}/peaktable_save.cpp)
  target_link_libraries(peaktable_save PRIVATE corvix_peaktable_editor corvix_datafile)
  corvix_warnings(peaktable_save)
endif()
