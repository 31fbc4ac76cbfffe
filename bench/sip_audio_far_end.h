/*
 * Runs two kinds of test peer for the audio benchmarks, each on its own thread. AudioFarEnd binds
 * a SIP socket and an RTP socket on loopback. Once start() has returned true, port() gives the SIP
 * port for the service to call. One thread then answers SIP requests and, while a call is up,
 * sends a 20 ms PCMU packet every 20 ms; the caller flips sendTone() and uses listen() and heard()
 * to time the tone's first arrival. PulseClient spawns pacat or parec on a pipe and keeps the same
 * listen() and heard() pair, guarded by its own mutex.
 */
#pragma once
// The far end of the SIP audio figures, in the benchmark's process: a SIP user agent on
// 127.0.0.1 that takes every REGISTER, answers every INVITE with PCMU audio and sends and
// receives that audio itself, 20 ms a packet, timing the tone it is told to send and the first
// packet of a tone it receives. And the headset's two ends, as pipes: a writer into the
// microphone and a reader of the ear, both at 8 kHz with 5 ms of latency asked for.
#include "bench_common.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace bench {

// G.711 mu-law with its bias of 0x84. For 6000: s = 6132, and the loop stops at mask 0x1000 with
// exponent 5. The mantissa is (6132 >> 8) & 0x0F = 7, so the byte is ~0x57 = 0xA8.
inline uint8_t muLawEncode(int16_t sample)
{
    constexpr int kBias = 0x84;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    // Clamping to 32635 keeps s + bias within 15 bits, so the exponent never passes 7.
    s = std::min(std::abs(s), 32635) + kBias;
    int exponent = 7;
    for (int mask = 0x4000; !(s & mask) && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Inverse of muLawEncode. For 0xA8: u = 0x57, t = (56 + 132) << 5 = 6016, and the sign bit is
// clear, so the result is 5884, close to the 6000 that was encoded.
inline int16_t muLawDecode(uint8_t byte)
{
    const int u = ~byte & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>(u & 0x80 ? 0x84 - t : t - 0x84);
}

inline double rms(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    // An empty block counts as silence. A full-scale tone of kToneAmplitude has an RMS of about
    // 6000/√2 ≈ 4243, well above kOnsetRms.
    return count ? std::sqrt(sum / double(count)) : 0;
}

// Above this RMS a 20 ms block holds the tone; silence, comfort noise and codec noise stay far
// below it.
constexpr double kOnsetRms = 1000;
// At 8000 samples a second this gives 8 samples a cycle, so each 20 ms packet holds 20 whole
// cycles.
constexpr int kToneHz = 1000;
constexpr int kToneAmplitude = 6000;


// A reply's status line and the request's headers that tie the reply to it (Via, From, Call-ID,
// CSeq, To with a tag); the Contact gets an expiry when asked, as a registrar's would.
inline std::string sipReplyHead(const std::string& request, const std::string& status, bool contactExpires)
{
    std::string reply = "SIP/2.0 " + status + "\r\n";
    std::istringstream lines(request);
    std::string line;
    std::getline(lines, line);
    // Stops at the blank line that ends the headers; "\r" is that line with CRLF endings, so no
    // body line is ever copied.
    while (std::getline(lines, line) && line != "\r" && !line.empty()) {
        if (line.back() == '\r')
            line.pop_back();
        const std::string name = line.substr(0, line.find(':'));
        // Each header is matched by its full and its compact name.
        if (name == "Via" || name == "v" || name == "From" || name == "f" || name == "Call-ID" || name == "i"
            || name == "CSeq")
            reply += line + "\r\n";
        else if (name == "To" || name == "t")
            reply += line + (line.find(";tag=") == std::string::npos ? ";tag=far1" : "") + "\r\n";
        else if ((name == "Contact" || name == "m") && contactExpires)
            reply += line + ";expires=3600\r\n";
    }
    // The reply ends after the headers with no Content-Length and no blank line; answer() adds
    // both.
    return reply;
}

// run() owns both sockets and mRemote once start() has returned. The flags that other threads read
// or set are atomics, and mMutex keeps mHeard and mHeardAt consistent with each other.
class AudioFarEnd {
public:
    ~AudioFarEnd()
    {
        // The thread is joined before the sockets close, because run() polls and sends on them.
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        for (int fd : {mSip, mRtp})
            if (fd >= 0)
                ::close(fd);
    }
    bool start()
    {
        // Both ports come from the kernel. start() must return true before port() or the SDP hold
        // a real port.
        mSip = bound(mSipPort);
        mRtp = bound(mRtpPort);
        if (mSip < 0 || mRtp < 0)
            return false;
        mThread = std::thread([this] { run(); });
        return true;
    }
    int port() const { return mSipPort; }
    bool inCall() const { return mInCall; }
    // From now on the far end sends the tone (or silence again); the time it started.
    Clock::time_point sendTone(bool on)
    {
        // run() reads the flag only when it builds the next packet, so the tone leaves up to 20 ms
        // after the returned time.
        mSending = on;
        return Clock::now();
    }
    // Forgets the last onset heard; the next packet with a tone sets it.
    void listen() { mHeard = false; }
    bool heard(Clock::time_point& at)
    {
        // Reads under the lock so that the flag and its time come from the same packet.
        std::lock_guard<std::mutex> lock(mMutex);
        at = mHeardAt;
        return mHeard;
    }

private:
    // Binding port 0 lets the kernel choose; getsockname reads the chosen port back into the
    // reference.
    static int bound(int& port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return -1;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
    }

    void run()
    {
        auto nextPacket = Clock::now();
        uint16_t sequence = 0;
        uint32_t timestamp = 0;
        size_t phase = 0;
        while (!mStop) {
            pollfd fds[2] = {{mSip, POLLIN, 0}, {mRtp, POLLIN, 0}};
            // Waits until the next packet is due, capped at 20 ms, and treats an overdue packet as
            // a wait of 0.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPacket - Clock::now()).count();
            ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 20)));
            if (fds[0].revents & POLLIN)
                sip();
            if (fds[1].revents & POLLIN)
                rtpIn();
            // Incoming SIP or RTP can wake poll early; nothing is sent until the packet is due.
            if (Clock::now() < nextPacket)
                continue;
            // Advancing from the previous deadline, not from now, keeps the 20 ms cadence from
            // drifting.
            nextPacket += std::chrono::milliseconds(20);
            // Nothing is sent before an INVITE has given a destination, or after a BYE.
            if (!mInCall || !mRemote.sin_port)
                continue;
            // The 12-byte RTP header: version 2 in byte 0, payload type 0 (PCMU) in byte 1, then
            // sequence, timestamp and SSRC, big-endian.
            uint8_t packet[12 + 160] = {0x80, 0};
            packet[2] = static_cast<uint8_t>(sequence >> 8);
            packet[3] = static_cast<uint8_t>(sequence++);
            for (int i = 0; i < 4; ++i)
                packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
            // One packet is 160 samples, so the timestamp steps by 160 each time.
            timestamp += 160;
            packet[8] = 0x12;
            packet[9] = 0x34;
            // phase runs on across packets, so the sine has no jump at packet edges.
            for (int i = 0; i < 160; ++i, ++phase) {
                const double s = mSending ? kToneAmplitude * std::sin(2 * M_PI * kToneHz * double(phase) / 8000) : 0;
                packet[12 + i] = muLawEncode(static_cast<int16_t>(s));
            }
            ::sendto(mRtp, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&mRemote), sizeof mRemote);
        }
    }

    void rtpIn()
    {
        uint8_t packet[2048];
        const ssize_t n = ::recv(mRtp, packet, sizeof packet, 0);
        // The arrival time is taken before decoding, so the decoding cost is not counted in the
        // onset.
        const Clock::time_point arrived = Clock::now();
        // Only payload type 0 is measured; the mask drops the marker bit. Packets of type 101 and
        // packets with no payload are ignored.
        if (n <= 12 || (packet[1] & 0x7F) != 0)
            return;
        int16_t samples[2048];
        // Every byte after the fixed 12-byte header is taken as one mu-law sample.
        const size_t count = static_cast<size_t>(n) - 12;
        for (size_t i = 0; i < count; ++i)
            samples[i] = muLawDecode(packet[12 + i]);
        std::lock_guard<std::mutex> lock(mMutex);
        // Only the first tone packet after listen() sets the time; later packets leave it alone.
        if (!mHeard && rms(samples, count) > kOnsetRms) {
            mHeard = true;
            mHeardAt = arrived;
        }
    }

    void sip()
    {
        char buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(mSip, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            return;
        const std::string message(buffer, static_cast<size_t>(n));
        // Replies and ACKs get no answer.
        if (message.rfind("SIP/2.0", 0) == 0 || message.rfind("ACK ", 0) == 0)
            return;
        std::string body;
        if (message.rfind("INVITE ", 0) == 0) {
            const auto c = message.find("\nc=IN IP4 ");
            const auto m = message.find("\nm=audio ");
            if (c == std::string::npos || m == std::string::npos)
                return;
            // The caller's RTP destination is the address on the SDP c= line and the port on the
            // m=audio line.
            mRemote = {};
            mRemote.sin_family = AF_INET;
            ::inet_pton(AF_INET, message.substr(c + 10, message.find_first_of("\r\n", c + 10) - c - 10).c_str(),
                        &mRemote.sin_addr);
            // atoi stops at the space after the port number.
            mRemote.sin_port = htons(static_cast<uint16_t>(std::atoi(message.c_str() + m + 9)));
            body = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(mRtpPort)
                   + " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
            // Setting this lets run() start sending from its next 20 ms deadline.
            mInCall = true;
        } else if (message.rfind("BYE ", 0) == 0) {
            mInCall = false;
        }
        // Any other request, REGISTER and BYE included, gets 200 OK with an empty body.
        const std::string reply = answer(message, body);
        ::sendto(mSip, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    // The reply copies the headers that tie it to the request.
    std::string answer(const std::string& request, const std::string& body) const
    {
        const bool invite = request.rfind("INVITE ", 0) == 0;
        // Only non-INVITE requests get the Contact expiry, so a REGISTER reply reads like a
        // registrar's.
        std::string reply = sipReplyHead(request, "200 OK", !invite);
        if (invite)
            reply += "Contact: <sip:far@127.0.0.1:" + std::to_string(mSipPort) + ">\r\nContent-Type: application/sdp\r\n";
        return reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    int mSip = -1, mRtp = -1;
    int mSipPort = 0, mRtpPort = 0;
    sockaddr_in mRemote{};
    std::atomic<bool> mStop{false};
    std::atomic<bool> mInCall{false};
    std::atomic<bool> mSending{false};
    std::mutex mMutex;
    bool mHeard = false;
    Clock::time_point mHeardAt;
    std::thread mThread;
};

// A PulseAudio client as a child with a pipe: pacat writing into a device, or parec reading one.
class PulseClient {
public:
    ~PulseClient()
    {
        // The thread stops first because it uses mFd; the child is then ended and reaped before
        // the pipe end is closed.
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mFd >= 0)
            ::close(mFd);
    }

    // Speaks into the device: silence, and the tone from speak(true) on, written as time passes.
    bool startSpeaking(const std::string& device)
    {
        if (!spawn({"pacat", "--playback", "--raw", "--rate=8000", "--channels=1", "--format=s16le", "--latency-msec=5",
                    "--device=" + device},
                   true))
            return false;
        // Writes 80 samples, which is 10 ms at 8 kHz, every 10 ms on a fixed schedule, so the
        // device gets audio at real-time pace.
        mThread = std::thread([this] {
            auto next = Clock::now();
            size_t phase = 0;
            while (!mStop) {
                int16_t block[80];
                for (int i = 0; i < 80; ++i, ++phase)
                    block[i] = mTone ? static_cast<int16_t>(kToneAmplitude * std::sin(2 * M_PI * kToneHz * double(phase) / 8000)) : 0;
                // A failed write, as when pacat has gone, ends the thread.
                if (::write(mFd, block, sizeof block) < 0)
                    return;
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    Clock::time_point speak(bool on)
    {
        mTone = on;
        return Clock::now();
    }

    // Listens to the device: the first 10 ms with the tone after each listen().
    bool startListening(const std::string& device)
    {
        if (!spawn({"parec", "--raw", "--rate=8000", "--channels=1", "--format=s16le", "--latency-msec=5", "--device=" + device},
                   false))
            return false;
        mThread = std::thread([this] {
            int16_t block[80];
            size_t have = 0;
            while (!mStop) {
                pollfd p{mFd, POLLIN, 0};
                // The 50 ms poll time-out lets the loop notice mStop while the device is silent.
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                // Reads can return part of a block; bytes are gathered until a full 160-byte block
                // is in hand.
                const ssize_t n = ::read(mFd, reinterpret_cast<char*>(block) + have, sizeof block - have);
                if (n <= 0)
                    return;
                have += static_cast<size_t>(n);
                if (have < sizeof block)
                    continue;
                have = 0;
                std::lock_guard<std::mutex> lock(mMutex);
                // The time is taken when a whole 10 ms block with the tone is complete, and only
                // the first such block after listen() counts.
                if (!mHeard && rms(block, 80) > kOnsetRms) {
                    mHeard = true;
                    mHeardAt = Clock::now();
                }
            }
        });
        return true;
    }
    void listen()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHeard = false;
    }
    bool heard(Clock::time_point& at)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        at = mHeardAt;
        return mHeard;
    }

private:
    bool spawn(const std::vector<std::string>& args, bool writing)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A writer feeds the pipe's read end to the child's stdin; a reader takes the child's
        // stdout into the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, writing ? pipeFds[0] : pipeFds[1], writing ? 0 : 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        // The child's stderr goes to /dev/null so its messages do not mix with the benchmark's
        // output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(writing ? pipeFds[0] : pipeFds[1]);
        mFd = writing ? pipeFds[1] : pipeFds[0];
        // mFd is set even when spawning fails, so the destructor still closes it.
        return rc == 0;
    }

    pid_t mPid = -1;
    int mFd = -1;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mTone{false};
    std::mutex mMutex;
    bool mHeard = false;
    Clock::time_point mHeardAt;
    std::thread mThread;
};

} // namespace bench
