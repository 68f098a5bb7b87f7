// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace corvix::datafile {

// Turns one TOF spectrum into the values of a peak table.
class PeakValueMaker
{
  public:
    virtual ~PeakValueMaker() = default;
    // spectrum: the samples of one spectrum; peaks: one value per peak of the table.
    virtual void integrate(const float *spectrum, float *peaks) = 0;
};

} // namespace corvix::datafile
