#pragma once
// Helpers shared by the benchmark programs that drive the service as a process: a POSIX-socket
// client of the framed link, percentiles, and readings from /proc. Header-only; every program
// is one translation unit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double microsSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// ---------------------------------------------------------------------------------------------
// Client side: POSIX sockets.

// A frame of the link: 4-byte little-endian header holding the payload length minus one.
inline std::string frame(std::string_view payload)
{
    const auto header = static_cast<std::uint32_t>(static_cast<std::int32_t>(payload.size()) - 1);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((header >> (8 * i)) & 0xff);
    out.append(payload);
    return out;
}

// A port on 127.0.0.1 that nothing uses right now: TCP by default, UDP with SOCK_DGRAM.
inline int freePort(int type = SOCK_STREAM)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A blocking connection to 127.0.0.1:port with Nagle off and a 10 s receive time-out; -1 when
// nothing accepts.
inline int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

inline bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Cuts received bytes into frame payloads.
class FrameReader {
public:
    // Calls onFrame(payload) for every complete frame; false on a header no server sends.
    template <typename F>
    bool feed(const char* data, std::size_t size, F&& onFrame)
    {
        mBuffer.append(data, size);
        for (;;) {
            const std::size_t available = mBuffer.size() - mPos;
            if (available < 4)
                break;
            std::uint32_t raw = 0;
            for (int i = 0; i < 4; ++i)
                raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(mBuffer[mPos + static_cast<std::size_t>(i)])) << (8 * i);
            const auto header = static_cast<std::int32_t>(raw);
            if (header < 0)
                return false;
            const std::size_t total = static_cast<std::size_t>(header) + 5;
            if (available < total)
                break;
            onFrame(std::string_view(mBuffer.data() + mPos + 4, total - 4));
            mPos += total;
        }
        if (mPos == mBuffer.size()) {
            mBuffer.clear();
            mPos = 0;
        } else if (mPos > 65536) {
            mBuffer.erase(0, mPos);
            mPos = 0;
        }
        return true;
    }

private:
    std::string mBuffer;
    std::size_t mPos = 0;
};

// ---------------------------------------------------------------------------------------------
// Statistics.

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::max(0.0, std::ceil(p / 100.0 * static_cast<double>(values.size())) - 1));
    return values[std::min(rank, values.size() - 1)];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 50);
}

// ---------------------------------------------------------------------------------------------
// /proc.

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after "key:" in a /proc status file; 0 when missing.
inline long long statusField(const std::string& status, const std::string& key)
{
    const auto at = status.find(key + ":");
    if (at == std::string::npos)
        return 0;
    return std::atoll(status.c_str() + at + key.size() + 1);
}

// The first three fields of /proc/loadavg: other work on the machine shows in every figure.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// ---------------------------------------------------------------------------------------------
// Output.

inline std::string fmt(double value, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace bench
