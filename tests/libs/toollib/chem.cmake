# SPDX-License-Identifier: GPL-3.0-or-later
# Chemistry half of the tool library: formulas, isotope patterns, decomposition, ion mobility,
# library-search hand-off, return-code texts.
corvix_add_gtest(NAME toollib_chem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chem_formula_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chem_isotope_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chem_decompose_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chem_encims_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chem_nist_test.cpp
  LIBS corvix_toollib
  LABELS lib
  LOCALE_TWIN)
