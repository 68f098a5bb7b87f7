// SPDX-License-Identifier: GPL-3.0-or-later
// The netCDF calls of the ANDI/MS writer. They live in a module of their own (corvix_andi_netcdf)
// that is loaded when the first ANDI/MS file is written, so the programs do not load netCDF and
// what it pulls in (a second libcurl with GnuTLS, libxml2, the HDF5 high-level library) when they
// start.
#pragma once

#include <netcdf.h>

namespace corvix::andi {

// netCDF's version-2 interface, as far as the writer uses it.
struct NetcdfCalls
{
    decltype(&::nccreate) Create;
    decltype(&::ncdimdef) DefineDimension;
    decltype(&::ncvardef) DefineVariable;
    decltype(&::ncendef) EndDefinitions;
    decltype(&::ncredef) Redefine;
    decltype(&::ncclose) Close;
    decltype(&::ncattput) PutAttribute;
    decltype(&::ncvarput) PutValues;
    decltype(&::nc_strerror) ErrorText;
    int *LastError; // ncerr
    int *Options;   // ncopts
};

// The calls from the module, loaded on the first use and kept; throws AndiError naming the module
// and the reason when it cannot be loaded.
const NetcdfCalls &netcdfCalls();

} // namespace corvix::andi

// The module's entry point.
extern "C" const corvix::andi::NetcdfCalls *corvixAndiNetcdfCalls();
