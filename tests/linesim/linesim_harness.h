/*
 * Gives the line simulator tests a private, freshly loaded copy of the library for each test, a
 * process-wide log of the events it delivers, a line-based client for its control socket and WAV
 * helpers for making input files and inspecting recordings. OpenBox ties these together in a fixed
 * order: it clears the log, picks a port, publishes it through the environment variable, loads the
 * library, opens the box, subscribes channel 0 and then connects the control client. TearDown
 * undoes this in reverse, so the control connection closes before the library is unloaded.
 */
#pragma once
// Shared harness of the line simulator tests: loads a private copy of the library (so every
// test starts with a fresh box and its own settings file), collects the events it delivers and
// talks to its control socket.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "standins/qnviccub/qnviccub.h"

namespace linesim_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One delivered event, copied out of the library's record; `at` is stamped on arrival with the
// steady clock, so tests can measure gaps between events.
struct Event {
    int channel = 0;
    int type = 0;
    int result = 0;
    std::string text;
    Clock::time_point at;
};

// Events arrive on the library's thread; the callback only copies them, as the service does.
class EventLog {
public:
    static EventLog& instance()
    {
        // A single log shared by every library copy, because the callback is a plain function
        // pointer with no context argument; the function-local static is initialised once, even
        // with several threads.
        static EventLog log;
        return log;
    }

    static void callback(const QnvEventRecord* record)
    {
        // All fields are copied before returning, so nothing points into the library's record
        // after the callback.
        instance().add({record->channel, record->type, record->result, record->text, Clock::now()});
    }

    void add(Event event)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        // Notifies after releasing the lock, and wakes all waiters, since several take calls may
        // be waiting for different types.
        wake_.notify_all();
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // The first event of the type not yet taken, waiting up to `timeout`; earlier events of other
    // types stay for later checks.
    std::optional<Event> take(int type, std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + timeout;
        // Rescans the whole queue after every wake, because a wake may be for another type. With
        // events [5, 2], take(2) returns the type-2 event and leaves the 5 queued.
        for (;;) {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->type == type) {
                    Event e = *it;
                    events_.erase(it);
                    return e;
                }
            }
            // Waits against one fixed deadline, so spurious or unrelated wakes never stretch the
            // total timeout.
            if (wake_.wait_until(lock, deadline) == std::cv_status::timeout)
                return std::nullopt;
        }
    }

    // Every event delivered so far, in order, after waiting `settle` for stragglers.
    std::vector<Event> drain(std::chrono::milliseconds settle)
    {
        // The sleep holds no lock, so the callback can keep adding events during the settle time.
        std::this_thread::sleep_for(settle);
        std::lock_guard lock(mutex_);
        std::vector<Event> all(events_.begin(), events_.end());
        events_.clear();
        return all;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> events_;
};

inline std::vector<int> typesOf(const std::vector<Event>& events)
{
    std::vector<int> types;
    for (const auto& e : events)
        types.push_back(e.type);
    return types;
}

// Binding port 0 on loopback lets the kernel choose a port; getsockname reads it back before the
// socket is closed.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline fs::path makeTempDir(const std::string& tag)
{
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the created
    // folder's path.
    std::string pattern = (fs::temp_directory_path() / ("linesim-" + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// One loaded copy of the library, in a folder of its own with an optional settings file.
class SimLibrary {
public:
    explicit SimLibrary(const std::optional<std::string>& ini = std::nullopt)
    {
        dir = makeTempDir("lib");
        const fs::path copy = dir / "libqnviccub.so";
        // Each instance loads its own file copy; dlopen of a distinct path gives a separate load
        // with its own globals, so no state carries over between tests. A settings file, if any,
        // is written beside that copy as linesim.ini.
        fs::copy_file(fs::path(ORV_PROGRAM_DIR) / "driver" / "libqnviccub.so", copy);
        if (ini)
            std::ofstream(dir / "linesim.ini") << *ini;
        handle_ = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        // Every routine is resolved at construction, so a missing one throws here rather than
        // failing later in a test.
        bind(OpenDevice, "QNV_OpenDevice");
        bind(CloseDevice, "QNV_CloseDevice");
        bind(DevInfo, "QNV_DevInfo");
        bind(Event, "QNV_Event");
        bind(SetDevCtrl, "QNV_SetDevCtrl");
        bind(GetDevCtrl, "QNV_GetDevCtrl");
        bind(SetParam, "QNV_SetParam");
        bind(GetParam, "QNV_GetParam");
        bind(General, "QNV_General");
        bind(PlayFile, "QNV_PlayFile");
        bind(RecordFile, "QNV_RecordFile");
    }

    ~SimLibrary()
    {
        // The device is closed while the library is still loaded; the folder is then removed with
        // errors ignored, so the destructor never throws.
        CloseDevice(255, 0);
        ::dlclose(handle_);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    int subscribe(int channel = 0)
    {
        char zero1[] = "0";
        char zero2[] = "0";
        // Passes the callback's address as an integer; the two "0" arguments are writable arrays
        // because the routine takes non-const char pointers. SetUp expects the result 1.
        return Event(channel, 30, reinterpret_cast<intptr_t>(&EventLog::callback), zero1, zero2, 0);
    }

    int general(int channel, int op, int value, std::string text)
    {
        std::vector<char> buffer(text.begin(), text.end());
        // The routine always gets a writable, zero-terminated buffer of at least 64 bytes: "abc"
        // becomes 3 characters followed by 61 zeros.
        buffer.resize(std::max<size_t>(buffer.size() + 1, 64), '\0');
        return General(channel, op, value, buffer.data());
    }

    int play(int op, int handle, const std::string& text = {}, int value = 0, int channel = 0)
    {
        std::vector<char> buffer(text.begin(), text.end());
        // Text is followed by 261 zero bytes, so the buffer is always terminated.
        buffer.resize(buffer.size() + 261, '\0');
        return PlayFile(channel, op, handle, value, buffer.data());
    }

    int record(int op, int handle, int value, const std::string& text = {}, int channel = 0)
    {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.resize(buffer.size() + 261, '\0');
        return RecordFile(channel, op, handle, value, buffer.data());
    }

    fs::path dir;
    decltype(&QNV_OpenDevice) OpenDevice = nullptr;
    decltype(&QNV_CloseDevice) CloseDevice = nullptr;
    decltype(&QNV_DevInfo) DevInfo = nullptr;
    decltype(&QNV_Event) Event = nullptr;
    decltype(&QNV_SetDevCtrl) SetDevCtrl = nullptr;
    decltype(&QNV_GetDevCtrl) GetDevCtrl = nullptr;
    decltype(&QNV_SetParam) SetParam = nullptr;
    decltype(&QNV_GetParam) GetParam = nullptr;
    decltype(&QNV_General) General = nullptr;
    decltype(&QNV_PlayFile) PlayFile = nullptr;
    decltype(&QNV_RecordFile) RecordFile = nullptr;

private:
    template <typename F>
    void bind(F& fn, const char* name)
    {
        fn = reinterpret_cast<F>(::dlsym(handle_, name));
        if (!fn)
            throw std::runtime_error(std::string("missing routine ") + name);
    }

    void* handle_ = nullptr;
};

// A client of the control socket: one command line out, one answer line back.
class ControlClient {
public:
    explicit ControlClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A 5-second receive timeout makes recv fail instead of blocking, so readLine returns
        // "<closed>" when no answer comes.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    ~ControlClient() { ::close(fd_); }

    bool connected() const { return connected_; }

    std::string send(const std::string& command)
    {
        const std::string line = command + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process; a partial send counts as failure.
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "<send failed>";
        return readLine();
    }

    std::string readLine()
    {
        for (;;) {
            // Bytes after the first newline stay in pending_ for the next call: receiving
            // "OK\nEV\n" returns "OK", then "EV" without another recv. The returned line excludes
            // the newline but keeps any carriage return.
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return "<closed>";
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// Sets the control port for the library copies opened while it lives.
class PortVariable {
public:
    // Overwrites any earlier value; the destructor removes it again.
    explicit PortVariable(int port) { ::setenv("ORVBOX_LINESIM_PORT", std::to_string(port).c_str(), 1); }
    ~PortVariable() { ::unsetenv("ORVBOX_LINESIM_PORT"); }
};

// An opened box with channel 0 subscribed and its control socket connected.
class OpenBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        EventLog::instance().clear();
        port = freePort();
        // The variable must be set before the library copy is loaded, so that copy sees this
        // test's port.
        portVariable.emplace(port);
        lib.emplace(iniText());
        // Opening must return a positive value before subscribing; the control client connects
        // last, after the box is open.
        ASSERT_GT(lib->OpenDevice(0, 0, ""), 0);
        ASSERT_EQ(lib->subscribe(0), 1);
        control.emplace(port);
        ASSERT_TRUE(control->connected());
        files = makeTempDir("files");
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the control connection closes first, then the library unloads,
        // then the variable goes.
        control.reset();
        lib.reset();
        portVariable.reset();
        std::error_code ignored;
        fs::remove_all(files, ignored);
        EventLog::instance().clear();
    }

    // Subclasses override this to provide linesim.ini's content; nullopt writes no settings file.
    virtual std::optional<std::string> iniText() const { return std::nullopt; }

    std::string send(const std::string& command) { return control->send(command); }
    EventLog& events() { return EventLog::instance(); }

    int port = 0;
    std::optional<PortVariable> portVariable;
    std::optional<SimLibrary> lib;
    std::optional<ControlClient> control;
    fs::path files;
};

// A 16-bit PCM WAV file of `seconds` at `rate`: a sine of `hz`, or a constant `level` when hz is 0.
inline void writeWav(const fs::path& path, double seconds, int rate = 8000, int channels = 1, double hz = 300,
                     int16_t level = 0)
{
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    // Frame count truncates: 0.5 s at 8000 Hz mono gives 4000 frames and 8000 data bytes, so the
    // RIFF size becomes 8036.
    const uint32_t dataBytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // Standard fmt chunk: size 16, format 1 (PCM), byte rate rate*channels*2, block align
    // channels*2, 16 bits per sample.
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // Amplitude 8000 out of 32767; the same sample goes to every channel, written in host byte
        // order like the header fields.
        const auto v = hz > 0 ? static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * hz * i / rate)) : level;
        for (int c = 0; c < channels; ++c)
            u16(static_cast<uint16_t>(v));
    }
}

// A WAV file as a reader sees it: the header's claims and the samples it holds.
struct WavView {
    bool valid = false;
    uint32_t riffSize = 0;
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint32_t dataSize = 0;
    uint64_t fileSize = 0;
    std::vector<int16_t> samples;
};

inline WavView readWav(const fs::path& path)
{
    WavView w;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    w.fileSize = bytes.size();
    // Only the plain 44-byte layout is accepted: "data" must sit at offset 36. Any other file
    // returns with valid false and only fileSize set.
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        return w;
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
    w.riffSize = u32(4);
    w.format = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    w.dataSize = u32(40);
    // A header may lag behind the data, never run ahead of it.
    w.valid = w.riffSize == w.dataSize + 36 && 44 + uint64_t(w.dataSize) <= bytes.size();
    // Samples come from what is present, capped by the header: a claimed 8000 bytes with only 100
    // present gives 50 samples.
    w.samples.resize(std::min<uint64_t>(w.dataSize, bytes.size() - 44) / 2);
    std::memcpy(w.samples.data(), bytes.data() + 44, w.samples.size() * 2);
    return w;
}

}  // namespace linesim_test
