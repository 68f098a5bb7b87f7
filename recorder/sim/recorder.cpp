// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder.h"

#include "acquisition_ini.h"
#include "session_paths.h"

namespace corvix::sim {

using namespace corvix::acq;

namespace {

// Indexed by the Show request's argument, which handle checks to be 0..5 before the lookup.
const char *const kWindowNames[] = {"DAQ configuration",
                                    "basic timing configuration",
                                    "adv. timing configuration",
                                    "files/paths configuration",
                                    "mass calibration/integration configuration",
                                    "HDF5 settings"};

} // namespace

Recorder::Recorder(const SimConfig &cfg) : m_cfg(cfg)
{
    // The engine is created here, after every member it is given (config, shared memory, user data
    // registry, log) has been constructed.
    m_engine = std::make_unique<AcquisitionEngine>(m_cfg, m_shm, m_userData, m_log);
}

Recorder::~Recorder()
{
    // main also calls shutdown, so on a normal exit it runs a second time here.
    shutdown();
}

bool Recorder::open(std::string &error)
{
    // The log file is opened first, so the messages that open writes later also reach the file.
    if (!m_cfg.logFile.empty() && !m_log.open(m_cfg.logFile)) {
        error = "cannot open log file " + m_cfg.logFile;
        return false;
    }
    auto session = sessionName();
    if (!session) {
        error = "CORVIX_SESSION must be 1 to 64 letters, digits, '.', '-' or '_'";
        return false;
    }
    // The shared memory is opened before the socket exists. The session lock taken inside it makes
    // a second recorder of the same session fail here.
    if (!m_shm.open(*session, error))
        return false;
    // A failed ini write is only logged. The recorder still starts without that file.
    const std::string iniFolder = m_cfg.iniFolder.empty() ? executableFolder() : m_cfg.iniFolder;
    if (!writeAcquisitionIni(iniFolder, m_cfg))
        m_log.write("cannot write " + iniFolder + "/currentAcquisition.ini");
    // Viewers find the file through the session, wherever this executable lives.
    const auto sessionIni = acq::acquisitionIniPath(*session, true);
    if (!sessionIni || !writeAcquisitionIniFile(*sessionIni, m_cfg))
        m_log.write("cannot write the session's currentAcquisition.ini");
    // The handler captures this, so the server must stop before the Recorder goes away; shutdown
    // stops it first.
    if (!m_server.start(
            *session, [this](const Message &m) { return handle(m); }, error))
        return false;
    // The segment is announced only after the socket answers, so a client that sees it ready can
    // send requests at once.
    m_shm.announce();
    m_log.write("ready in session " + *session);
    return true;
}

void Recorder::shutdown()
{
    // The server stops first, so no request reaches the engine while it is being stopped.
    m_server.stop();
    if (m_engine) {
        m_engine->stop();
        // The engine's state is polled every 5 ms until it reports that it is no longer running,
        // and only then is its thread joined.
        while (m_engine->running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_engine->join();
    }
}

Message Recorder::handle(const Message &request)
{
    Message reply;
    WireReader in(request.payload);
    WireWriter out;
    // Any payload that fails to parse or check breaks out with this status and an empty reply
    // payload.
    int status = VM_INVALID_PARAM;
    std::string name;
    switch (request.op) {
    case Op::Start:
        status = m_engine->start();
        break;
    case Op::Stop:
        status = m_engine->stop();
        break;
    case Op::Continue:
        status = m_engine->continueAcquisition();
        break;
    case Op::Show: {
        int32_t which = -1;
        if (in.getI32(which) && which >= 0 && which < 6) {
            m_log.write(std::string("show ") + kWindowNames[which] + " requested");
            status = VM_SUCCESS;
        }
        break;
    }
    case Op::OnDemandCalib: {
        int32_t action = -1;
        // 0 arms the on-demand calibration and 1 executes it; any other value is rejected.
        if (in.getI32(action) && (action == 0 || action == 1)) {
            status = m_engine->onDemandCalibration(action);
            m_log.write(std::string("on-demand mass calibration ") + (action == 0 ? "arm" : "execute") +
                        (status == VM_SUCCESS ? "" : " refused"));
        }
        break;
    }
    case Op::SetMassCalib: {
        int32_t mode = 0, nLabels = 0;
        std::vector<double> params, masses, timebins, weights;
        // Payload order: mode, up to 16 parameters, masses, time bins and weights (each up to
        // kMaxCalibPoints), then a label count. The three arrays must have equal lengths, and the
        // label count must be 0 or that length. For example, 3 masses with nLabels 3 are followed
        // by three strings.
        if (!in.getI32(mode) || !in.getDoubles(params, 16) || !in.getDoubles(masses, kMaxCalibPoints) ||
            !in.getDoubles(timebins, kMaxCalibPoints) || !in.getDoubles(weights, kMaxCalibPoints) ||
            !in.getI32(nLabels) || timebins.size() != masses.size() || weights.size() != masses.size() ||
            (nLabels != 0 && static_cast<std::size_t>(nLabels) != masses.size()))
            break;
        std::vector<CalibrationPoint> points(masses.size());
        bool ok = true;
        for (std::size_t i = 0; i < masses.size(); ++i) {
            points[i] = {masses[i], timebins[i], weights[i], {}};
            // Labels follow the label count in point order. Once one fails to read, the rest are
            // skipped and the request is refused.
            if (nLabels)
                ok = ok && in.getString(points[i].label, kTextSlot - 1);
        }
        if (ok)
            status = m_engine->setMassCalibration(mode, params, points);
        break;
    }
    case Op::Close:
        m_log.write("close requested");
        // main's loop checks this flag every 50 ms and then shuts the recorder down.
        m_closeRequested.store(true);
        status = VM_SUCCESS;
        break;
    case Op::AddLog: {
        int64_t stamp = 0;
        if (in.getString(name, kTextSlot - 1) && in.getI64(stamp))
            status = m_engine->addLogEntry(name, stamp);
        break;
    }
    case Op::Register: {
        UserDataSource s;
        int32_t n = 0, nDesc = 0;
        // Payload order: name (not empty), element count 1..kMaxElements, type, compression level,
        // then a description count that must be 0 or equal to the element count, followed by that
        // many strings.
        if (!in.getString(s.name, kTextSlot - 1) || s.name.empty() || !in.getI32(n) || n < 1 ||
            n > kMaxElements || !in.getI32(s.type) || !in.getI32(s.compressionLevel) || !in.getI32(nDesc) ||
            (nDesc != 0 && nDesc != n))
            break;
        bool ok = true;
        for (int i = 0; i < nDesc && ok; ++i) {
            std::string d;
            ok = in.getString(d, kTextSlot - 1);
            s.descriptions.push_back(d);
        }
        if (!ok || (s.type != VM_REGDATA_PER_BUF && s.type != VM_REGDATA_PER_WRITE))
            break;
        // A new source starts with the registered number of values, all zero.
        s.values.assign(static_cast<std::size_t>(n), 0.0);
        status = m_userData.add(s, kMaxSources);
        if (status == VM_SUCCESS)
            m_log.write("registered data source " + s.name);
        break;
    }
    case Op::Unregister:
        if (in.getString(name, kTextSlot - 1))
            status = m_userData.remove(name);
        break;
    case Op::Update: {
        std::vector<double> values;
        if (in.getString(name, kTextSlot - 1) && in.getDoubles(values, kMaxElements))
            status = m_userData.update(name, values);
        break;
    }
    case Op::Read:
        if (in.getString(name, kTextSlot - 1)) {
            auto s = m_userData.find(name);
            if (s) {
                // The reply is the source's current values as one double array.
                out.putDoubles(s->values.data(), static_cast<uint32_t>(s->values.size()));
                status = VM_SUCCESS;
            }
        }
        break;
    case Op::ListSources: {
        const auto all = m_userData.all();
        // Reply layout: source count, then each source's name, element count and type.
        out.putI32(static_cast<int32_t>(all.size()));
        for (const auto &s : all) {
            out.putString(s.name);
            out.putI32(static_cast<int32_t>(s.values.size()));
            out.putI32(s.type);
        }
        status = VM_SUCCESS;
        break;
    }
    case Op::GetDesc:
        if (in.getString(name, kTextSlot - 1)) {
            auto s = m_userData.find(name);
            if (s) {
                out.putI32(static_cast<int32_t>(s->descriptions.size()));
                for (const auto &d : s->descriptions)
                    out.putString(d);
                status = VM_SUCCESS;
            }
        }
        break;
    case Op::GetParamInt: {
        int value = 0;
        if (in.getString(name, kTextSlot - 1) && m_engine->parameterInt(name, value)) {
            out.putI32(value);
            status = VM_SUCCESS;
        }
        break;
    }
    default:
        status = VM_INVALID_PARAM;
    }
    reply.status = status;
    // The payload stays empty unless a case wrote into out.
    reply.payload = out.bytes();
    return reply;
}

} // namespace corvix::sim
