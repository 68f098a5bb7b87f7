// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder reached through the acquisition library.
#pragma once

#include "recorder_link.h"

namespace corvix {

// main.cpp gives this to TMainForm as the window's RecorderLink. Each override forwards to a
// single acquisition library call and turns its integer answers into bool.
class AcquisitionRecorderLink : public RecorderLink
{
  public:
    bool corvixRunning() override;
    bool daqActive() override;
    void registerUserDataWrite(const std::string &name, int nbrElements, const char *descriptions,
                               int compressionLevel) override;
    void registerUserDataBuf(const std::string &name, int nbrElements, const char *descriptions,
                             int compressionLevel) override;
    void unregisterUserData(const std::string &name) override;
    void closeRecorder() override;
    void cleanup() override;
};

} // namespace corvix
