// SPDX-License-Identifier: GPL-3.0-or-later
// The module corvix_andi_netcdf: netCDF's calls for the ANDI/MS writer.
#include "netcdf_calls.h"

extern "C" __attribute__((visibility("default"))) const corvix::andi::NetcdfCalls *corvixAndiNetcdfCalls()
{
    static const corvix::andi::NetcdfCalls calls{&::nccreate,    &::ncdimdef, &::ncvardef, &::ncendef,
                                                 &::ncredef,     &::ncclose,  &::ncattput, &::ncvarput,
                                                 &::nc_strerror, &::ncerr,    &::ncopts};
    return &calls;
}
