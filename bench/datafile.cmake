# SPDX-License-Identifier: GPL-3.0-or-later
# The data-file library against h5py + numpy: datafile_ops is driven by bench/datafile.sh.
find_package(HDF5 REQUIRED COMPONENTS C)
add_executable(datafile_ops ${CMAKE_CURRENT_LIST_DIR}/datafile_ops.cpp)
target_include_directories(datafile_ops SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})
target_compile_definitions(datafile_ops PRIVATE ${HDF5_DEFINITIONS})
# -O3 so the floor's float-to-double sum is vectorised whatever the build type.
target_compile_options(datafile_ops PRIVATE -O3)
target_link_libraries(datafile_ops PRIVATE corvix_datafile ${HDF5_C_LIBRARIES})
corvix_warnings(datafile_ops)
