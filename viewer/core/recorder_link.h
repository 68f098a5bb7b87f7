// SPDX-License-Identifier: GPL-3.0-or-later
// The calls the main window makes to the recorder through the acquisition library. An interface,
// so the timer logic can be exercised against a scripted recorder.
#pragma once

#include <string>

namespace corvix {

class RecorderLink
{
  public:
    virtual ~RecorderLink() = default;
    virtual bool corvixRunning() = 0;
    virtual bool daqActive() = 0;
    // descriptions: nbrElements slots of 256 bytes each.
    virtual void registerUserDataWrite(const std::string &name, int nbrElements, const char *descriptions,
                                       int compressionLevel) = 0;
    virtual void registerUserDataBuf(const std::string &name, int nbrElements, const char *descriptions,
                                     int compressionLevel) = 0;
    virtual void unregisterUserData(const std::string &name) = 0;
    virtual void closeRecorder() = 0;
    // Drops every mapping the library holds.
    virtual void cleanup() = 0;
};

} // namespace corvix
