# SPDX-License-Identifier: GPL-3.0-or-later
# corvix-mkdata: the data generator, and its spectrum model as a library for tests and benchmarks.
add_library(corvix_spectrum_model STATIC ${CMAKE_CURRENT_LIST_DIR}/mkdata/spectrum_model.cpp)
target_include_directories(corvix_spectrum_model PUBLIC ${CMAKE_CURRENT_LIST_DIR}/mkdata)
target_link_libraries(corvix_spectrum_model PUBLIC corvix_types corvix_toollib)
corvix_warnings(corvix_spectrum_model)
add_executable(corvix-mkdata ${CMAKE_CURRENT_LIST_DIR}/mkdata/main.cpp)
target_link_libraries(corvix-mkdata PRIVATE corvix_spectrum_model corvix_datafile)
corvix_warnings(corvix-mkdata)
