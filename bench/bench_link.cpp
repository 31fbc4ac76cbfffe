// Client link benchmark. Starts the servers as processes and measures them side by side with
// one and the same client (plain POSIX sockets, poll for the many-client cases):
//   baseline    bench_echo_server: FrameDecoder + encodeFrame, answers at once, plain fan-out
//   LinkServer  bench_link_server: orvcore's LinkServer alone (sendTo, NotifyClient)
//   orvbox      the service itself, started with "--l=PORT" in a temporary program folder
// 1. heartbeat reply latency, one client and 50 clients at once;
// 2. broadcast of 1,000 events to 50 clients (LinkServer::NotifyClient against a fan-out loop);
// 3. idle CPU and resident memory of the hidden service with one client after a handshake;
// 4. start-up time from exec to accepting a connection.
// Prints a table; asserts nothing. Options: --quick (10 s idle instead of 60 s), --verbose
// (let the servers' stderr through). All traffic goes to 127.0.0.1.
//
// This is a plain program, not a Google Benchmark suite: the figures need processes, percentiles
// and a side-by-side table rather than per-iteration timings.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_common.h"

namespace {

using namespace bench;

// Settings read by main and handed by reference to every measurement. Server keeps that reference,
// so the Options object has to outlive each Server built from it. Only the command-line flags
// change the defaults: --quick, --verbose and --broadcast.
struct Options {
    bool verbose = false;
    // Seconds between the two idle samples: 60 by default, 10 with --quick.
    int idleSeconds = 60;
    int sequential = 10000;   // heartbeats from one client
    int clients = 50;         // concurrent clients
    int perClient = 1000;     // heartbeats per concurrent client
    int events = 1000;        // events per broadcast
    int rounds = 10;          // broadcast rounds per server (after one warm-up round)
    int starts = 10;          // start-ups per program
    bool broadcastOnly = false; // only the broadcast figures (2 and 2b)
};

// ---------------------------------------------------------------------------------------------
// Client side: POSIX sockets (see bench_common.h).

const std::string kHeartbeat = frame(R"({"t":3})");
// idle() sends this to each server and treats the first answer frame as the end of the handshake,
// whatever that frame holds.
const std::string kHandshake = frame(R"({"t":0,"b":{"user":"bench"}})");

// One socket plus the FrameReader that keeps a partial frame between reads. The copy operations
// are deleted and no move is declared, so a Link can't move; callers that need many of them hold
// each in a unique_ptr.
struct Link {
    int fd = -1;
    FrameReader reader;
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    // Only a descriptor that connectTo handed out is closed; -1 from a failed connect is skipped.
    ~Link()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Blocks until one whole frame came (frames after it in the same read are dropped; the
// callers never have any); false on time-out or close.
bool readOneFrame(Link& link, std::string* payload = nullptr)
{
    char buffer[4096];
    bool got = false;
    // A read can end in the middle of a frame. FrameReader keeps those bytes, and the loop reads
    // again until the callback has fired once.
    while (!got) {
        const ssize_t n = ::recv(link.fd, buffer, sizeof buffer, 0);
        // A signal cuts the call short without any data lost, so the read is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the server closed the link. A negative result also covers the 10 s
        // SO_RCVTIMEO that connectTo sets, so a silent server ends the wait.
        if (n <= 0)
            return false;
        // feed returns false on a header with the sign bit set, which ends the wait as a failure.
        if (!link.reader.feed(buffer, static_cast<std::size_t>(n), [&](std::string_view p) {
                // Only the first frame's payload is copied, and only when the caller gave a
                // destination.
                if (!got && payload)
                    payload->assign(p);
                got = true;
            }))
            return false;
    }
    return true;
}

// One request, one answer frame; the answer's content is not looked at. Every measurement uses
// this with a heartbeat to make sure the server has taken in the connection.
bool roundTrip(Link& link, const std::string& request)
{
    return sendAll(link.fd, request) && readOneFrame(link);
}

// Blocks until count whole frames came; false on time-out or close.
bool readFrames(Link& link, int count)
{
    char buffer[4096];
    int got = 0;
    while (got < count) {
        const ssize_t n = ::recv(link.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // Every frame in a read counts. If the last read brings more frames than asked for, got
        // passes count and the function returns false.
        if (!link.reader.feed(buffer, static_cast<std::size_t>(n), [&](std::string_view) { ++got; }))
            return false;
    }
    return got == count;
}

// A login that asks for numbered events; the answer is {"type":3} and the version.
const std::string kNumberedLogin = frame(R"({"t":2,"b":{"seq":true}})");

// ---------------------------------------------------------------------------------------------
// Server processes.

QString benchDir()
{
    // The two helper servers are looked up in the folder that holds this program.
    return QCoreApplication::applicationDirPath();
}

QString serviceBinary()
{
    // ORV_PROGRAM_DIR is a compile-time macro naming the folder of the built service.
    return QStringLiteral(ORV_PROGRAM_DIR) + QStringLiteral("/orvbox");
}

// The nice value the service gives itself.
constexpr int kServicePriority = 19;

// One server process in its own temporary folder, with the environment the end-to-end tests
// give the service: per-user folders inside the temporary folder, no display.
class Server {
public:
    // Picks the program and the extra arguments in launch().
    enum class Kind { Baseline, LinkServer, Service };

    // Members are built in declaration order, so mDir already exists when the body runs. For the
    // service, the binary is copied into it, and the copy gets the source's permissions so that it
    // can be run. A failed copy is not checked here; it shows up later when launch() fails.
    Server(Kind kind, const Options& options, QStringList extraArgs = {})
        : mKind(kind)
        , mOptions(options)
        , mExtraArgs(std::move(extraArgs))
    {
        if (kind == Kind::Service) {
            // A program folder of its own: the service keeps its lock, logs and settings there.
            const QString target = mDir.filePath(QStringLiteral("orvbox"));
            QFile::copy(serviceBinary(), target);
            QFile(target).setPermissions(QFile(serviceBinary()).permissions());
        }
    }

    // A process that is still running is killed, and the temporary folder goes away with the
    // members.
    ~Server() { stop(); }

    // Labels for the table and the messages.
    static const char* name(Kind kind)
    {
        switch (kind) {
        case Kind::Baseline:
            return "baseline";
        case Kind::LinkServer:
            return "LinkServer";
        case Kind::Service:
            return "orvbox";
        }
        return "?";
    }

    // Starts the process; does not wait for the port.
    bool launch()
    {
        // A fresh free port on every launch, so a Server that is started again listens on a new
        // port.
        mPort = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME, the XDG data, config and runtime folders all point into the temporary folder, so
        // each run starts with empty settings and leaves nothing behind.
        env.insert(QStringLiteral("HOME"), mDir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), mDir.filePath(QStringLiteral("home/data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), mDir.filePath(QStringLiteral("home/config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), mDir.path());
        // With both display variables removed, the service gets no display to open a window on.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        mProcess.setProcessEnvironment(env);
        mProcess.setWorkingDirectory(mDir.path());
        // Standard output is always thrown away. Standard error is too, unless --verbose passes it
        // through.
        mProcess.setStandardOutputFile(QProcess::nullDevice());
        if (mOptions.verbose)
            mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            mProcess.setStandardErrorFile(QProcess::nullDevice());

        // The service drops itself to the lowest scheduling priority (nice 19) at start; the
        // helper servers are started at that priority too, so that other load on the machine
        // reaches all three alike.
        // Every server also ends with this program, however it ends.
        const bool lowerPriority = mKind != Kind::Service;
        // The modifier runs in the child after fork and before exec. PR_SET_PDEATHSIG makes the
        // kernel send SIGKILL to the child when this program dies. Only the helpers are lowered to
        // nice 19 here, because the service does that to itself.
        mProcess.setChildProcessModifier([lowerPriority] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (lowerPriority)
                ::setpriority(PRIO_PROCESS, 0, kServicePriority);
        });

        // Each of the three programs takes its listening port as --l=PORT.
        QStringList args{QStringLiteral("--l=%1").arg(mPort)};
        QString program;
        switch (mKind) {
        case Kind::Baseline:
            program = benchDir() + QStringLiteral("/bench_echo_server");
            break;
        case Kind::LinkServer:
            program = benchDir() + QStringLiteral("/bench_link_server");
            // Only the LinkServer helper is given a logs folder, inside its temporary folder.
            args << QStringLiteral("--logs=") + mDir.filePath(QStringLiteral("logs"));
            break;
        case Kind::Service:
            program = mDir.filePath(QStringLiteral("orvbox"));
            break;
        }
        args << mExtraArgs;
        // The clock starts just before start(), so start-up figures include fork and exec.
        mStarted = Clock::now();
        mProcess.start(program, args);
        // Waits up to 5 s for the process to exist, not for it to listen.
        return mProcess.waitForStarted(5000);
    }

    // processEvents lets QProcess take note of a child that has already ended before its state is
    // read.
    bool running()
    {
        QCoreApplication::processEvents();
        return mProcess.state() == QProcess::Running;
    }

    // Polls the port until a connection is accepted; the time from exec in microseconds, or
    // nothing when the process ended or the time-out passed.
    std::optional<double> waitAccepting(int timeoutMs = 10000)
    {
        // The deadline counts from exec, not from this call, so a call made late gets less than
        // timeoutMs.
        const auto deadline = mStarted + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            // Each try is a full TCP connect that is closed at once; the first one accepted gives
            // the figure.
            const int fd = connectTo(mPort);
            if (fd >= 0) {
                const auto at = Clock::now();
                ::close(fd);
                return microsSince(mStarted, at);
            }
            // Gives up at once when the process has ended, instead of waiting out the deadline.
            if (mProcess.state() == QProcess::NotRunning)
                return std::nullopt;
            // Tries are 200 µs apart, which sets the grain of the start-up figures.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }

    // Launches and waits up to 10 s for the port; false on either failure.
    bool start() { return launch() && waitAccepting().has_value(); }

    // SIGKILL through QProcess::kill, then up to 5 s for the process to be reaped. Nothing happens
    // when it is not running.
    void stop()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }

    // Sleeps until at least ms have passed since exec.
    void settle(int ms) const { std::this_thread::sleep_until(mStarted + std::chrono::milliseconds(ms)); }

    int port() const { return mPort; }
    // The pid is what sampleProcess reads /proc with.
    qint64 pid() const { return mProcess.processId(); }
    Kind kind() const { return mKind; }

private:
    Kind mKind;
    const Options& mOptions;
    QStringList mExtraArgs;
    // Declared before mProcess, so the folder exists before the constructor body uses it. Members
    // are destroyed in reverse order, so the process object goes before the folder.
    QTemporaryDir mDir;
    QProcess mProcess;
    int mPort = 0;
    // Set in launch(); waitAccepting() and settle() both measure from it.
    Clock::time_point mStarted;
};

// ---------------------------------------------------------------------------------------------
// 1. Heartbeat latency.

struct LatencyResult {
    // Stays false when there were no samples or a step failed; the table then prints "failed".
    bool ok = false;
    double p50 = 0, p99 = 0, mean = 0, max = 0, perSecond = 0;
};

// percentile takes its own copy of the samples and sorts it. For 10,000 samples, p99 picks index
// ceil(9900) - 1 = 9899. perSecond divides the number of samples by the given seconds.
LatencyResult summarize(const std::vector<double>& samples, double seconds)
{
    LatencyResult r;
    if (samples.empty())
        return r;
    r.ok = true;
    r.p50 = percentile(samples, 50);
    r.p99 = percentile(samples, 99);
    r.max = *std::max_element(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    r.mean = sum / static_cast<double>(samples.size());
    r.perSecond = static_cast<double>(samples.size()) / seconds;
    return r;
}

LatencyResult sequentialLatency(int port, int count)
{
    Link link;
    link.fd = connectTo(port);
    if (link.fd < 0)
        return {};
    // 1000 round trips that warm up both sides and are not recorded.
    const int warmup = 1000;
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    Clock::time_point begin;
    for (int i = 0; i < warmup + count; ++i) {
        // The rate clock starts at the first measured round trip, so warm-up time is left out.
        // With count 0 there are no samples, and the result is not ok.
        if (i == warmup)
            begin = Clock::now();
        const auto t0 = Clock::now();
        // Any failed round trip fails the whole figure rather than dropping one sample.
        if (!roundTrip(link, kHeartbeat))
            return {};
        const auto t1 = Clock::now();
        if (i >= warmup)
            samples.push_back(microsSince(t0, t1));
    }
    return summarize(samples, microsSince(begin, Clock::now()) / 1e6);
}

// Every client sends its next heartbeat as soon as the answer to the previous one came; all
// clients run at once from one poll loop.
LatencyResult concurrentLatency(int port, int clients, int perClient)
{
    // unique_ptr because a Link can neither be copied nor moved.
    std::vector<std::unique_ptr<Link>> links;
    for (int i = 0; i < clients; ++i) {
        auto link = std::make_unique<Link>();
        link->fd = connectTo(port);
        // One round trip each: the server has taken the connection in before the clock starts.
        if (link->fd < 0 || !roundTrip(*link, kHeartbeat))
            return {};
        links.push_back(std::move(link));
    }
    // 50 answers per client are warm-up and not recorded.
    const int warmup = 50;
    const int total = warmup + perClient;
    // Each client has exactly one heartbeat in flight, so one send time per client is enough.
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(clients));
    std::vector<int> answered(static_cast<std::size_t>(clients), 0);
    std::vector<pollfd> fds(static_cast<std::size_t>(clients));
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(clients * perClient));

    // Unlike the sequential case, this clock covers the warm-up answers as well, so the rate
    // divides the recorded samples by a time that includes warm-up.
    const auto begin = Clock::now();
    for (int i = 0; i < clients; ++i) {
        fds[static_cast<std::size_t>(i)] = {links[static_cast<std::size_t>(i)]->fd, POLLIN, 0};
        sentAt[static_cast<std::size_t>(i)] = Clock::now();
        if (!sendAll(links[static_cast<std::size_t>(i)]->fd, kHeartbeat))
            return {};
    }
    int unfinished = clients;
    // A two-minute cap on the whole concurrent run; on expiry the figure fails.
    const auto deadline = begin + std::chrono::seconds(120);
    char buffer[4096];
    while (unfinished > 0) {
        if (Clock::now() > deadline)
            return {};
        // The one-second poll time-out lets the loop check the deadline even when nothing arrives.
        const int ready = ::poll(fds.data(), fds.size(), 1000);
        if (ready < 0 && errno != EINTR)
            return {};
        // When poll timed out or was interrupted, ready is not positive and no client is scanned
        // this pass.
        for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // MSG_DONTWAIT keeps a readiness report with no data behind it from blocking the whole
            // loop.
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                return {};
            }
            // One timestamp per read: all frames that came in the same read share it.
            const auto now = Clock::now();
            int frames = 0;
            if (!links[i]->reader.feed(buffer, static_cast<std::size_t>(n), [&](std::string_view) { ++frames; }))
                return {};
            for (int f = 0; f < frames; ++f) {
                // Answers 0 to 49 are warm-up. After that, every answer is a sample, up to total =
                // 50 + perClient. With 50 clients of 1000 each, that gives 50,000 samples.
                if (answered[i] >= warmup)
                    samples.push_back(microsSince(sentAt[i], now));
                if (++answered[i] == total) {
                    --unfinished;
                    // A finished client no longer asks poll for input; the others go on.
                    fds[i].events = 0;
                } else {
                    // The send time is taken right before the next heartbeat, so the gap spent on
                    // other clients' frames is not counted.
                    sentAt[i] = Clock::now();
                    if (!sendAll(fds[i].fd, kHeartbeat))
                        return {};
                }
            }
        }
    }
    return summarize(samples, microsSince(begin, Clock::now()) / 1e6);
}

// ---------------------------------------------------------------------------------------------
// 3. Idle.

struct ProcessSample {
    bool ok = false;
    long long ticks = 0;          // utime + stime from /proc/PID/stat
    long long runNs = 0;          // sum over the threads of /proc/PID/task/*/schedstat
    long long switches = 0;       // voluntary + involuntary context switches of all threads
    long long rssKb = 0, hwmKb = 0;
    int threads = 0;
    Clock::time_point at;
};

// Reads stat, status and each thread's schedstat and status. A process that no longer exists gives
// empty texts, so the fields stay zero.
ProcessSample sampleProcess(qint64 pid)
{
    ProcessSample s;
    s.at = Clock::now();
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const std::string stat = readText(proc / "stat");
    // The command name in parentheses may itself hold spaces or ')', so the last ')' marks where
    // the numbered fields begin.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return s;
    // Fields after the command: state is field 3, utime field 14, stime field 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Tokens for fields 3 to 15 are read; only utime (14) and stime (15) are summed, in clock
    // ticks.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15)
            s.ticks += std::atoll(field.c_str());
    }
    const std::string status = readText(proc / "status");
    // VmRSS, VmHWM and Threads are read from status; the two memory values are in kB.
    s.rssKb = statusField(status, "VmRSS");
    s.hwmKb = statusField(status, "VmHWM");
    s.threads = static_cast<int>(statusField(status, "Threads"));
    std::error_code ec;
    // The error_code form makes a vanished task folder set ec instead of throwing.
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
        // atoll reads only the first number of schedstat: the thread's time on a CPU, in
        // nanoseconds.
        s.runNs += std::atoll(readText(task.path() / "schedstat").c_str());
        const std::string taskStatus = readText(task.path() / "status");
        s.switches += statusField(taskStatus, "voluntary_ctxt_switches")
                      + statusField(taskStatus, "nonvoluntary_ctxt_switches");
    }
    // Counts as a sample only if the thread folder could be read and the resident size is above
    // zero.
    s.ok = !ec && s.rssKb > 0;
    return s;
}

// ---------------------------------------------------------------------------------------------
// 2. Broadcast.

struct BroadcastResult {
    bool ok = false;
    double medianMs = 0, bestMs = 0, worstMs = 0;
    // The server's own CPU time per round (all its threads, from schedstat), when its process
    // was given: unlike the wall time, hardly moved by other work on the machine.
    double cpuMedianMs = 0;
};

// Connects the clients, the first numbered of them logged in for numbered events, then per
// round: one client sends the trigger word with the count, and the clock runs until every client
// holds all events (each checked to end with CR LF, and to carry its number where asked for).
BroadcastResult broadcast(int port, const Options& o, const char* word = "broadcast", int numbered = 0,
                          qint64 serverPid = 0)
{
    // Each client first gets one heartbeat round trip, so the server has taken it in before any
    // broadcast.
    std::vector<std::unique_ptr<Link>> links;
    for (int i = 0; i < o.clients; ++i) {
        auto link = std::make_unique<Link>();
        link->fd = connectTo(port);
        if (link->fd < 0 || !roundTrip(*link, kHeartbeat))
            return {};
        // A numbered login answers with two frames, both read here so they don't count as events.
        if (i < numbered && !(sendAll(link->fd, kNumberedLogin) && readFrames(*link, 2)))
            return {};
        links.push_back(std::move(link));
    }
    // For example "broadcast 1000", sent as one frame.
    const std::string trigger = frame(std::string(word) + " " + std::to_string(o.events));
    std::vector<double> times, cpu;
    // 64 KiB per read, because all clients' events come in at once.
    char buffer[65536];
    // rounds + 1 passes; round 0 is left out of the figures.
    for (int round = 0; round <= o.rounds; ++round) {
        // Counts and the poll set are rebuilt each round, because clients that finished had their
        // events cleared.
        std::vector<int> received(links.size(), 0);
        std::vector<pollfd> fds;
        for (const auto& link : links)
            fds.push_back({link->fd, POLLIN, 0});
        bool wellFormed = true;
        // The server's CPU is read just before the trigger, and only when a pid was given.
        const ProcessSample cpu0 = serverPid > 0 ? sampleProcess(serverPid) : ProcessSample{};
        const auto t0 = Clock::now();
        // Client 0 sends the trigger and is also one of the receivers.
        if (!sendAll(links[0]->fd, trigger))
            return {};
        std::size_t complete = 0;
        // Each round has 60 s before the whole result fails.
        const auto deadline = t0 + std::chrono::seconds(60);
        while (complete < links.size()) {
            if (Clock::now() > deadline)
                return {};
            const int ready = ::poll(fds.data(), fds.size(), 1000);
            if (ready < 0 && errno != EINTR)
                return {};
            for (std::size_t i = 0; i < fds.size() && ready > 0; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    return {};
                }
                const bool wantsNumber = static_cast<int>(i) < numbered;
                if (!links[i]->reader.feed(buffer, static_cast<std::size_t>(n), [&](std::string_view p) {
                        // Every event payload has to end in CR LF.
                        if (p.size() < 2 || p.substr(p.size() - 2) != "\r\n")
                            wellFormed = false;
                        // Numbered clients must see ",\"seq\":" in every event, and the others
                        // never.
                        if (wantsNumber != (p.find(",\"seq\":") != std::string_view::npos))
                            wellFormed = false;
                        ++received[i];
                    }))
                    return {};
                // Clearing events makes sure each client adds to complete only once.
                if (received[i] >= o.events && fds[i].events) {
                    fds[i].events = 0;
                    ++complete;
                }
            }
        }
        const auto t1 = Clock::now();
        // Afterwards the count has to be exact, so more events than asked for also fail the round.
        for (int r : received) {
            if (r != o.events)
                wellFormed = false;
        }
        if (!wellFormed)
            return {};
        if (round > 0) { // round 0 warms up
            times.push_back(microsSince(t0, t1) / 1000.0);
            // Server CPU per round is the growth in summed schedstat nanoseconds, in ms.
            if (serverPid > 0)
                cpu.push_back((sampleProcess(serverPid).runNs - cpu0.runNs) / 1e6);
        }
    }
    BroadcastResult r;
    r.ok = true;
    r.medianMs = median(times);
    r.bestMs = *std::min_element(times.begin(), times.end());
    r.worstMs = *std::max_element(times.begin(), times.end());
    // Zero when no pid was given, since no CPU figures were taken.
    r.cpuMedianMs = cpu.empty() ? 0 : median(cpu);
    return r;
}


struct IdleResult {
    bool ok = false;
    double seconds = 0;
    double cpuPercent = 0;       // from utime + stime
    double runPercent = 0;       // from schedstat, finer grained
    double cpuMs = 0, runMs = 0;
    double wakeupsPerSecond = 0;
    double rssStartMb = 0, rssEndMb = 0, hwmMb = 0;
    int threads = 0;
};

// Both samples must be ok; the figures are the differences between the later and the earlier one.
IdleResult idleFigures(const ProcessSample& a, const ProcessSample& b)
{
    IdleResult r;
    if (!a.ok || !b.ok)
        return r;
    // Clock ticks per second turn stat's utime and stime into ms.
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    r.ok = true;
    r.seconds = microsSince(a.at, b.at) / 1e6;
    r.cpuMs = static_cast<double>(b.ticks - a.ticks) * 1000.0 / ticksPerSecond;
    r.runMs = static_cast<double>(b.runNs - a.runNs) / 1e6;
    // A share of one core in percent: cpuMs / (seconds × 1000) × 100. For example, 30 ms over 60 s
    // gives 0.05.
    r.cpuPercent = r.cpuMs / 10.0 / r.seconds;
    r.runPercent = r.runMs / 10.0 / r.seconds;
    // Every context switch counts as a wake-up; voluntary and forced ones are added together.
    r.wakeupsPerSecond = static_cast<double>(b.switches - a.switches) / r.seconds;
    r.rssStartMb = static_cast<double>(a.rssKb) / 1024.0;
    r.rssEndMb = static_cast<double>(b.rssKb) / 1024.0;
    r.hwmMb = static_cast<double>(b.hwmKb) / 1024.0;
    r.threads = b.threads;
    return r;
}

// Both programs idle at the same time, each with one client that has handshaken and then
// sends nothing. Sampling starts 4 s after exec, past the service's start-up wait.
std::pair<IdleResult, IdleResult> idle(const Options& o)
{
    // Both programs run at once, so other load on the machine reaches both alike.
    Server baseline(Server::Kind::Baseline, o);
    Server service(Server::Kind::Service, o);
    // The service starts first, and the baseline is started only once the service accepts.
    if (!service.start() || !baseline.start())
        return {};
    Link toService, toBaseline;
    toService.fd = connectTo(service.port());
    toBaseline.fd = connectTo(baseline.port());
    if (toService.fd < 0 || toBaseline.fd < 0 || !roundTrip(toService, kHandshake)
        || !roundTrip(toBaseline, kHandshake))
        return {};
    // The wait is measured from the service's exec; the baseline started later and so has settled
    // for less time.
    service.settle(4000);
    // Samples are taken in pairs, service then baseline, so the two windows nearly match.
    const ProcessSample s0 = sampleProcess(service.pid());
    const ProcessSample b0 = sampleProcess(baseline.pid());
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    const ProcessSample s1 = sampleProcess(service.pid());
    const ProcessSample b1 = sampleProcess(baseline.pid());
    // A program that died during the idle time would make its figures meaningless, so the whole
    // result fails.
    if (!service.running() || !baseline.running())
        return {};
    // Baseline first, then service, in the order main unpacks them.
    return {idleFigures(b0, b1), idleFigures(s0, s1)};
}

// ---------------------------------------------------------------------------------------------
// 4. Start-up.

struct StartupResult {
    bool ok = false;
    double medianMs = 0, bestMs = 0, worstMs = 0;
    int count = 0;
};

StartupResult startup(Server::Kind kind, const Options& o)
{
    std::vector<double> times;
    for (int i = 0; i < o.starts; ++i) {
        Server server(kind, o); // a fresh temporary program folder each time
        if (!server.launch())
            return {};
        // Up to 10 s from exec; the process is killed whether or not it got there.
        const std::optional<double> us = server.waitAccepting();
        server.stop();
        if (!us)
            return {};
        // Microseconds to milliseconds.
        times.push_back(*us / 1000.0);
    }
    StartupResult r;
    r.ok = true;
    r.count = static_cast<int>(times.size());
    r.medianMs = median(times);
    r.bestMs = *std::min_element(times.begin(), times.end());
    r.worstMs = *std::max_element(times.begin(), times.end());
    return r;
}

// ---------------------------------------------------------------------------------------------
// Output.

void row(const std::string& label, const std::vector<std::string>& cells)
{
    // A 34-wide label, then 12-wide right-aligned cells.
    std::printf("  %-34s", label.c_str());
    for (const auto& c : cells)
        std::printf(" %12s", c.c_str());
    std::printf("\n");
}

void note(const char* text)
{
    std::printf("  %s\n", text);
    // Flushing makes each note show at once, even when the output goes through a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    // An unknown argument prints the usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            o.idleSeconds = 10;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--broadcast")
            o.broadcastOnly = true;
        else {
            std::fprintf(stderr, "usage: bench_link [--quick] [--verbose] [--broadcast]\n");
            return 2;
        }
    }
    // All three programs must exist before any server is started; a missing one also exits with 2.
    for (const QString& path : {serviceBinary(), benchDir() + QStringLiteral("/bench_echo_server"),
                                benchDir() + QStringLiteral("/bench_link_server")}) {
        if (!QFile::exists(path)) {
            std::fprintf(stderr, "bench_link: %s is missing; build orvbox, bench_echo_server and bench_link_server\n",
                         qPrintable(path));
            return 2;
        }
    }
    const auto runBegin = Clock::now();
    std::printf("Client link benchmark: %u cores, all traffic on 127.0.0.1\n",
                std::thread::hardware_concurrency());
    std::printf("  baseline   = bench_echo_server (FrameDecoder + encodeFrame, answers at once)\n");
    std::printf("  LinkServer = bench_link_server (orvcore LinkServer alone: sendTo / NotifyClient)\n");
    std::printf("  orvbox     = the service, --l=PORT, window hidden, temporary program folder\n");
    std::printf("  all three run at nice %d (the service sets it itself); load average at start: %s\n\n",
                kServicePriority, loadAverage().c_str());
    std::fflush(stdout);

    bool latencyMet = true;
    // Prints "-" instead of dividing when the reference is zero or less.
    auto ratio = [](double a, double b) { return b > 0 ? fmt(a / b, 2) + "x" : std::string("-"); };
    if (!o.broadcastOnly) {
        // 1. Latency -------------------------------------------------------------------------------
        std::printf("1. Heartbeat reply latency, microseconds ({\"t\":3} -> {\"type\":3})\n");
        std::fflush(stdout);
        // The service writes an "Enter"/"Leave ProcessMessage" line to its day log for every
        // message while enter/leave tracing is on, which it is by default; "--logsip=0" turns it
        // off, so the fourth column shows what those lines cost.
        constexpr int kServers = 4;
        // Indexes 0 to 3 follow the servers array: baseline, LinkServer, orvbox, orvbox
        // --logsip=0.
        LatencyResult seq[kServers], con[kServers];
        {
            // All four servers run together inside this block and are killed when it ends, before
            // the table is printed.
            Server service(Server::Kind::Service, o);
            Server quiet(Server::Kind::Service, o, {QStringLiteral("--logsip=0")});
            Server baseline(Server::Kind::Baseline, o);
            Server link(Server::Kind::LinkServer, o);
            if (!service.start() || !quiet.start() || !baseline.start() || !link.start()) {
                std::printf("  a server did not start\n");
                return 1;
            }
            // The quiet service started last, so waiting on its exec time covers the other service
            // as well.
            quiet.settle(4000); // past the service's start-up wait
            Server* servers[kServers] = {&baseline, &link, &service, &quiet};
            for (int k = 0; k < kServers; ++k)
                seq[k] = sequentialLatency(servers[k]->port(), o.sequential);
            for (int k = 0; k < kServers; ++k)
                con[k] = concurrentLatency(servers[k]->port(), o.clients, o.perClient);
        }
        // The field is chosen by pointer to member, so one lambda serves every figure.
        auto cell = [](const LatencyResult& r, double LatencyResult::*field, int decimals = 1) {
            return r.ok ? fmt(r.*field, decimals) : std::string("failed");
        };
        row("", {"baseline", "LinkServer", "orvbox", "orvbox/base", "wanted", "no trace"});
        const std::string seqLabel = "1 client, " + std::to_string(o.sequential) + " sequential";
        const std::string conLabel = std::to_string(o.clients) + " clients x " + std::to_string(o.perClient);
        // Holds a reference to each label string and a pointer to its result array.
        struct {
            const std::string& label;
            LatencyResult* r;
        } groups[] = {{seqLabel, seq}, {conLabel, con}};
        for (const auto& g : groups) {
            const bool ok = g.r[0].ok && g.r[2].ok;
            // The goal uses the service and the baseline only. For example, with a baseline p50 of
            // 40 µs, the service may take up to 60 µs; a failed result of either side counts as
            // not met.
            const bool p50Met = ok && g.r[2].p50 <= 1.5 * g.r[0].p50;
            const bool p99Met = ok && g.r[2].p99 <= 2.0 * g.r[0].p99;
            latencyMet = latencyMet && p50Met && p99Met;
            // A wanted value of "-" leaves both the ratio and the wanted cells empty; an empty
            // string keeps the ratio and shows nothing under wanted.
            auto line = [&](const char* label, double LatencyResult::*field, int decimals, std::string wanted) {
                row(label, {cell(g.r[0], field, decimals), cell(g.r[1], field, decimals),
                            cell(g.r[2], field, decimals),
                            wanted == "-" ? std::string() : ratio(g.r[2].*field, g.r[0].*field),
                            wanted == "-" ? std::string() : wanted, cell(g.r[3], field, decimals)});
            };
            std::printf("  %s\n", g.label.c_str());
            line("    p50", &LatencyResult::p50, 1, "<=1.5x " + verdict(p50Met));
            line("    p99", &LatencyResult::p99, 1, "<=2x " + verdict(p99Met));
            line("    mean", &LatencyResult::mean, 1, "");
            line("    max", &LatencyResult::max, 0, "-");
            line("    heartbeats per second", &LatencyResult::perSecond, 0, "-");
        }
        std::printf("  (no trace = orvbox --logsip=0: enter/leave trace lines off)\n");
        std::printf("\n");
        std::fflush(stdout);
    }

    // 2. Broadcast -----------------------------------------------------------------------------
    std::printf("2. Broadcast: %d events to %d clients, trigger sent -> every client has all, ms\n",
                o.events, o.clients);
    note("(median of rounds after one warm-up round; the service has no broadcast request, so");
    note(" LinkServer::NotifyClient runs in bench_link_server; the baseline loops over encodeFrame)");
    BroadcastResult fanOut, notify;
    {
        Server baseline(Server::Kind::Baseline, o);
        Server link(Server::Kind::LinkServer, o);
        if (!baseline.start() || !link.start()) {
            std::printf("  a server did not start\n");
            return 1;
        }
        // Both runs use the default word "broadcast" with no numbered clients and no CPU sampling.
        fanOut = broadcast(baseline.port(), o);
        notify = broadcast(link.port(), o);
    }
    auto bcell = [](const BroadcastResult& r, double BroadcastResult::*field) {
        return r.ok ? fmt(r.*field, 1) : std::string("failed");
    };
    row("", {"baseline", "NotifyClient", "ratio"});
    row("  median", {bcell(fanOut, &BroadcastResult::medianMs), bcell(notify, &BroadcastResult::medianMs),
                     fanOut.ok && notify.ok ? ratio(notify.medianMs, fanOut.medianMs) : "-"});
    row("  best", {bcell(fanOut, &BroadcastResult::bestMs), bcell(notify, &BroadcastResult::bestMs), ""});
    row("  worst", {bcell(fanOut, &BroadcastResult::worstMs), bcell(notify, &BroadcastResult::worstMs), ""});
    if (fanOut.ok && notify.ok) {
        // For example, 1000 events × 50 clients = 50,000 frames; at a median of 25 ms, that is
        // 2,000,000 frames per second.
        const double frames = static_cast<double>(o.events) * o.clients;
        row("  frames delivered per second", {fmt(frames / fanOut.medianMs * 1000.0, 0),
                                              fmt(frames / notify.medianMs * 1000.0, 0), ""});
    }
    std::printf("\n");
    std::fflush(stdout);

    // 2b. The journal's cost -------------------------------------------------------------------
    std::printf("2b. The event journal on the broadcast path: %d events to %d clients, one LinkServer\n",
                o.events, o.clients);
    note("(no journal = broadcastReply, the same sending without numbering or keeping the event;");
    note(" the three take turns, run after run; each figure is a median over all rounds of its");
    note(" runs. CPU = the server's own CPU time per broadcast, the figure the goal is read from:");
    note(" the wall time moves with whatever else the machine does)");
    constexpr int kJournalRuns = 3;
    // Index 0 is "replies" (no journal), 1 is "broadcast" with no numbered client, 2 is
    // "broadcast" with every client numbered.
    std::vector<double> wall[3], cpu[3];
    bool journalRan = true;
    {
        Server link(Server::Kind::LinkServer, o);
        if (!link.start()) {
            std::printf("  the server did not start\n");
            return 1;
        }
        // After any failure, no further run starts; the failed run's zero figures are still
        // stored.
        for (int run = 0; run < kJournalRuns && journalRan; ++run) {
            const BroadcastResult r[3] = {broadcast(link.port(), o, "replies", 0, link.pid()),
                                          broadcast(link.port(), o, "broadcast", 0, link.pid()),
                                          broadcast(link.port(), o, "broadcast", o.clients, link.pid())};
            for (int k = 0; k < 3; ++k) {
                journalRan = journalRan && r[k].ok;
                wall[k].push_back(r[k].medianMs);
                cpu[k].push_back(r[k].cpuMedianMs);
            }
        }
    }
    // The percentage added over the no-journal figure. For example, medians of 10.5 and 10.0 ms
    // give "5.0 %".
    auto added = [](const std::vector<double>* figures, int k) {
        return fmt((median(figures[k]) / median(figures[0]) - 1.0) * 100.0, 1) + " %";
    };
    // The goal is read from CPU alone: both journal variants within 110 % of the no-journal
    // median.
    const bool journalMet = journalRan && median(cpu[1]) <= 1.1 * median(cpu[0]) && median(cpu[2]) <= 1.1 * median(cpu[0]);
    row("", {"no journal", "none numbered", "all numbered", "wanted"});
    if (journalRan) {
        row("  CPU, ms (median of run medians)", {fmt(median(cpu[0]), 1), fmt(median(cpu[1]), 1), fmt(median(cpu[2]), 1), ""});
        row("  CPU added by the journal", {"", added(cpu, 1), added(cpu, 2), "<=10 % " + verdict(journalMet)});
        row("  wall, ms (median of run medians)", {fmt(median(wall[0]), 1), fmt(median(wall[1]), 1), fmt(median(wall[2]), 1), ""});
        row("  wall added", {"", added(wall, 1), added(wall, 2), ""});
        // One row per run, holding that run's CPU and wall medians for each variant.
        for (int run = 0; run < kJournalRuns; ++run) {
            row("  run " + std::to_string(run + 1) + ": CPU / wall, ms",
                {fmt(cpu[0][run], 1) + " / " + fmt(wall[0][run], 0), fmt(cpu[1][run], 1) + " / " + fmt(wall[1][run], 0),
                 fmt(cpu[2][run], 1) + " / " + fmt(wall[2][run], 0), ""});
        }
    } else {
        row("  failed", {"", "", "", ""});
    }
    std::printf("\n");
    std::fflush(stdout);

    // --broadcast stops here, with a summary of the broadcast figures alone.
    if (o.broadcastOnly) {
        std::printf("Summary: broadcast NotifyClient/baseline %s; journal on the broadcast path %s\n",
                    fanOut.ok && notify.ok ? ratio(notify.medianMs, fanOut.medianMs).c_str() : "-",
                    verdict(journalMet).c_str());
        return 0;
    }

    // 4. Start-up (before the long idle run) ---------------------------------------------------
    const StartupResult startBase = startup(Server::Kind::Baseline, o);
    // Each service start builds a fresh folder and copies the binary again, so no lock or setting
    // carries over between starts.
    const StartupResult startService = startup(Server::Kind::Service, o);

    // 3. Idle ----------------------------------------------------------------------------------
    std::printf("3. Idle for %d s, one client connected after a handshake (sampling from 4 s after exec)\n",
                o.idleSeconds);
    std::fflush(stdout);
    // Binds in the order idle() returns: baseline first, then service.
    const auto [idleBase, idleService] = idle(o);
    auto icell = [](const IdleResult& r, double IdleResult::*field, int decimals) {
        return r.ok ? fmt(r.*field, decimals) : std::string("failed");
    };
    row("", {"baseline", "orvbox", "wanted"});
    // The idle CPU goal is read from the stat-tick share, and only for the service.
    row("  CPU, % of one core (stat ticks)", {icell(idleBase, &IdleResult::cpuPercent, 4),
                                              icell(idleService, &IdleResult::cpuPercent, 4),
                                              "<0.05 " + verdict(idleService.ok && idleService.cpuPercent < 0.05)});
    row("  CPU time, ms (stat ticks)", {icell(idleBase, &IdleResult::cpuMs, 0),
                                        icell(idleService, &IdleResult::cpuMs, 0), ""});
    row("  run time, ms (schedstat)", {icell(idleBase, &IdleResult::runMs, 2),
                                       icell(idleService, &IdleResult::runMs, 2), ""});
    row("  CPU, % of one core (schedstat)", {icell(idleBase, &IdleResult::runPercent, 4),
                                             icell(idleService, &IdleResult::runPercent, 4), ""});
    row("  context switches per second", {icell(idleBase, &IdleResult::wakeupsPerSecond, 2),
                                          icell(idleService, &IdleResult::wakeupsPerSecond, 2), ""});
    // The memory goal uses resident size at the first sample, 4 s after exec.
    row("  VmRSS after start, MB", {icell(idleBase, &IdleResult::rssStartMb, 1),
                                    icell(idleService, &IdleResult::rssStartMb, 1),
                                    "<40 " + verdict(idleService.ok && idleService.rssStartMb < 40)});
    row("  VmRSS after idle, MB", {icell(idleBase, &IdleResult::rssEndMb, 1),
                                   icell(idleService, &IdleResult::rssEndMb, 1), ""});
    row("  VmHWM (peak RSS), MB", {icell(idleBase, &IdleResult::hwmMb, 1),
                                   icell(idleService, &IdleResult::hwmMb, 1), ""});
    row("  threads", {idleBase.ok ? std::to_string(idleBase.threads) : "failed",
                      idleService.ok ? std::to_string(idleService.threads) : "failed", ""});
    std::printf("\n");

    std::printf("4. Start-up: exec -> first accepted connection on --l=PORT, ms (%d starts, fresh folder each)\n",
                o.starts);
    auto scell = [](const StartupResult& r, double StartupResult::*field) {
        return r.ok ? fmt(r.*field, 1) : std::string("failed");
    };
    row("", {"baseline", "orvbox", "wanted"});
    // The start-up goal uses the median over all starts, in ms.
    row("  median", {scell(startBase, &StartupResult::medianMs), scell(startService, &StartupResult::medianMs),
                     "<250 " + verdict(startService.ok && startService.medianMs < 250)});
    row("  best", {scell(startBase, &StartupResult::bestMs), scell(startService, &StartupResult::bestMs), ""});
    row("  worst", {scell(startBase, &StartupResult::worstMs), scell(startService, &StartupResult::worstMs), ""});
    std::printf("\n");

    // The same criteria as the tables, gathered on one line.
    std::printf("Summary: latency %s; idle CPU %s; memory %s; start-up %s; broadcast NotifyClient/baseline %s; "
                "journal on the broadcast path %s\n",
                verdict(latencyMet).c_str(), verdict(idleService.ok && idleService.cpuPercent < 0.05).c_str(),
                verdict(idleService.ok && idleService.rssStartMb < 40).c_str(),
                verdict(startService.ok && startService.medianMs < 250).c_str(),
                fanOut.ok && notify.ok ? ratio(notify.medianMs, fanOut.medianMs).c_str() : "-",
                verdict(journalMet).c_str());
    // The total time counts from just after the argument and binary checks until now.
    std::printf("Total run time: %.0f s; load average at end: %s\n", microsSince(runBegin, Clock::now()) / 1e6,
                loadAverage().c_str());
    return 0;
}
