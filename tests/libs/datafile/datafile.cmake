# SPDX-License-Identifier: GPL-3.0-or-later
add_library(corvix_datafile_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/fixture_file.cpp)
target_link_libraries(corvix_datafile_fixture PUBLIC corvix_datafile)
corvix_warnings(corvix_datafile_fixture)

corvix_add_gtest(NAME datafile_read_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_read_test.cpp
  LIBS corvix_datafile_fixture LABELS lib LOCALE_TWIN)

find_package(HDF5 REQUIRED COMPONENTS C)
corvix_add_gtest(NAME datafile_write_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_write_test.cpp
  LIBS corvix_datafile_fixture ${HDF5_C_LIBRARIES} LABELS lib)
target_include_directories(datafile_write_test SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})

corvix_add_gtest(NAME datafile_fault_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_fault_test.cpp
  LIBS corvix_datafile_fixture ${HDF5_C_LIBRARIES} LABELS lib TIMEOUT 900)
target_include_directories(datafile_fault_test SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})

corvix_add_gtest(NAME datafile_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_hostile_test.cpp
  LIBS corvix_datafile_fixture ${HDF5_C_LIBRARIES} LABELS lib
  ENV "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/hdf5_leaks.supp")
target_include_directories(datafile_hostile_test SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})

if(TARGET corvix-mkdata)
  corvix_add_gtest(NAME datafile_mkdata_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_mkdata_test.cpp
    LIBS corvix_datafile_fixture LABELS lib
    ENV "CORVIX_MKDATA=$<TARGET_FILE:corvix-mkdata>")
endif()
