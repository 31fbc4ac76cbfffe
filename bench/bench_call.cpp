// Calls and media benchmark. Starts the service as a process with the voice-box line simulator
// (libqnviccub.so, loaded into the service) and one client, and measures:
//   1. makeCall sent -> the dial routine called (the simulator's dialled_at_us time stamp);
//   2. the far party answering (the simulator's answered_at_us) -> the client holding
//      onCallStateChange state 8;
//   3. idle CPU with the box open, the line Ready and one client connected, per thread group
//      (the service's main thread, the simulator's threads, any other thread);
//   4. CPU and memory while a call is recorded and a 60-s file plays;
//   5. SIGKILL during a recorded call: how much audio the recording keeps.
// Prints a table; asserts nothing. Options: --quick (idle 10 s instead of 60 s), --calls=N
// (samples for 1 and 2, default 20), --verbose (let the service's stderr through). All traffic
// goes to 127.0.0.1.
//
// Time stamps on both sides are CLOCK_MONOTONIC microseconds: the simulator runs inside the
// service's process on the same machine, so its "status" line can be set against this
// program's own readings.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <csignal>
#include <map>
#include <optional>
#include <thread>

#include "bench_common.h"

namespace {

using namespace bench;

// Run settings; main sets only verbose, idleSeconds and calls from the command line, and
// mediaSeconds and killAfterMs keep their values here.
struct Options {
    bool verbose = false;
    int idleSeconds = 60;
    int calls = 20;          // samples for figures 1 and 2
    int mediaSeconds = 20;   // sampling while recording and playing
    int killAfterMs = 3000;  // recording time before the SIGKILL
};

// The number dialled: short, so that dialling (200 ms a digit) keeps each call short.
const char* const kNumber = "10";
// The service refuses a call closer than 3000 ms to the previous one (counted from the request
// and from the end of dialling); the benchmark keeps this much away from both.
constexpr std::int64_t kCallSpacingUs = 3100000;
// The service reports state changes 50 ms after they happen.
constexpr double kNotifyDelayMs = 50.0;

// Same clock as the simulator's status stamps; for example 5 s and 250,000,123 ns give 5,250,000
// us, with the remaining nanoseconds dropped.
std::int64_t nowUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Returns at once for a time already past; main's first call passes 0, so the first call goes out
// without waiting.
void sleepUntilUs(std::int64_t at)
{
    const std::int64_t wait = at - nowUs();
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

// ---------------------------------------------------------------------------------------------
// The client of the link: keeps every frame with the time it was read.

struct Frame {
    std::string text;
    // Time of the read that delivered the frame; every frame taken from one recv shares the same
    // stamp.
    std::int64_t atUs = 0;
};

// The state of an onCallStateChange event, else -1.
int stateOf(const std::string& text)
{
    // A substring test, not JSON parsing. A frame holding "\"state\":8}" gives atoi on the text
    // after those 8 characters, which is 8; a frame for any other route gives -1.
    if (text.find("\"route\":\"onCallStateChange\"") == std::string::npos)
        return -1;
    const auto at = text.find("\"state\":");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 8);
}

bool isState(const Frame& f, int state)
{
    return stateOf(f.text) == state;
}

// Keeps every frame in mFrames. mCursor marks the first one no wait has taken yet, so waits that
// follow each other never see the same frame twice.
class LinkClient {
public:
    ~LinkClient()
    {
        if (mFd >= 0)
            ::close(mFd);
    }

    bool connect(int port)
    {
        mFd = connectTo(port);
        return mFd >= 0;
    }

    // Wraps the payload with frame() before sending it in full.
    bool send(const std::string& payload) { return sendAll(mFd, frame(payload)); }

    // Request frame: t 4 with route r, id i and body b; the reply is matched on this id, as hangUp
    // does.
    bool request(const std::string& route, int id, const std::string& body = "{}")
    {
        return send("{\"t\":4,\"r\":\"" + route + "\",\"i\":" + std::to_string(id) + ",\"b\":" + body + "}");
    }

    // The next frame after the ones already taken that satisfies the test; frames before it
    // are passed over (they stay in history()).
    template <typename Test>
    std::optional<Frame> wait(Test&& test, int timeoutMs)
    {
        // Buffered frames are tested first, and only then is the socket read. The rest of the time
        // is rounded down to ms plus 1, so 400 us left gives a 1-ms poll rather than a busy 0.
        // Times out, or ends when the connection closes.
        const std::int64_t deadline = nowUs() + static_cast<std::int64_t>(timeoutMs) * 1000;
        for (;;) {
            while (mCursor < mFrames.size()) {
                const Frame& f = mFrames[mCursor++];
                if (test(f))
                    return f;
            }
            const std::int64_t left = deadline - nowUs();
            if (left <= 0 || !pump(static_cast<int>(left / 1000) + 1))
                return std::nullopt;
        }
    }

    std::optional<Frame> waitState(int state, int timeoutMs)
    {
        return wait([state](const Frame& f) { return isState(f, state); }, timeoutMs);
    }

    // key is captured by reference, which holds because the lambda only lives inside this call.
    std::optional<Frame> waitRoute(const std::string& route, int timeoutMs)
    {
        const std::string key = "\"route\":\"" + route + "\"";
        return wait([&key](const Frame& f) { return f.text.find(key) != std::string::npos; }, timeoutMs);
    }

    // Sends hangUp and waits for both the Ready event and the request's reply. The reply comes
    // last: the service reports Ready as soon as the hook goes down but finishes the hang-up
    // (two more hook steps, 1 s apart) before it answers, and a makeCall sent in between is lost.
    // With no call on the line (a dropped request) nothing changes state, and only the reply is
    // waited for.
    bool hangUp(int id, bool callOnLine = true, int timeoutMs = 8000)
    {
        // A failed send returns false without waiting for anything.
        if (!request("hangUp", id))
            return false;
        // The reply starts "{\"type\":4,\"id\":N,". The trailing comma keeps id 1 from matching a
        // reply to id 12, and rfind at 0 accepts only a frame that begins this way.
        const std::string reply = "{\"type\":4,\"id\":" + std::to_string(id) + ",";
        // Both flags stay set once seen, since Ready and the reply can come in either order over
        // separate frames; with no call on the line Ready counts as seen already.
        bool ready = !callOnLine, answered = false;
        return wait([&](const Frame& f) {
                   ready = ready || isState(f, 2);
                   answered = answered || f.text.rfind(reply, 0) == 0;
                   return ready && answered;
               },
                    timeoutMs)
            .has_value();
    }

    // Reads what has come; passes over every frame so far.
    void skipAll()
    {
        // pump(0) takes only what has already arrived, without waiting, and then every frame so
        // far is passed over.
        pump(0);
        mCursor = mFrames.size();
    }

    const std::vector<Frame>& history() const { return mFrames; }
    std::size_t position() const { return mCursor; }

private:
    // Waits up to timeoutMs for data and reads all there is; false when the connection ended.
    bool pump(int timeoutMs)
    {
        // Poll timeout or EINTR counts as nothing read yet (true); any other poll error ends the
        // wait (false).
        pollfd p{mFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready <= 0)
            return ready == 0 || errno == EINTR;
        char buffer[16384];
        for (;;) {
            // Drains without blocking until EAGAIN. recv returning 0 means the service closed the
            // socket, and that gives false.
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0)
                return false;
            // One stamp per recv, taken before the bytes are split into frames.
            const std::int64_t at = nowUs();
            // A false from the reader ends the pump as if the connection had closed.
            if (!mReader.feed(buffer, static_cast<std::size_t>(n),
                              [&](std::string_view payload) { mFrames.push_back({std::string(payload), at}); }))
                return false;
        }
    }

    int mFd = -1;
    FrameReader mReader;
    std::vector<Frame> mFrames;
    std::size_t mCursor = 0;
};

// ---------------------------------------------------------------------------------------------
// The simulator's control socket: one command line, one answer line.

class SimControl {
public:
    ~SimControl()
    {
        if (mFd >= 0)
            ::close(mFd);
    }

    bool connect(int port)
    {
        mFd = connectTo(port);
        return mFd >= 0;
    }

    // Sends one line, then reads until a full line is buffered; bytes past the newline stay in
    // mBuffer for the next answer. recv blocks without a timeout. A failed send or a closed socket
    // gives an empty answer, and a trailing CR is dropped.
    std::string command(const std::string& line)
    {
        if (!sendAll(mFd, line + "\n"))
            return {};
        for (;;) {
            const auto end = mBuffer.find('\n');
            if (end != std::string::npos) {
                std::string answer = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                if (!answer.empty() && answer.back() == '\r')
                    answer.pop_back();
                return answer;
            }
            char buffer[4096];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return {};
            mBuffer.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // One field ("key=value") of the status line; empty when missing.
    std::string status(const std::string& key)
    {
        // Each field is looked up with its own status round trip. The leading space in the needle
        // keeps "rec" from matching inside a longer key, and it also means the first token of the
        // line can never be found.
        const std::string line = command("status");
        const std::string needle = " " + key + "=";
        const auto at = line.find(needle);
        if (at == std::string::npos)
            return {};
        const auto begin = at + needle.size();
        // With no later space, find gives npos, and substr then takes the rest of the line.
        return line.substr(begin, line.find(' ', begin) - begin);
    }

    // A status time stamp in microseconds; 0 for "-" or missing.
    std::int64_t stamp(const std::string& key)
    {
        // atoll gives 0 for "-", for an empty string and for text that is not a number.
        return std::atoll(status(key).c_str());
    }

private:
    int mFd = -1;
    std::string mBuffer;
};

// ---------------------------------------------------------------------------------------------
// The service with the voice-box libraries, in a temporary program folder.

QString programDir()
{
    // A path fixed at build time; main checks that the three program files exist there before
    // starting.
    return QStringLiteral(ORV_PROGRAM_DIR);
}

// Runs the service from its own temporary folder, with its own ports and home folders, so that its
// settings and recordings stay apart from the user's. The destructor kills a process that is still
// running.
class BoxService {
public:
    explicit BoxService(const Options& options)
        : mOptions(options)
    {
    }

    ~BoxService()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }

    bool start()
    {
        // The service and both libraries are copied, keeping their permissions so that the copy
        // stays executable. Any failed copy aborts the start.
        QDir().mkpath(mDir.filePath(QStringLiteral("driver")));
        for (const char* name : {"orvbox", "driver/libqnviccub.so", "driver/libbridge.so"}) {
            const QString from = programDir() + QLatin1Char('/') + QLatin1String(name);
            const QString to = mDir.filePath(QLatin1String(name));
            if (!QFile::copy(from, to))
                return false;
            QFile(to).setPermissions(QFile(from).permissions());
        }
        // Two free ports: one for the link the client uses, one for the simulator's control
        // socket, which the service learns from ORVBOX_LINESIM_PORT.
        mPort = freePort();
        mSimPort = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR all point into the temporary
        // folder; DISPLAY and WAYLAND_DISPLAY are removed so that the service runs without a
        // desktop.
        env.insert(QStringLiteral("HOME"), mDir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), mDir.filePath(QStringLiteral("home/data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), mDir.filePath(QStringLiteral("home/config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), mDir.path());
        env.insert(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(mSimPort));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        mProcess.setProcessEnvironment(env);
        mProcess.setWorkingDirectory(mDir.path());
        mProcess.setStandardOutputFile(QProcess::nullDevice());
        if (mOptions.verbose)
            mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            mProcess.setStandardErrorFile(QProcess::nullDevice());
        // The service ends with this program, however it ends.
        mProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // --l= gives the service its listening port.
        mProcess.start(mDir.filePath(QStringLiteral("orvbox")), {QStringLiteral("--l=%1").arg(mPort)});
        if (!mProcess.waitForStarted(5000))
            return false;
        // Polls the port every 2 ms for up to 10 s. It gives up early if the process has exited,
        // so a crash at start does not cost the full 10 s.
        const std::int64_t deadline = nowUs() + 10000000;
        while (nowUs() < deadline) {
            const int fd = connectTo(mPort);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            if (mProcess.state() == QProcess::NotRunning)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // SIGKILL, then waits for the end; the time of the signal.
    std::int64_t killHard()
    {
        // The time is taken before the signal, so the kill figure covers the signal itself.
        const std::int64_t at = nowUs();
        ::kill(static_cast<pid_t>(mProcess.processId()), SIGKILL);
        mProcess.waitForFinished(5000);
        return at;
    }

    bool running() const { return mProcess.state() == QProcess::Running; }
    int port() const { return mPort; }
    int simPort() const { return mSimPort; }
    qint64 pid() const { return mProcess.processId(); }
    QString file(const QString& name) const { return mDir.filePath(name); }

private:
    // Held by reference: the Options must outlive the service, as main's o does.
    const Options& mOptions;
    // The folder and everything in it, recordings included, is removed when the service object is
    // destroyed.
    QTemporaryDir mDir;
    QProcess mProcess;
    int mPort = 0;
    int mSimPort = 0;
};

// ---------------------------------------------------------------------------------------------
// /proc, per thread.

struct ThreadSample {
    std::string name;
    long long ticks = 0;     // utime + stime, clock ticks
    long long runNs = 0;     // schedstat: time on a CPU
    long long switches = 0;  // voluntary + involuntary context switches
};

struct ProcessSample {
    bool ok = false;
    std::int64_t atUs = 0;
    long long ticks = 0;  // utime + stime of the whole process, ended threads included
    long long rssKb = 0, hwmKb = 0;
    std::map<int, ThreadSample> threads;
};

long long statTicks(const std::string& stat)
{
    // The command name in parentheses may itself hold spaces or ')', so the fields are counted
    // from the last ')'. Field 3 (state) starts two characters past it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command: state is field 3, utime field 14, stime field 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // Reads fields 3 to 15 and sums 14 (utime) and 15 (stime). A line "1 (x y) S 0 ... 7 3" gives
    // 10 ticks.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15)
            ticks += std::atoll(field.c_str());
    }
    return ticks;
}

ProcessSample sampleProcess(qint64 pid)
{
    // Reads the process's stat and status, then the same for every thread under task/; readText
    // and statusField come from bench_common.
    ProcessSample s;
    s.atUs = nowUs();
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    s.ticks = statTicks(readText(proc / "stat"));
    const std::string status = readText(proc / "status");
    s.rssKb = statusField(status, "VmRSS");
    s.hwmKb = statusField(status, "VmHWM");
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
        ThreadSample t;
        t.name = readText(task.path() / "comm");
        while (!t.name.empty() && (t.name.back() == '\n' || t.name.back() == ' '))
            t.name.pop_back();
        t.ticks = statTicks(readText(task.path() / "stat"));
        // schedstat's first number is time on a CPU in ns; atoll stops at the space after it.
        t.runNs = std::atoll(readText(task.path() / "schedstat").c_str());
        const std::string taskStatus = readText(task.path() / "status");
        t.switches = statusField(taskStatus, "voluntary_ctxt_switches")
                     + statusField(taskStatus, "nonvoluntary_ctxt_switches");
        // Threads are keyed by tid, taken from the folder's name.
        s.threads[std::atoi(task.path().filename().c_str())] = t;
    }
    // A process that has gone leaves no status, so RSS reads 0 and the sample is marked failed.
    s.ok = !ec && s.rssKb > 0;
    return s;
}

// Main is the thread whose tid equals the pid. Service is every thread but the simulator's, Main
// included. Process is all threads.
enum class Group { Main, Simulator, Other, Service, Process };

bool inGroup(Group g, qint64 pid, int tid, const std::string& name)
{
    // The simulator's threads are told apart only by the "linesim-" prefix of their name.
    const bool simulator = name.rfind("linesim-", 0) == 0;
    switch (g) {
    case Group::Main:
        return tid == pid;
    case Group::Simulator:
        return simulator;
    case Group::Other:
        return tid != pid && !simulator;
    case Group::Service:
        return !simulator;
    case Group::Process:
        return true;
    }
    return false;
}

struct Usage {
    bool ok = false;
    double seconds = 0;
    double cpuMs = 0, runMs = 0;          // stat ticks and schedstat
    double cpuPercent = 0, runPercent = 0;  // share of one core
    double switchesPerSecond = 0;
    int threads = 0;
};

// One group's use between two samples. Threads that started in between count from zero; the
// whole process's stat line also holds threads that ended in between.
Usage usage(const ProcessSample& a, const ProcessSample& b, qint64 pid, Group g)
{
    Usage u;
    if (!a.ok || !b.ok)
        return u;
    // Ticks per second as the kernel counts them, often 100; stat times are in these units.
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    u.ok = true;
    u.seconds = static_cast<double>(b.atUs - a.atUs) / 1e6;
    long long ticks = 0, runNs = 0, switches = 0;
    for (const auto& [tid, t] : b.threads) {
        if (!inGroup(g, pid, tid, t.name))
            continue;
        ++u.threads;
        const auto before = a.threads.find(tid);
        const ThreadSample zero;
        // A thread absent from the first sample started inside the window and is counted from
        // zero.
        const ThreadSample& t0 = before == a.threads.end() ? zero : before->second;
        ticks += t.ticks - t0.ticks;
        runNs += t.runNs - t0.runNs;
        switches += t.switches - t0.switches;
    }
    // For the whole process, the process's own stat total replaces the sum, so threads that ended
    // in the window count too. Run time and switches stay summed over the threads present at the
    // end.
    if (g == Group::Process)
        ticks = b.ticks - a.ticks;
    u.cpuMs = static_cast<double>(ticks) * 1000.0 / ticksPerSecond;
    u.runMs = static_cast<double>(runNs) / 1e6;
    // Share of one core: ms over (seconds × 1000) × 100, which is ms / 10 / seconds. 30 ms over 60
    // s gives 0.05 %.
    u.cpuPercent = u.cpuMs / 10.0 / u.seconds;
    u.runPercent = u.runMs / 10.0 / u.seconds;
    u.switchesPerSecond = static_cast<double>(switches) / u.seconds;
    return u;
}

// Samples the process every second for `seconds`; the first and the last bound the window.
std::vector<ProcessSample> sampleWindow(qint64 pid, int seconds)
{
    // seconds + 1 samples paced to absolute times from the first, so time spent reading /proc does
    // not stretch the window; 60 gives 61 samples.
    std::vector<ProcessSample> samples{sampleProcess(pid)};
    const std::int64_t begin = samples.front().atUs;
    for (int k = 1; k <= seconds; ++k) {
        sleepUntilUs(begin + static_cast<std::int64_t>(k) * 1000000);
        samples.push_back(sampleProcess(pid));
    }
    return samples;
}

// Run time of one thread in each 1-s slice of the window, microseconds.
std::vector<double> slices(const std::vector<ProcessSample>& samples, int tid)
{
    // A slice counts only when the thread is in both neighbouring samples, so a thread that
    // started or ended in the window yields fewer slices.
    std::vector<double> out;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto a = samples[i - 1].threads.find(tid);
        const auto b = samples[i].threads.find(tid);
        if (a != samples[i - 1].threads.end() && b != samples[i].threads.end())
            out.push_back(static_cast<double>(b->second.runNs - a->second.runNs) / 1000.0);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// WAV files.

void put16(std::string& out, std::uint16_t v)
{
    // Little-endian, as WAV stores every number.
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// 8 kHz 16-bit mono PCM: a quiet 440 Hz tone.
bool writeWav(const std::string& path, int seconds)
{
    // 60 s gives 480,000 samples and 960,000 data bytes. RIFF size is 36 + data bytes; the format
    // fields follow: size 16, PCM 1, 1 channel, 8000 Hz, 16,000 bytes a second, block of 2, 16
    // bits.
    const std::uint32_t samples = static_cast<std::uint32_t>(seconds) * 8000;
    std::string wav = "RIFF";
    put32(wav, 36 + samples * 2);
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 1);
    put32(wav, 8000);
    put32(wav, 16000);
    put16(wav, 2);
    put16(wav, 16);
    wav += "data";
    put32(wav, samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i)
        put16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(2000.0 * std::sin(2 * M_PI * 440.0 * i / 8000.0))));
    std::ofstream out(path, std::ios::binary);
    out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    // False when the file could not be written in full; main does not check it.
    return static_cast<bool>(out);
}

struct WavInfo {
    bool valid = false;  // RIFF/WAVE with fmt and a data chunk that fits in the file
    int rate = 0, channels = 0, bits = 0;
    long long dataBytes = 0;  // as the header says
    long long fileBytes = 0;
    double seconds = 0;
};

std::uint32_t le32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)])) << (8 * i);
    return v;
}

std::uint16_t le16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

WavInfo readWav(const std::string& path)
{
    WavInfo info;
    // The whole file is read; anything under 44 bytes, or without RIFF at 0 and WAVE at 8, is
    // invalid.
    const std::string all = readText(path);
    info.fileBytes = static_cast<long long>(all.size());
    if (all.size() < 44 || all.compare(0, 4, "RIFF") != 0 || all.compare(8, 4, "WAVE") != 0)
        return info;
    std::size_t pos = 12;
    while (pos + 8 <= all.size()) {
        const std::string id = all.substr(pos, 4);
        const std::uint32_t size = le32(all, pos + 4);
        // Offsets are from the chunk's start: channels at +10, rate at +12, bits at +22; the fmt
        // chunk needs 24 bytes present.
        if (id == "fmt " && pos + 24 <= all.size()) {
            info.channels = le16(all, pos + 10);
            info.rate = static_cast<int>(le32(all, pos + 12));
            info.bits = le16(all, pos + 22);
        } else if (id == "data") {
            info.dataBytes = size;
            // The loop guarantees pos + 8 fits, so the subtraction cannot wrap. A data size larger
            // than what follows in the file, as a header written before the audio would give, is
            // invalid.
            info.valid = info.rate > 0 && info.bits > 0 && info.channels > 0 && size <= all.size() - pos - 8;
            if (info.valid)
                info.seconds = static_cast<double>(size) / (info.rate * info.channels * info.bits / 8.0);
            return info;
        }
        // Chunks are padded to an even length: a 9-byte chunk takes 8 + 9 + 1 bytes.
        pos += 8 + size + (size & 1);
    }
    return info;
}

// The file behind an event's url64 (base64 of "file://" + path).
std::string fileOfEvent(const std::string& text)
{
    const std::string key = "\"url64\":\"";
    const auto at = text.find(key);
    if (at == std::string::npos)
        return {};
    const auto begin = at + key.size();
    const std::string encoded = text.substr(begin, text.find('"', begin) - begin);
    const QByteArray url = QByteArray::fromBase64(QByteArray::fromStdString(encoded));
    return url.startsWith("file://") ? url.mid(7).toStdString() : std::string();
}

// ---------------------------------------------------------------------------------------------
// Output.

void row(const std::string& label, const std::vector<std::string>& cells, int width = 12)
{
    // Label left-aligned in 44 columns, then each cell right-aligned in width columns.
    std::printf("  %-44s", label.c_str());
    for (const auto& c : cells)
        std::printf(" %*s", width, c.c_str());
    std::printf("\n");
}

struct Summary {
    int count = 0;
    double p50 = 0, p90 = 0, best = 0, worst = 0;
};

// An empty list gives a count of 0 and every figure 0; the final summary prints those zeros as
// they are.
Summary summarize(const std::vector<double>& v)
{
    Summary s;
    if (v.empty())
        return s;
    s.count = static_cast<int>(v.size());
    s.p50 = percentile(v, 50);
    s.p90 = percentile(v, 90);
    s.best = *std::min_element(v.begin(), v.end());
    s.worst = *std::max_element(v.begin(), v.end());
    return s;
}

// offset is taken off every figure, so the same samples can be shown without the service's fixed
// 50-ms notification delay.
void latencyRow(const std::string& label, const std::vector<double>& values, double offset = 0)
{
    if (values.empty()) {
        row(label, {"-", "-", "-", "-"});
        return;
    }
    const Summary s = summarize(values);
    row(label, {fmt(s.p50 - offset, 2), fmt(s.p90 - offset, 2), fmt(s.best - offset, 2), fmt(s.worst - offset, 2)});
}

void usageRows(const ProcessSample& a, const ProcessSample& b, qint64 pid)
{
    row("", {"CPU % stat", "CPU % sched", "run ms", "switches/s", "threads"});
    const struct {
        const char* label;
        Group group;
    } groups[] = {{"  main thread (tid = pid): the service", Group::Main},
                  {"  simulator threads (linesim-*)", Group::Simulator},
                  {"  other threads", Group::Other},
                  {"  whole process", Group::Process}};
    for (const auto& g : groups) {
        const Usage u = usage(a, b, pid, g.group);
        if (!u.ok) {
            row(g.label, {"failed"});
            continue;
        }
        row(g.label, {fmt(u.cpuPercent, 4), fmt(u.runPercent, 4), fmt(u.runMs, 2), fmt(u.switchesPerSecond, 1),
                      std::to_string(u.threads)});
    }
}

// The main thread's 1-s slices: a typical second against the noisiest ones.
void sliceRow(const std::vector<ProcessSample>& window, qint64 pid)
{
    // The main thread's tid is the pid.
    const std::vector<double> v = slices(window, static_cast<int>(pid));
    if (v.empty())
        return;
    const double typical = median(v);
    const double worst = *std::max_element(v.begin(), v.end());
    const auto over = std::count_if(v.begin(), v.end(), [](double us) { return us > 1000.0; });
    // us per second divided by 1e4 is a percentage of one core, since 1e6 us is 100 %: 500 us
    // gives 0.05 %.
    std::printf("  main thread per 1-s slice (schedstat): median %.0f us (%.4f %% of one core), max %.0f us; "
                "%ld of %zu slices above 1 ms\n",
                typical, typical / 1e4, worst, static_cast<long>(over), v.size());
}

void threadList(const ProcessSample& a, const ProcessSample& b)
{
    std::printf("  threads (tid name: run ms in the window):");
    for (const auto& [tid, t] : b.threads) {
        const auto before = a.threads.find(tid);
        // Threads not present in the first sample are counted from zero.
        const double ms = static_cast<double>(t.runNs - (before == a.threads.end() ? 0 : before->second.runNs)) / 1e6;
        std::printf(" %d %s: %.2f;", tid, t.name.c_str(), ms);
    }
    std::printf("\n");
}

void heading(const std::string& text)
{
    // Flushed so that the heading shows before the long sampling that follows it.
    std::printf("%s   [load average %s]\n", text.c_str(), loadAverage().c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    // --calls= needs a positive number; anything unknown prints the usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            o.idleSeconds = 10;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg.rfind("--calls=", 0) == 0 && std::atoi(arg.c_str() + 8) > 0)
            o.calls = std::atoi(arg.c_str() + 8);
        else {
            std::fprintf(stderr, "usage: bench_call [--quick] [--calls=N] [--verbose]\n");
            return 2;
        }
    }
    // Checked before anything is started, so that a missing build gives a clear message instead of
    // a failed copy.
    for (const char* name : {"orvbox", "driver/libqnviccub.so", "driver/libbridge.so"}) {
        if (!QFile::exists(programDir() + QLatin1Char('/') + QLatin1String(name))) {
            std::fprintf(stderr, "bench_call: %s/%s is missing; build orvbox, qnviccub and bridge\n",
                         qPrintable(programDir()), name);
            return 2;
        }
    }
    const std::int64_t runBegin = nowUs();
    std::printf("Calls and media benchmark: %u cores, the service with the line simulator, all traffic on 127.0.0.1\n",
                std::thread::hardware_concurrency());
    std::printf("  load average at start: %s\n\n", loadAverage().c_str());
    std::fflush(stdout);

    BoxService service(o);
    if (!service.start()) {
        std::printf("  the service did not start\n");
        return 1;
    }
    const qint64 pid = service.pid();
    // Written into the service's own folder, so it goes when the service does.
    const std::string wavPath = service.file(QStringLiteral("prompt-60s.wav")).toStdString();
    writeWav(wavPath, 60);

    // Detection: the box opens, the line goes Ready.
    LinkClient client;
    const std::int64_t detectBegin = nowUs();
    // A t 0 frame with the user comes first, then checkDevice as request 1; each step must
    // succeed.
    if (!client.connect(service.port()) || !client.send(R"({"t":0,"b":{"user":"bench"}})")
        || !client.request("checkDevice", 1, R"({"n":2})")) {
        std::printf("  no connection to the service\n");
        return 1;
    }
    // State 7 (detection) must carry success true and be followed by state 2 (Ready). The
    // detection times are measured from before the connection.
    const auto detected = client.waitState(7, 10000);
    const auto ready = client.waitState(2, 5000);
    if (!detected || !ready || detected->text.find("\"success\":true") == std::string::npos) {
        std::printf("  the box was not detected\n");
        return 1;
    }
    std::printf("Detection: checkDevice -> state 7 %.0f ms, -> state 2 (Ready) %.0f ms\n\n",
                static_cast<double>(detected->atUs - detectBegin) / 1000.0,
                static_cast<double>(ready->atUs - detectBegin) / 1000.0);
    SimControl sim;
    if (!sim.connect(service.simPort())) {
        std::printf("  no connection to the simulator's control socket\n");
        return 1;
    }

    // 3. Idle -------------------------------------------------------------------------------------
    heading("3. Idle for " + std::to_string(o.idleSeconds)
            + " s: box open, line Ready, one client connected (sampling from 2 s after Ready)");
    // Sampling starts 2 s after Ready. Frames are drained before and after the window, so that
    // events sent during it are neither counted nor left for the call waits.
    sleepUntilUs(ready->atUs + 2000000);
    client.skipAll();
    const std::vector<ProcessSample> idleWindow = sampleWindow(pid, o.idleSeconds);
    const ProcessSample& idle0 = idleWindow.front();
    const ProcessSample& idle1 = idleWindow.back();
    client.skipAll();
    usageRows(idle0, idle1, pid);
    sliceRow(idleWindow, pid);
    const Usage idleService = usage(idle0, idle1, pid, Group::Service);
    row("  VmRSS at start / at end of the window, MB",
        {fmt(static_cast<double>(idle0.rssKb) / 1024.0, 1), fmt(static_cast<double>(idle1.rssKb) / 1024.0, 1)});
    threadList(idle0, idle1);
    // Judged on schedstat: stat counts whole 10-ms ticks, 0.017 % of one core each over 60 s.
    const bool idleMet = idleService.ok && idleService.runPercent < 0.05;
    std::printf("  wanted: the service (every thread but linesim-*) below 0.05 %% of one core (schedstat): %s (%.4f %% sched, %.4f %% stat)\n\n",
                verdict(idleMet).c_str(), idleService.runPercent, idleService.cpuPercent);

    // 1 and 2. Calls ------------------------------------------------------------------------------
    heading("1./2. " + std::to_string(o.calls) + " outgoing calls to " + kNumber
            + " (policy noanswer, 'answer' once Calling, hangUp once in conversation)");
    // The far party stays unanswered until the 'answer' command, so the answer time is under the
    // benchmark's control.
    sim.command("policy noanswer");
    std::vector<double> dialMs, answerMs, answerCommandMs;
    int dropped = 0, failed = 0;
    std::int64_t nextCallAt = 0;
    // The last stamps before any call: a stamp that has not changed afterwards shows that the call
    // never reached the dial routine.
    std::int64_t lastDial = sim.stamp("dialled_at_us");
    std::int64_t lastAnswer = sim.stamp("answered_at_us");
    // Every request takes a new id, from 11 up, so replies cannot be confused.
    int id = 10;
    const std::int64_t callsBegin = nowUs();
    for (int i = 0; i < o.calls; ++i) {
        sleepUntilUs(nextCallAt);
        client.skipAll();
        const std::int64_t sent = nowUs();
        client.request("makeCall", ++id, std::string("{\"to\":\"") + kNumber + "\",\"cid\":\"bench-" + std::to_string(i) + "\"}");
        // The next call is kept clear of this request; once Calling arrives it is kept clear of
        // the end of dialling as well.
        nextCallAt = sent + kCallSpacingUs;
        // The dial's exact time comes from the simulator. It is read once the line is Calling
        // (dialling has ended by then), so that nothing polls the box while the service works.
        const auto calling = client.waitState(5, 5000);
        const std::int64_t dialled = sim.stamp("dialled_at_us");
        // Not dialled: counted as dropped. The hang-up waits for Ready only when the line did
        // reach Calling.
        if (dialled == lastDial) {
            ++dropped;
            client.hangUp(++id, calling.has_value());
            continue;
        }
        lastDial = dialled;
        // Recorded even when Calling then fails to arrive, since the dial itself did happen.
        dialMs.push_back(static_cast<double>(dialled - sent) / 1000.0);
        if (!calling) {
            ++failed;
            client.hangUp(++id);
            continue;
        }
        nextCallAt = std::max(nextCallAt, calling->atUs + kCallSpacingUs);
        const std::int64_t commandAt = nowUs();
        sim.command("answer");
        const auto talking = client.waitState(8, 5000);
        const std::int64_t answered = sim.stamp("answered_at_us");
        // A sample needs both state 8 and a new answer stamp. answerCommandMs also includes the
        // control socket's round trip.
        if (talking && answered != lastAnswer) {
            answerMs.push_back(static_cast<double>(talking->atUs - answered) / 1000.0);
            answerCommandMs.push_back(static_cast<double>(talking->atUs - commandAt) / 1000.0);
        } else {
            ++failed;
        }
        lastAnswer = answered;
        if (!client.hangUp(++id))
            ++failed;
    }
    const double callsSeconds = static_cast<double>(nowUs() - callsBegin) / 1e6;
    std::printf("1. makeCall sent -> dial routine called (simulator's dialled_at_us), ms; %zu of %d calls dialled in %.0f s\n",
                dialMs.size(), o.calls, callsSeconds);
    row("", {"median", "p90", "best", "worst"});
    latencyRow("  makeCall -> dial", dialMs);
    std::printf("  each call in order:");
    for (double ms : dialMs)
        std::printf(" %.2f", ms);
    std::printf("\n");
    if (dropped || failed)
        std::printf("  calls not dialled: %d; calls that missed a state: %d\n", dropped, failed);
    std::printf("\n2. far party answers -> client holds onCallStateChange state 8, ms; %zu samples\n", answerMs.size());
    row("", {"median", "p90", "best", "worst"});
    latencyRow("  from the answer event (answered_at_us)", answerMs);
    // Subtracts the service's 50-ms notification delay, leaving the processing time.
    latencyRow("    of which processing (minus the 50 ms)", answerMs, kNotifyDelayMs);
    latencyRow("  from the 'answer' command being sent", answerCommandMs);
    std::printf("  each call in order (from the event):");
    for (double ms : answerMs)
        std::printf(" %.2f", ms);
    std::printf("\n");
    std::printf("\n");

    // 4. Recording and playback ---------------------------------------------------------------------
    heading("4. A call in conversation, recorded, with a 60-s WAV playing: sampling " + std::to_string(o.mediaSeconds) + " s");
    // From here the simulator answers calls on its own, without the 'answer' command.
    sim.command("policy answer 100");
    sleepUntilUs(nextCallAt);
    client.skipAll();
    client.request("makeCall", ++id, std::string("{\"to\":\"") + kNumber + "\",\"cid\":\"bench-media\"}");
    nextCallAt = nowUs() + kCallSpacingUs;
    const auto mediaCalling = client.waitState(5, 8000);
    if (mediaCalling)
        nextCallAt = std::max(nextCallAt, mediaCalling->atUs + kCallSpacingUs);
    const auto mediaTalking = client.waitState(8, 8000);
    std::vector<ProcessSample> mediaWindow;
    ProcessSample media0, media1;
    std::string playField, recField, playFieldEnd;
    bool mediaOk = false;
    if (mediaTalking) {
        // Play starts once the call is in conversation. The simulator's play and rec fields are
        // read right after onStartPlay, or after its 3-s wait.
        client.request("play", ++id, "{\"file\":\"" + wavPath + "\"}");
        const auto playing = client.waitRoute("onStartPlay", 3000);
        playField = sim.status("play");
        recField = sim.status("rec");
        if (playing) {
            // Half a second for playback to settle before the window starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            mediaWindow = sampleWindow(pid, o.mediaSeconds);
            media0 = mediaWindow.front();
            media1 = mediaWindow.back();
            playFieldEnd = sim.status("play");
            mediaOk = media0.ok && media1.ok;
        }
    }
    if (!mediaOk) {
        std::printf("  the call did not reach conversation with the file playing\n");
    } else {
        usageRows(media0, media1, pid);
        sliceRow(mediaWindow, pid);
        row("  VmRSS at start / at end, MB",
            {fmt(static_cast<double>(media0.rssKb) / 1024.0, 1), fmt(static_cast<double>(media1.rssKb) / 1024.0, 1)});
        row("  VmHWM (peak RSS since start), MB", {fmt(static_cast<double>(media1.hwmKb) / 1024.0, 1)});
        threadList(media0, media1);
        // Recordings are counted from the rec field: empty or "-" gives 0, otherwise 1 plus one
        // per ';', so "a;b" gives 2.
        int recordings = recField.empty() || recField == "-" ? 0 : 1;
        for (char c : recField)
            recordings += c == ';';
        std::printf("  simulator status: %d recording(s); play=%s at start, play=%s at end\n", recordings,
                    playField.c_str(), playFieldEnd.c_str());
    }
    // Computed even when the call failed; usage then returns zeros with ok false, and mediaMet
    // stays false through mediaOk.
    const Usage mediaMain = usage(media0, media1, pid, Group::Main);
    const bool mediaMet = mediaOk && mediaMain.runPercent < 1.0;
    std::printf("  wanted: main thread below 1 %% of one core (schedstat): %s (%.4f %% sched, %.4f %% stat)\n\n",
                verdict(mediaMet).c_str(), mediaMain.runPercent, mediaMain.cpuPercent);
    client.hangUp(++id);

    // 5. SIGKILL during a recorded call ---------------------------------------------------------------
    heading("5. SIGKILL " + fmt(o.killAfterMs / 1000.0, 1) + " s after onStartRecord");
    sleepUntilUs(nextCallAt);
    client.skipAll();
    // The position before the request, so that on failure every frame since then can be printed.
    const std::size_t killMark = client.position();
    client.request("makeCall", ++id, std::string("{\"to\":\"") + kNumber + "\",\"cid\":\"bench-kill\"}");
    const auto recordStarted = client.waitRoute("onStartRecord", 10000);
    if (!recordStarted) {
        std::printf("  no onStartRecord; frames since the request:\n");
        for (std::size_t i = killMark; i < client.history().size(); ++i)
            std::printf("    %s\n", client.history()[i].text.c_str());
    } else {
        const std::string path = fileOfEvent(recordStarted->text);
        // The signal goes killAfterMs after the onStartRecord frame was read.
        sleepUntilUs(recordStarted->atUs + static_cast<std::int64_t>(o.killAfterMs) * 1000);
        const std::int64_t killedAt = service.killHard();
        const double heldFor = static_cast<double>(killedAt - recordStarted->atUs) / 1e6;
        // Read after the process has ended, so the file is as the service left it.
        const WavInfo wav = readWav(path);
        std::printf("  recording: %s\n", path.c_str());
        row("  onStartRecord received -> SIGKILL, s", {fmt(heldFor, 3)});
        row("  valid WAV (RIFF/WAVE, fmt, data fits)", {wav.valid ? "yes" : "NO"});
        if (wav.valid) {
            row("  format", {std::to_string(wav.rate) + " Hz " + std::to_string(wav.bits) + "-bit " + std::to_string(wav.channels) + " ch"}, 24);
            row("  audio held (data chunk), s", {fmt(wav.seconds, 3)});
            row("  file size, bytes (header says data)", {std::to_string(wav.fileBytes), std::to_string(wav.dataBytes)});
            // Positive: the file holds more audio than elapsed since the event; negative: that
            // much of the time never reached the file.
            row("  audio held minus time to the kill, s", {fmt(wav.seconds - heldFor, 3)});
        }
    }
    std::printf("\n");

    const Summary dial = summarize(dialMs);
    const Summary answer = summarize(answerMs);
    // With no dial or answer samples the medians print as 0.
    std::printf("Summary: makeCall->dial median %s ms (p90 %s); answer->state 8 median %s ms, processing %s ms; "
                "idle service %s; media main thread %s\n",
                fmt(dial.p50, 2).c_str(), fmt(dial.p90, 2).c_str(), fmt(answer.p50, 2).c_str(),
                fmt(answer.p50 - kNotifyDelayMs, 2).c_str(), verdict(idleMet).c_str(), verdict(mediaMet).c_str());
    std::printf("Total run time: %.0f s; load average at end: %s\n", static_cast<double>(nowUs() - runBegin) / 1e6,
                loadAverage().c_str());
    return 0;
}
