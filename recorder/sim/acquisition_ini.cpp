// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition_ini.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace corvix::sim {

// Finds the folder from the /proc/self/exe link, so it depends on the Linux proc filesystem being
// mounted.
std::string executableFolder()
{
    char buf[4096];
    // readlink does not add a terminating zero, so only the n bytes it reports are used, and one
    // byte of the buffer is kept spare.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // For example, "/opt/rec/sim" gives "/opt/rec", "/sim" gives "/" because the slash is at index
    // 0, and a path with no slash gives ".".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

namespace {

// Formats with std::to_chars, which ignores the locale and so always writes "." as the decimal
// point, keeping at most 6 significant digits: 0.5 gives "0.5". If formatting fails, it writes
// "0".
std::string number(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return ec == std::errc() ? std::string(buf, end) : "0";
}

} // namespace

bool writeAcquisitionIni(const std::string &folder, const SimConfig &cfg)
{
    return writeAcquisitionIniFile(folder + "/currentAcquisition.ini", cfg);
}

bool writeAcquisitionIniFile(const std::string &path, const SimConfig &cfg)
{
    // The process id in the temporary name keeps two processes that write the same path from
    // sharing one temporary file.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        // Every line, including the empty separator lines, ends in CR LF.
        auto line = [&](const std::string &text) { out << text << "\r\n"; };
        auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
        line("[TOFParameter]");
        line("TimingMode=" + std::to_string(cfg.timingMode));
        line("NegativeIonMode=0");
        line("StartDelay=0");
        line("BlockPulseWidth=0");
        line("HV1Width=0");
        line("HV2Width=0");
        line("AutoSaveCombined=" + flag(cfg.writeDataFile));
        line("AutoSaveCh1=0");
        line("AutoSaveCh2=0");
        line("AutoSavePeaks=" + flag(cfg.writeDataFile));
        line("Ch1Record=1");
        line("Ch2Record=" + flag(cfg.secondTof));
        line("Ch1FullScale=" + number(0.5));
        line("Ch2FullScale=" + number(0.5));
        line("Ch1Offset=0");
        line("Ch2Offset=0");
        line("Ch1PreampGain=1");
        line("Ch2PreampGain=1");
        line("Ch1ThresholdEnable=0");
        line("Ch2ThresholdEnable=0");
        line("Ch1ThresholdBin=0");
        line("Ch2ThresholdBin=0");
        line("Ch1BaselineBin=0");
        line("Ch2BaselineBin=0");
        line("SingleIonSignal=" + number(cfg.singleIonSignal));
        line("");
        line("[VariableNbrMemories]");
        line("VariableNbrMemories=0");
        line("");
        line("[HDF5]");
        line("Compressed=0");
        // A failed flush is reported before the rename, so a partly written file never replaces
        // the old one. The stream closes at the end of this block, before the rename.
        if (!out.flush())
            return false;
    }
    // rename swaps the finished file in under its final name in one step. On failure, the
    // temporary file is removed so none is left behind.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace corvix::sim
