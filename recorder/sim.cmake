# SPDX-License-Identifier: GPL-3.0-or-later
# corvixrec-sim: the recorder simulator. It speaks the acquisition protocol, writes data files
# through the data-file library's writer and draws its spectra from the data generator's spectrum model; it never links
# viewer code.
if(NOT TARGET corvix_datafile OR NOT TARGET corvix_spectrum_model)
  return()
endif()
find_package(Threads REQUIRED)
file(GLOB CORVIX_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sim/*.cpp)
add_executable(corvixrec-sim ${CORVIX_SIM_SOURCES})
target_include_directories(corvixrec-sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sim)
target_link_libraries(corvixrec-sim PRIVATE corvix_acqproto corvix_toollib corvix_datafile corvix_spectrum_model Threads::Threads)
corvix_warnings(corvixrec-sim)
