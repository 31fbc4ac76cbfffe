// The SIP line's figures, side by side in one run:
//
//  - "makeCall" to INVITE: from the request leaving a client of the service to the INVITE
//    reaching the far end, beside the floor: a minimal program that calls liblinphone's invite
//    directly (in this process) and iterates its core every millisecond until the INVITE is out.
//  - idle: CPU over 60 s and resident memory of the service with a registered account, beside a
//    plain liblinphone program (a child process) registered at the same registrar and iterating
//    its core every 50 ms, as such a program usually does.
//
// The far end is a small SIP responder in this process on 127.0.0.1: it takes every REGISTER,
// notes when an INVITE arrives and refuses it with 486, so each call ends at once. One
// responder serves both sides, so both are timed against the same clock. The service runs these
// on files (no sound card is needed for signalling).
//
// With --audio, the headset's figures on a virtual headset (a PulseAudio daemon of the
// benchmark's own, as the tests use), against a far end in this process that answers with PCMU
// and plays and hears a 1 kHz tone itself:
//
//  - mouth to wire: the tone written into the microphone, to the first RTP packet carrying it
//    at the far end; wire to ear: the far end starting the tone, to its onset at the ear. Both
//    through the service in a call, beside a plain liblinphone core (in this process) on the
//    same headset calling the same far end, and beside baresip (a child, through ALSA's
//    PulseAudio plugin) doing the same when it is installed.
//  - CPU of the service over a two-way call (tone both ways) with the headset, beside the same
//    call on files only (sipFilesOnly=true).
//
//   bench_sip [--quick]            (--quick: 5 calls each and 10 s idle instead of 15 and 60 s)
//   bench_sip --audio [--quick]    (--quick: 3 rounds and 10 s calls instead of 10 and 60 s)
#include "bench_common.h"
#include "sip_audio_far_end.h"
#include "sip_baresip.h"
#include "sip/virtual_headset.h"

#include <linphone/core.h>
#include <linphone/factory.h>
#include <linphone/lpconfig.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using namespace bench;

// ---------------------------------------------------------------------------------------------
// The far end.

class Responder {
public:
    bool start()
    {
        mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        timeval tv{0, 100000};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        mThread = std::thread([this] { run(); });
        return true;
    }
    ~Responder()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mFd >= 0)
            ::close(mFd);
    }
    int port() const { return mPort; }
    int invites() const { return mInvites; }
    Clock::time_point lastInvite()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastInvite;
    }
    int registrations() const { return mRegistrations; }

private:
    void run()
    {
        char buffer[65536];
        while (!mStop) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(mFd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const Clock::time_point arrived = Clock::now();
            const std::string message(buffer, static_cast<size_t>(n));
            if (message.rfind("SIP/2.0", 0) == 0 || message.rfind("ACK ", 0) == 0)
                continue;
            std::string status = "200 OK";
            if (message.rfind("INVITE ", 0) == 0) {
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    mLastInvite = arrived;
                }
                ++mInvites;
                status = "486 Busy Here";
            } else if (message.rfind("REGISTER ", 0) == 0) {
                ++mRegistrations;
            }
            const std::string reply = answer(message, status);
            ::sendto(mFd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    // The reply copies the headers that tie it to the request.
    static std::string answer(const std::string& request, const std::string& status)
    {
        const std::string reply = sipReplyHead(request, status, true);
        return reply + "Content-Length: 0\r\n\r\n";
    }

    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mInvites{0};
    std::atomic<int> mRegistrations{0};
    std::mutex mMutex;
    Clock::time_point mLastInvite;
    std::thread mThread;
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Responder* gResponder = nullptr;

// ---------------------------------------------------------------------------------------------
// A plain liblinphone program: a core with the headless settings a machine without a sound card
// needs, nothing else.

LinphoneCore* plainCore(const std::string& dir, bool soundCard = false)
{
    LinphoneFactory* factory = linphone_factory_get();
    linphone_factory_set_data_resources_dir(factory, (dir + "/").c_str());
    // Its databases in its own folder, as the SIP library keeps them: the same work, and nothing
    // written under the user's home.
    linphone_factory_set_data_dir(factory, (dir + "/").c_str());
    linphone_factory_set_config_dir(factory, (dir + "/").c_str());
    LinphoneConfig* config = linphone_factory_create_config(factory, nullptr);
    linphone_config_set_string(config, "storage", "uri", "null");
    linphone_config_set_string(config, "misc", "call_logs_db_uri", "null");
    linphone_config_set_string(config, "misc", "zrtp_secrets_db_uri", "null");
    linphone_config_set_int(config, "sip", "guess_hostname", 0);
    linphone_config_set_int(config, "sip", "ipv6_enabled", 0);
    LinphoneCore* core = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    linphone_config_unref(config);
    linphone_core_set_use_files(core, soundCard ? FALSE : TRUE);
    LinphoneTransports* t = linphone_factory_create_transports(factory);
    linphone_transports_set_udp_port(t, -1);
    linphone_transports_set_tcp_port(t, 0);
    linphone_core_set_transports(core, t);
    linphone_transports_unref(t);
    linphone_core_start(core);
    return core;
}

std::vector<double> floorInvites(int responderPort, int calls)
{
    const std::string dir = std::filesystem::temp_directory_path() / ("orv-floor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    LinphoneCore* core = plainCore(dir);
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        const std::string uri = "sip:1380013800" + std::to_string(i % 10) + "@127.0.0.1:" + std::to_string(responderPort);
        const Clock::time_point before = Clock::now();
        LinphoneCall* call = linphone_core_invite(core, uri.c_str());
        bool arrived = false;
        Clock::time_point at;
        const auto end = before + std::chrono::seconds(5);
        while (!arrived && Clock::now() < end) {
            linphone_core_iterate(core);
            // The responder notes the arrival; a newer one than the invite means ours came.
            at = gResponder->lastInvite();
            arrived = at > before;
            if (!arrived)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (arrived)
            ms.push_back(std::chrono::duration<double, std::milli>(at - before).count());
        for (int j = 0; j < 200; ++j) { // let the refusal end the call
            linphone_core_iterate(core);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (void)call;
    }
    linphone_core_stop(core);
    linphone_core_unref(core);
    std::filesystem::remove_all(dir);
    return ms;
}

// An account of the plain program at the responder, registering as such a program does.
void registerAt(LinphoneCore* core, const std::string& user, int responderPort)
{
    const std::string server = "sip:127.0.0.1:" + std::to_string(responderPort);
    LinphoneAccountParams* params = linphone_core_create_account_params(core);
    LinphoneAddress* identity = linphone_factory_create_address(linphone_factory_get(), ("sip:" + user + "@127.0.0.1:" + std::to_string(responderPort)).c_str());
    linphone_account_params_set_identity_address(params, identity);
    linphone_account_params_set_server_addr(params, server.c_str());
    linphone_account_params_set_register_enabled(params, TRUE);
    LinphoneAccount* account = linphone_core_create_account(core, params);
    linphone_core_add_account(core, account);
    linphone_core_set_default_account(core, account);
}

// The plain program idle with a registered account: this program run again with --plain-idle.
pid_t startPlainIdle(const char* self, int responderPort)
{
    const std::string port = std::to_string(responderPort);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--plain-idle"), const_cast<char*>(port.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

[[noreturn]] void runPlainIdle(int responderPort)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string dir = std::filesystem::temp_directory_path() / ("orv-plain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    LinphoneCore* core = plainCore(dir);
    registerAt(core, "802", responderPort);
    for (;;) {
        linphone_core_iterate(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// utime + stime of a process, in clock ticks.
long long cpuTicks(pid_t pid)
{
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

long long rssKiB(pid_t pid)
{
    return statusField(readText("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

// ---------------------------------------------------------------------------------------------
// The service.

struct Service {
    std::filesystem::path dir;
    pid_t pid = -1;
    int port = 0;
    int fd = -1;
    FrameReader reader;
    std::vector<std::string> frames;

    bool start(int responderPort, const std::string& extraConfig = "sipFilesOnly=true\r\n",
               const std::string& pulseServer = {})
    {
        dir = std::filesystem::temp_directory_path() / ("orv-bench-sip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (const char* file : {"orvbox", "libpjsip_pb.so"})
            std::filesystem::copy_file(std::string(ORV_PROGRAM_DIR) + "/" + file, dir / file,
                                       std::filesystem::copy_options::overwrite_existing);
        std::ofstream(dir / "config.ini") << "softPhoneSipUrl=127.0.0.1:" << responderPort
                                          << "\r\nsoftPhoneUserName=801\r\nsoftPhonePassword=x\r\nlocalSipMode=false\r\n"
                                          << extraConfig;
        port = freePort();
        const std::string program = (dir / "orvbox").string();
        const std::string portArg = "--l=" + std::to_string(port);
        const std::string home = "HOME=" + dir.string();
        std::vector<std::string> env{home, "XDG_RUNTIME_DIR=" + dir.string(), "PATH=/usr/bin:/bin"};
        if (!pulseServer.empty())
            env.push_back("PULSE_SERVER=" + pulseServer);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(portArg.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        return waitUntil([&] { return (fd = connectTo(port)) >= 0; }, 10000);
    }

    void send(const std::string& json) { sendAll(fd, frame(json)); }

    // Reads frames until one contains the text.
    bool waitFor(const std::string& text, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (auto it = frames.begin(); it != frames.end(); ++it) {
                if (it->find(text) != std::string::npos) {
                    frames.erase(frames.begin(), it + 1);
                    return true;
                }
            }
            frames.clear();
            if (Clock::now() > end)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[65536];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return false;
                reader.feed(buffer, static_cast<size_t>(n), [&](std::string_view payload) { frames.emplace_back(payload); });
            }
        }
    }

    ~Service()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            ::close(fd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::vector<double> serviceInvites(Service& service, Responder& responder, int calls)
{
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        // Calls closer than 3 s are dropped by the service: keep them apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        const Clock::time_point before = Clock::now();
        service.send(R"({"t":4,"r":"makeCall","i":)" + std::to_string(100 + i) + R"(,"b":{"to":"13800138000"}})");
        if (waitUntil([&] { return responder.lastInvite() > before; }, 5000))
            ms.push_back(std::chrono::duration<double, std::milli>(responder.lastInvite() - before).count());
        service.waitFor("\"state\":2", 5000); // refused: back to Ready
    }
    return ms;
}

// ---------------------------------------------------------------------------------------------
// The headset's figures.

struct Delays {
    std::vector<double> mouthToWire;
    std::vector<double> wireToEar;
};

// Waits for an onset, giving the program under test its turns; the milliseconds since start.
template <typename Heard>
bool onsetAfter(Clock::time_point start, Heard heard, const std::function<void()>& turn, std::vector<double>& into)
{
    const auto end = Clock::now() + std::chrono::seconds(5);
    Clock::time_point at;
    while (!heard(at)) {
        if (Clock::now() > end)
            return false;
        turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    into.push_back(std::chrono::duration<double, std::milli>(at - start).count());
    return true;
}

void pause(int ms, const std::function<void()>& turn)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits until a second passes with no tone heard (a late tone of the round before would
// otherwise pass for the onset of the next); false when none came quiet within 10 s.
template <typename Listener>
bool quiet(Listener& listener, const std::function<void()>& turn)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        listener.listen();
        pause(1000, turn);
        Clock::time_point at;
        if (!listener.heard(at)) {
            listener.listen();
            return true;
        }
    }
    return false;
}

// Each round: the tone into the microphone until the far end hears it, then the far end's tone
// until the ear hears it, each after quiet.
Delays measureDelays(AudioFarEnd& far, PulseClient& mouth, PulseClient& ear, int rounds, const std::function<void()>& turn)
{
    Delays d;
    pause(1500, turn); // the streams settle
    for (int r = 0; r < rounds; ++r) {
        if (quiet(far, turn))
            onsetAfter(mouth.speak(true), [&](Clock::time_point& at) { return far.heard(at); }, turn, d.mouthToWire);
        mouth.speak(false);
        if (quiet(ear, turn))
            onsetAfter(far.sendTone(true), [&](Clock::time_point& at) { return ear.heard(at); }, turn, d.wireToEar);
        far.sendTone(false);
    }
    return d;
}

Delays plainDelays(AudioFarEnd& far, PulseClient& mouth, PulseClient& ear, int rounds)
{
    const std::string dir = std::filesystem::temp_directory_path() / ("orv-plain-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    LinphoneCore* core = plainCore(dir, true);
    const std::function<void()> turn = [core] { linphone_core_iterate(core); };
    registerAt(core, "803", far.port());
    pause(1000, turn);
    const std::string uri = "sip:802@127.0.0.1:" + std::to_string(far.port());
    linphone_core_invite(core, uri.c_str());
    Delays d;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!far.inCall() && Clock::now() < end)
        pause(20, turn);
    if (far.inCall())
        d = measureDelays(far, mouth, ear, rounds, turn);
    else
        std::printf("the plain program's call did not come up\n");
    linphone_core_terminate_all_calls(core);
    pause(500, turn);
    linphone_core_stop(core);
    linphone_core_unref(core);
    std::filesystem::remove_all(dir);
    return d;
}

// baresip on the same headset, through ALSA's PulseAudio plugin; why not, when it did not run.
Delays baresipDelays(AudioFarEnd& far, PulseClient& mouth, PulseClient& ear, int rounds, std::string& whyNot)
{
    Delays d;
    if (Baresip::program().empty()) {
        whyNot = "baresip is not installed";
        return d;
    }
    Baresip baresip;
    if (!baresip.call(far.port())) {
        whyNot = "baresip did not start";
        return d;
    }
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!far.inCall() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (far.inCall())
        d = measureDelays(far, mouth, ear, rounds, [] {});
    else
        whyNot = "its call did not come up: " + baresip.logTail();
    return d;
}

// The service in a call with the far end: "802" dialled once the line is Ready.
bool serviceCall(Service& service, AudioFarEnd& far)
{
    service.send(R"({"t":4,"r":"checkDevice","i":1,"b":{"n":4}})");
    if (!service.waitFor("\"state\":2", 15000))
        return false;
    service.send(R"({"t":4,"r":"makeCall","i":2,"b":{"to":"802"}})");
    return service.waitFor("\"state\":8", 15000) && far.inCall();
}

// CPU of the service, in % of one core, over the seconds of a call with the tone both ways.
double callCpu(Service& service, AudioFarEnd& far, PulseClient& mouth, int seconds)
{
    mouth.speak(true);
    far.sendTone(true);
    const long long before = cpuTicks(service.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long used = cpuTicks(service.pid) - before;
    mouth.speak(false);
    far.sendTone(false);
    return 100.0 * static_cast<double>(used) / (static_cast<double>(::sysconf(_SC_CLK_TCK)) * seconds);
}

void printDelays(const char* name, const std::vector<double>& ms)
{
    std::printf("  %-36s %10s %10s %10s %6zu\n", name, fmt(median(ms), 1).c_str(), fmt(percentile(ms, 90), 1).c_str(),
                fmt(percentile(ms, 0), 1).c_str(), ms.size());
}

int runAudio(bool quick)
{
    const int rounds = quick ? 3 : 10;
    const int callSeconds = quick ? 10 : 60;
    siptest::VirtualHeadset headset;
    if (!headset.start()) {
        std::printf("the virtual headset (pulseaudio) did not start\n");
        return 1;
    }
    ::setenv("PULSE_SERVER", headset.server().c_str(), 1);
    PulseClient mouth, ear;
    AudioFarEnd far;
    if (!mouth.startSpeaking("agent_mouth") || !ear.startListening("agent_ear.monitor") || !far.start()) {
        std::printf("the headset's ends or the far end did not start\n");
        return 1;
    }
    std::printf("load average at start: %s\n", loadAverage().c_str());

    const Delays plain = plainDelays(far, mouth, ear, rounds);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the far end sees the BYE
    std::string baresipMissing;
    const Delays baresip = baresipDelays(far, mouth, ear, rounds, baresipMissing);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Delays viaService;
    double headsetCpu = -1, filesCpu = -1;
    {
        Service service;
        if (service.start(far.port(), "", headset.server()) && serviceCall(service, far)) {
            viaService = measureDelays(far, mouth, ear, rounds, [] {});
            headsetCpu = callCpu(service, far, mouth, callSeconds);
        } else {
            std::printf("the service's call with the headset did not come up\n");
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
        Service service;
        if (service.start(far.port()) && serviceCall(service, far))
            filesCpu = callCpu(service, far, mouth, callSeconds);
        else
            std::printf("the service's call on files did not come up\n");
    }

    std::printf("\nmouth to ear through the headset, ms (PCMU, 1 kHz tone at -15 dBFS, onset at RMS %g)\n", kOnsetRms);
    std::printf("  %-36s %10s %10s %10s %6s\n", "", "median", "p90", "best", "n");
    printDelays("mouth -> wire, orvbox", viaService.mouthToWire);
    printDelays("mouth -> wire, plain liblinphone", plain.mouthToWire);
    printDelays("wire -> ear, orvbox", viaService.wireToEar);
    printDelays("wire -> ear, plain liblinphone", plain.wireToEar);
    if (baresipMissing.empty()) {
        printDelays("mouth -> wire, baresip (ALSA pulse)", baresip.mouthToWire);
        printDelays("wire -> ear, baresip (ALSA pulse)", baresip.wireToEar);
    } else {
        std::printf("  baresip through ALSA's PulseAudio plugin: not measured (%s)\n", baresipMissing.c_str());
    }
    std::printf("\nCPU of orvbox over a %d s two-way call, %% of one core\n", callSeconds);
    std::printf("  with the headset: %s\n", fmt(headsetCpu, 2).c_str());
    std::printf("  files only:       %s\n", fmt(filesCpu, 2).c_str());
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false, audio = false;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::string(argv[i]) == "--quick";
        audio = audio || std::string(argv[i]) == "--audio";
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Audio keeps its own pace: the headset's figures run at the usual priority, the far end
    // and the sound server included.
    linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelError);
    if (audio)
        return runAudio(quick);
    if (argc > 2 && std::string(argv[1]) == "--plain-idle")
        runPlainIdle(std::atoi(argv[2]));
    // The service lowers itself to nice 19 at start; the floor runs at that priority too, so that
    // other load on the machine reaches both alike.
    ::setpriority(PRIO_PROCESS, 0, 19);

    const int calls = quick ? 5 : 15;
    const int idleSeconds = quick ? 10 : 60;
    std::signal(SIGPIPE, SIG_IGN);

    Responder responder;
    if (!responder.start())
        return 1;
    gResponder = &responder;
    std::printf("load average at start: %s\n", loadAverage().c_str());

    const std::vector<double> floor = floorInvites(responder.port(), calls);

    Service service;
    if (!service.start(responder.port())) {
        std::printf("the service did not start\n");
        return 1;
    }
    service.send(R"({"t":4,"r":"checkDevice","i":1,"b":{"n":4}})");
    if (!service.waitFor("\"state\":2", 15000)) {
        std::printf("the SIP line did not come up\n");
        return 1;
    }
    const std::vector<double> viaService = serviceInvites(service, responder, calls);

    const pid_t plain = startPlainIdle(argv[0], responder.port());
    std::this_thread::sleep_for(std::chrono::seconds(3)); // both registered and settled
    const long long serviceBefore = cpuTicks(service.pid);
    const long long plainBefore = cpuTicks(plain);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK)) * idleSeconds;
    const double serviceCpu = 100.0 * static_cast<double>(cpuTicks(service.pid) - serviceBefore) / ticks;
    const double plainCpu = 100.0 * static_cast<double>(cpuTicks(plain) - plainBefore) / ticks;
    const long long serviceRss = rssKiB(service.pid);
    const long long plainRss = rssKiB(plain);
    ::kill(plain, SIGKILL);
    ::waitpid(plain, nullptr, 0);

    const double floorMedian = median(floor);
    const double serviceMedian = median(viaService);
    std::printf("\nmakeCall to INVITE on the wire, ms (%zu / %zu calls)\n", viaService.size(), floor.size());
    std::printf("  %-28s %10s %10s %10s\n", "", "median", "p90", "best");
    std::printf("  %-28s %10s %10s %10s\n", "liblinphone invite (floor)", fmt(floorMedian, 2).c_str(),
                fmt(percentile(floor, 90), 2).c_str(), fmt(percentile(floor, 0), 2).c_str());
    std::printf("  %-28s %10s %10s %10s\n", "orvbox makeCall", fmt(serviceMedian, 2).c_str(),
                fmt(percentile(viaService, 90), 2).c_str(), fmt(percentile(viaService, 0), 2).c_str());
    const double ratio = floorMedian > 0 ? serviceMedian / floorMedian : 0;
    std::printf("  ratio of medians: %sx (wanted within 1.5x) %s\n", fmt(ratio, 2).c_str(), verdict(ratio <= 1.5).c_str());
    std::printf("\nidle with a registered account, %d s\n", idleSeconds);
    std::printf("  orvbox: CPU %s %% of one core (wanted below 0.1 %%) %s, resident %lld KiB\n", fmt(serviceCpu, 3).c_str(),
                verdict(serviceCpu < 0.1).c_str(), serviceRss);
    std::printf("  plain liblinphone program (iterating every 50 ms): CPU %s %%, resident %lld KiB\n",
                fmt(plainCpu, 3).c_str(), plainRss);
    std::printf("  registrations answered: %d\n", responder.registrations());
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
