// SPDX-License-Identifier: GPL-3.0-or-later
// A recorder link for main-window tests that need no recorder: it never runs.
#pragma once

#include "recorder_link.h"

#include <string>

class NoRecorder : public corvix::RecorderLink
{
  public:
    bool corvixRunning() override { return false; }
    bool daqActive() override { return false; }
    void registerUserDataWrite(const std::string &, int, const char *, int) override {}
    void registerUserDataBuf(const std::string &, int, const char *, int) override {}
    void unregisterUserData(const std::string &) override {}
    void closeRecorder() override {}
    void cleanup() override {}
};
