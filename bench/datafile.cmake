# SPDX-License-Identifier: GPL-3.0-or-later
# The data-file library against h5py + numpy: datafile_ops is driven by bench/datafile.sh.
add_executable(datafile_ops ${CMAKE_CURRENT_LIST_DIR}/datafile_ops.cpp)
target_link_libraries(datafile_ops PRIVATE corvix_datafile)
corvix_warnings(datafile_ops)
