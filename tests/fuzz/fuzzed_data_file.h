// SPDX-License-Identifier: GPL-3.0-or-later
// Data files built from fuzz bytes: valid HDF5 whose attributes, dataset shapes, types and values
// follow the input, so the readers' own checks are exercised rather than HDF5's parser. Input
// that runs out gives the sound file (the provider then answers the low end of every range and
// false), so short inputs and zeros make small complete files.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace corvix::fuzz {

// Writes the file at path (replacing it); a file HDF5 refuses to create is simply not written.
void writeFuzzedDataFile(FuzzedDataProvider &in, const std::string &path);

} // namespace corvix::fuzz
