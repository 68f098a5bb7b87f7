// SPDX-License-Identifier: GPL-3.0-or-later
// A hostile recorder's control-socket replies: a listener in this process answers each request
// of the library with a reply taken from the input - header fields (magic, version, operation,
// status, stated length) and payload - and then hangs up. Every public call that reads a reply
// payload is made once per input.
#include "acq_protocol.h"
#include "acquisition.h"
#include "session_paths.h"
#include "wire.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fuzzer/FuzzedDataProvider.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvix::acq;

namespace {

// One scripted answer to a single request. The header goes out as its raw in-memory bytes,
// followed by the payload. echoOp lets most replies carry the operation the library asked for, so
// they get past any op check and reach the payload parsing.
struct Reply
{
    bool echoOp = true; // answer with the operation of the request
    MessageHeader header{};
    std::vector<uint8_t> payload;
};

// g_mutex guards g_replies. The fuzz thread fills the queue and the serve thread drains it from
// the front.
std::mutex g_mutex;
std::deque<Reply> g_replies;
std::string g_socket;

// Runs forever on the detached thread and answers one request per connection. If the queue is
// empty, or no whole request arrives within two seconds, it closes the connection without
// answering, so the library sees a hang-up.
void serve(int listener)
{
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        // A failed accept is simply retried.
        if (fd < 0)
            continue;
        Message request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        Reply reply;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (!g_replies.empty()) {
                reply = std::move(g_replies.front());
                g_replies.pop_front();
                have = true;
            }
        }
        // The request must be read first, because echoing the operation needs request.op.
        if (have && readMessage(fd, request, deadline)) {
            if (reply.echoOp)
                reply.header.op = static_cast<uint16_t>(request.op);
            // Header bytes and payload go into one buffer, so a single sendAll sends both.
            std::vector<uint8_t> bytes(sizeof reply.header);
            std::memcpy(bytes.data(), &reply.header, sizeof reply.header);
            bytes.insert(bytes.end(), reply.payload.begin(), reply.payload.end());
            sendAll(fd, bytes.data(), bytes.size(), deadline);
        }
        // Every connection is closed after at most one reply, so a call that reads more than was
        // sent meets end of stream.
        close(fd);
    }
}

// The payload is drawn first, up to 2048 bytes. The header starts sound, with a length equal to
// the payload size. Selectors 11 to 15 each corrupt exactly one field; 0 to 10 leave it sound. For
// example, selector 15 with a 10-byte payload may state a length of four billion.
Reply makeReply(FuzzedDataProvider &in)
{
    Reply r;
    r.payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 2048));
    MessageHeader &h = r.header;
    h.magic = kMessageMagic;
    h.version = kProtocolVersion;
    h.status = VM_SUCCESS;
    h.length = static_cast<uint32_t>(r.payload.size());
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 11:
        h.magic = in.ConsumeIntegral<uint32_t>();
        break;
    case 12:
        h.version = in.ConsumeIntegral<uint16_t>();
        break;
    case 13:
        r.echoOp = false;
        h.op = in.ConsumeIntegral<uint16_t>();
        break;
    case 14:
        h.status = in.ConsumeIntegral<int32_t>();
        break;
    case 15:
        h.length = in.ConsumeIntegral<uint32_t>(); // more or less than follows
        break;
    default:
        break;
    }
    return r;
}

} // namespace

// A session name per process keeps parallel fuzzer processes off each other's socket. Any stale
// socket file is unlinked before the bind.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("CORVIX_SESSION", ("fuzz-ctl-" + std::to_string(getpid())).c_str(), 1);
    const auto path = socketPath(*sessionName(), true);
    if (!path)
        std::abort();
    g_socket = *path;
    unlink(g_socket.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path; the zeroed addr keeps the path NUL-terminated.
    g_socket.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0)
        std::abort();
    std::thread(serve, listener).detach();
    std::atexit([] { unlink(g_socket.c_str()); });
    VmSetTimeout(500);
    return 0;
}

// The queue is cleared first, so replies left unused by the previous input never answer this one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // One reply is queued for each of the nine calls below. Replies are matched to connections in
    // order, not to particular calls.
    constexpr int kCalls = 9;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_replies.clear();
        for (int i = 0; i < kCalls; ++i)
            g_replies.push_back(makeReply(in));
    }
    int count = 0;
    // Null buffers ask for the count alone.
    VmGetRegUserDataSources(&count, nullptr, nullptr, nullptr);
    // count is reset to 8, the capacity of the buffers below, because the previous call may have
    // written a different value into it.
    count = 8;
    std::vector<char> names(8 * kTextSlot), descriptions(8 * kTextSlot);
    int elements[8], types[8];
    VmGetRegUserDataSources(&count, names.data(), elements, types);
    count = 8;
    VmGetRegUserDataDesc("/fuzz/source", &count, descriptions.data());
    double values[16];
    // The element count runs from 1 to 16, taken from the low bits of size, so it always fits
    // values[16].
    VmReadRegUserData("/fuzz/source", 1 + (static_cast<int>(size) & 15), values);
    VmGetDaqParameterInt("NbrSamples");
    VmStartAcquisition();
    const double params[2] = {500, 0};
    VmSetMassCalibEx(0, 2, params, 0, nullptr, nullptr, nullptr, nullptr);
    VmAddLogEntry("fuzz", 0);
    VmRegisterUserDataBuf("/fuzz/source", 2, nullptr, 0);
    return 0;
}
