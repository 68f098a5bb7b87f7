// SPDX-License-Identifier: GPL-3.0-or-later
// The modules the control program holds, read from a KvsModules.ini file: the viewer's keys plus
// the start value and ramp rate of each module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kvssim {

struct Module
{
    std::string Name;
    bool Settable = false;
    int32_t UnitCode = -1;
    int32_t SetValue = 0; // thousandths of the unit
    double Monitor = 0;   // thousandths, moves toward the set value
    double RampRate = -1; // units per second; negative: the program's default
};

// Modules by code: every KvsModule<code> section with 0 <= code <= MaxModuleCode (at most 0xDFFF).
std::map<int, Module> parseModules(std::string_view iniText);
// False when the file cannot be read.
bool loadModules(const std::string &path, std::map<int, Module> &out);

// A value in units as thousandths, rounded, or false when it does not fit 32 bits.
bool toThousandths(double units, int32_t &out);

} // namespace kvssim
