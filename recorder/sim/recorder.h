// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated recorder: owns the session's shared memory and control socket, the registered
// user data and the acquisition engine, and answers the control requests.
#pragma once

#include "acquisition_engine.h"
#include "control_server.h"
#include "event_log.h"
#include "shm_publisher.h"
#include "sim_config.h"
#include "user_data_registry.h"

#include <atomic>
#include <memory>
#include <string>

namespace corvix::sim {

class Recorder
{
  public:
    explicit Recorder(const SimConfig &cfg);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    bool open(std::string &error);
    int startAcquisition() { return m_engine->start(); }
    bool closeRequested() const { return m_closeRequested.load(); }
    void shutdown();
    EventLog &log() { return m_log; }

  private:
    acq::Message handle(const acq::Message &request);

    SimConfig m_cfg;
    EventLog m_log;
    ShmPublisher m_shm;
    UserDataRegistry m_userData;
    std::unique_ptr<AcquisitionEngine> m_engine;
    ControlServer m_server;
    std::atomic<bool> m_closeRequested{false};
};

} // namespace corvix::sim
