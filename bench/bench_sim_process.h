// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder simulator as a child process of a benchmark: started on a configuration file,
// waited for, its control header mapped read-only so the benchmark can see publications.
#pragma once

#include "acq_protocol.h"
#include "acquisition.h"
#include "session_paths.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvix::bench {

struct SimProcess
{
    pid_t pid = -1;
    const corvix::acq::ControlHeader *header = nullptr;
};

// Writes the configuration to folder/sim.ini, starts the simulator on it (its diagnostics
// silenced) and waits up to 10 s until it runs.
inline bool launchSim(const std::string &folder, const std::string &config, SimProcess &sim)
{
    const std::string path = folder + "/sim.ini";
    std::ofstream(path) << config;
    sim.pid = fork();
    if (sim.pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(CORVIXREC_SIM_PATH, CORVIXREC_SIM_PATH, "--config", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000 && VmCorvixRunning() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (VmCorvixRunning() != 1)
        return false;
    const auto name = corvix::acq::announcedControlShm(*corvix::acq::sessionName());
    const int fd = name ? shm_open(name->c_str(), O_RDONLY, 0) : -1;
    void *addr =
        fd < 0 ? MAP_FAILED : mmap(nullptr, sizeof(corvix::acq::ControlHeader), PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0)
        close(fd);
    if (addr == MAP_FAILED)
        return false;
    sim.header = static_cast<const corvix::acq::ControlHeader *>(addr);
    return true;
}

// Closes the recorder, waits for the process and releases the mapping and the library.
inline void closeSim(SimProcess &sim)
{
    VmCloseCorvixRec();
    if (sim.pid > 0)
        waitpid(sim.pid, nullptr, 0);
    if (sim.header)
        munmap(const_cast<corvix::acq::ControlHeader *>(sim.header), sizeof(corvix::acq::ControlHeader));
    VmCleanupDll();
    sim = SimProcess{};
}

} // namespace corvix::bench
