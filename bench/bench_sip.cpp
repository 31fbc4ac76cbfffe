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
// Beside baresip (Debian's package, left out when it is not installed) as well:
//
//  - start to registered: the service from exec and from checkDevice, baresip and the plain
//    program from exec, to the REGISTER reaching the responder;
//  - --farm: 1, 5 and 10 instances registered at once, their RSS, PSS and USS from smaps_rollup;
//  - --short-calls[=N]: N short calls (1,000 by default) placed by the responder to the service,
//    answered by its client and ended by the far end, each back in Ready; resident memory after
//    100, 500 and 1,000 calls and CPU per call, beside 100 such calls to the other two;
//  - --long-call: CPU over a 60 s two-way call with a far end that sends a tone.
//
//   bench_sip [--quick]            (--quick: 5 calls each and 10 s idle instead of 15 and 60 s)
//   bench_sip --audio [--quick]    (--quick: 3 rounds and 10 s calls instead of 10 and 60 s)
//   bench_sip --farm | --short-calls[=N] [--quick] | --long-call [--quick]
#include "bench_common.h"
#include "sip_audio_far_end.h"
#include "sip/virtual_headset.h"
#include "baresip_peer.h"

#include <linphone/core.h>
#include <linphone/factory.h>
#include <linphone/lpconfig.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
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

// The value of a header ("Call-ID: x" gives "x"), or empty.
std::string headerOf(const std::string& message, const std::string& name)
{
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line) && line != "\r" && !line.empty()) {
        if (line.back() == '\r')
            line.pop_back();
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
    return {};
}

// The user part of the first sip: URI in a header value.
std::string userOf(const std::string& value)
{
    const auto at = value.find("sip:");
    if (at == std::string::npos)
        return {};
    return value.substr(at + 4, value.find_first_of("@>;", at + 4) - at - 4);
}

class Responder {
public:
    // What a short call that the responder places came to.
    struct Incoming {
        bool ringing = false;
        bool answered = false;
        bool ended = false;  // the BYE answered, or the INVITE refused
        int finalCode = 0;
    };

    bool start()
    {
        mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
        mRtp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::bind(mRtp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        len = sizeof a;
        ::getsockname(mRtp, reinterpret_cast<sockaddr*>(&a), &len);
        mRtpPort = ntohs(a.sin_port);
        mThread = std::thread([this] { run(); });
        return true;
    }
    ~Responder()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        for (int fd : {mFd, mRtp})
            if (fd >= 0)
                ::close(fd);
    }
    int port() const { return mPort; }
    int invites() const { return mInvites; }
    Clock::time_point lastInvite()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastInvite;
    }
    int registrations() const { return mRegistrations; }

    // When the user's first REGISTER after the time arrived; false when none has.
    bool registeredAfter(const std::string& user, Clock::time_point after, Clock::time_point& at)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& [when, who] : mRegisters) {
            if (who == user && when > after) {
                at = when;
                return true;
            }
        }
        return false;
    }

    // Calls the registered user: an INVITE with PCMU; the caller watches incoming() and ends the
    // answered call with hangUpIncoming().
    bool callIn(const std::string& user)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mContacts.find(user);
        if (it == mContacts.end())
            return false;
        ++mCallNumber;
        mIncoming = {};
        mCallee = it->second;
        mCallId = "bench-" + std::to_string(mCallNumber) + "@127.0.0.1";
        mFromTag = "from" + std::to_string(mCallNumber);
        mCalleeUri = "sip:" + user + "@127.0.0.1:" + std::to_string(ntohs(mCallee.sin_port));
        mRemoteUri = mCalleeUri;
        mToHeader = "<" + mCalleeUri + ">";
        mInviteBranch = branch();
        const std::string body = "v=0\r\no=bench 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio "
                                 + std::to_string(mRtpPort)
                                 + " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
        sendRequest("INVITE", mInviteBranch, 1, "Contact: <sip:13912345678@127.0.0.1:" + std::to_string(mPort)
                                                     + ">\r\nContent-Type: application/sdp\r\n", body);
        return true;
    }
    Incoming incoming()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mIncoming;
    }
    void hangUpIncoming()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        sendRequest("BYE", branch(), 2, {}, {});
    }

private:
    void run()
    {
        char buffer[65536];
        while (!mStop) {
            pollfd fds[2] = {{mFd, POLLIN, 0}, {mRtp, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0)
                continue;
            if (fds[1].revents & POLLIN)
                ::recv(mRtp, buffer, sizeof buffer, 0); // the callee's audio: heard by nobody
            if (!(fds[0].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(mFd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const Clock::time_point arrived = Clock::now();
            const std::string message(buffer, static_cast<size_t>(n));
            if (message.rfind("SIP/2.0", 0) == 0) {
                reply(message);
                continue;
            }
            if (message.rfind("ACK ", 0) == 0)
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
                std::lock_guard<std::mutex> lock(mMutex);
                const std::string user = userOf(headerOf(message, "From"));
                mRegisters.emplace_back(arrived, user);
                mContacts[user] = from;
            } else if (message.rfind("BYE ", 0) == 0) {
                std::lock_guard<std::mutex> lock(mMutex);
                if (headerOf(message, "Call-ID") == mCallId)
                    mIncoming.ended = true;
            }
            const std::string answer = sipReplyHead(message, status, true) + "Content-Length: 0\r\n\r\n";
            ::sendto(mFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    // A reply to the call the responder placed: ringing, answered (ACK), refused (ACK), ended.
    void reply(const std::string& message)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (headerOf(message, "Call-ID") != mCallId)
            return;
        const int code = std::atoi(message.c_str() + 8);
        const std::string cseq = headerOf(message, "CSeq");
        if (cseq.find("INVITE") != std::string::npos) {
            if (code == 180 || code == 183)
                mIncoming.ringing = true;
            if (code < 200)
                return;
            mToHeader = headerOf(message, "To");
            if (code < 300) {
                const std::string contact = headerOf(message, "Contact");
                const auto open = contact.find('<');
                if (open != std::string::npos)
                    mRemoteUri = contact.substr(open + 1, contact.find('>') - open - 1);
                mIncoming.answered = true;
                sendRequest("ACK", branch(), 1, {}, {});
            } else {
                // A refusal is acknowledged within its own transaction.
                const std::string uri = mRemoteUri;
                mRemoteUri = mCalleeUri;
                sendRequest("ACK", mInviteBranch, 1, {}, {});
                mRemoteUri = uri;
                mIncoming.ended = true;
                mIncoming.finalCode = code;
            }
        } else if (cseq.find("BYE") != std::string::npos && code >= 200) {
            mIncoming.ended = true;
            mIncoming.finalCode = code;
        }
    }

    std::string branch() { return "z9hG4bK-bench-" + std::to_string(++mBranches); }

    // A request of the responder's call (mMutex held).
    void sendRequest(const std::string& method, const std::string& via, int cseq, const std::string& extra,
                     const std::string& body)
    {
        const std::string uri = method == "INVITE" ? mCalleeUri : mRemoteUri;
        const std::string request = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(mPort)
                                    + ";branch=" + via + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:13912345678@127.0.0.1:"
                                    + std::to_string(mPort) + ">;tag=" + mFromTag + "\r\nTo: " + mToHeader
                                    + "\r\nCall-ID: " + mCallId + "\r\nCSeq: " + std::to_string(cseq) + " " + method
                                    + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ::sendto(mFd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&mCallee), sizeof mCallee);
    }

    int mFd = -1;
    int mRtp = -1;
    int mPort = 0;
    int mRtpPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mInvites{0};
    std::atomic<int> mRegistrations{0};
    std::mutex mMutex;
    Clock::time_point mLastInvite;
    std::vector<std::pair<Clock::time_point, std::string>> mRegisters;
    std::map<std::string, sockaddr_in> mContacts;
    // The call the responder placed.
    int mCallNumber = 0;
    int mBranches = 0;
    Incoming mIncoming;
    sockaddr_in mCallee{};
    std::string mCallId, mFromTag, mCalleeUri, mRemoteUri, mToHeader, mInviteBranch;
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
    // Its own folder, and its databases and call history off as the SIP library has them: the
    // same work, and nothing written under the user's home.
    linphone_factory_set_data_dir(factory, (dir + "/").c_str());
    linphone_factory_set_config_dir(factory, (dir + "/").c_str());
    LinphoneConfig* config = linphone_factory_create_config(factory, nullptr);
    linphone_config_set_string(config, "storage", "uri", "null");
    linphone_config_set_string(config, "storage", "call_logs_db_uri", "null");
    linphone_config_set_string(config, "storage", "zrtp_secrets_db_uri", "null");
    linphone_config_set_int(config, "misc", "history_max_size", 0);
    linphone_config_set_int(config, "sip", "guess_hostname", 0);
    linphone_config_set_int(config, "sip", "ipv6_enabled", 0);
    LinphoneCore* core = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    linphone_config_unref(config);
    linphone_core_set_use_files(core, soundCard ? FALSE : TRUE);
    // An audio program on IPv4, as the far ends here are.
    linphone_core_enable_ipv6(core, FALSE);
    linphone_core_enable_video_capture(core, FALSE);
    linphone_core_enable_video_display(core, FALSE);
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

// The plain program as a child: this program run again with --plain-idle (registered, calls
// answered at once) or --plain-call (calling the far end at the port).
pid_t startPlain(const char* self, const char* mode, int port)
{
    const std::string portText = std::to_string(port);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), const_cast<char*>(portText.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t startPlainIdle(const char* self, int responderPort)
{
    return startPlain(self, "--plain-idle", responderPort);
}

// The child is killed, so its folder is removed here.
void stopPlain(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("orv-plain-" + std::to_string(pid)), ec);
}

void acceptAtOnce(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*)
{
    if (state == LinphoneCallStateIncomingReceived)
        linphone_call_accept(call);
    (void)core;
}

[[noreturn]] void runPlain(bool calling, int port)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string dir = std::filesystem::temp_directory_path() / ("orv-plain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    LinphoneCore* core = plainCore(dir);
    LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(linphone_factory_get());
    linphone_core_cbs_set_call_state_changed(cbs, acceptAtOnce);
    linphone_core_add_callbacks(core, cbs);
    // Registered first, as the service is: the account's route gives the address in its offer.
    registerAt(core, calling ? "803" : "802", port);
    if (calling) {
        for (int turn = 0; turn < 25; ++turn) {
            linphone_core_iterate(core);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        linphone_core_invite(core, ("sip:802@127.0.0.1:" + std::to_string(port)).c_str());
    }
    // A plain program's usual pace: every 20 ms in a call, every 50 ms otherwise.
    for (;;) {
        linphone_core_iterate(core);
        const bool inCall = linphone_core_get_calls_nb(core) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(inCall ? 20 : 50));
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

// The build's program folder, or another build's (ORV_BENCH_PROGRAM_DIR) to set two side by side.
std::string programDir()
{
    const char* other = std::getenv("ORV_BENCH_PROGRAM_DIR");
    return other && *other ? other : ORV_PROGRAM_DIR;
}

struct Service {
    int instance = 0;                     // the robot index (--i=) when above 0
    std::filesystem::path sharedProgram;  // hard-linked from here when set, else copied
    Clock::time_point started;            // just before exec
    std::filesystem::path dir;
    pid_t pid = -1;
    int port = 0;
    int fd = -1;
    FrameReader reader;
    std::vector<std::string> frames;

    bool start(int responderPort, const std::string& extraConfig = "sipFilesOnly=true\r\n",
               const std::string& pulseServer = {})
    {
        dir = std::filesystem::temp_directory_path()
              / ("orv-bench-sip-" + std::to_string(::getpid()) + "-" + std::to_string(instance));
        std::filesystem::create_directories(dir);
        for (const char* file : {"orvbox", "libpjsip_pb.so"}) {
            // Instances of a farm run the one installed program: its pages are shared.
            if (!sharedProgram.empty())
                std::filesystem::create_hard_link(sharedProgram / file, dir / file);
            else
                std::filesystem::copy_file(programDir() + "/" + file, dir / file,
                                           std::filesystem::copy_options::overwrite_existing);
        }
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
        // ORV_BENCH_SERVICE_ENV="NAME=value ..." adds to the service's environment, e.g. a heap
        // profiler's LD_PRELOAD, without changing which process the figures are read from.
        if (const char* extra = std::getenv("ORV_BENCH_SERVICE_ENV")) {
            std::istringstream words(extra);
            for (std::string word; words >> word;)
                env.push_back(word);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string robotArg = "--i=" + std::to_string(instance);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(portArg.c_str()),
                        const_cast<char*>(instance > 0 ? robotArg.c_str() : nullptr), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        started = Clock::now();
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
    if (::access(kBaresipProgram, X_OK) != 0) {
        whyNot = "baresip is not installed";
        return d;
    }
    Baresip baresip;
    if (!baresip.callFromHeadset(far.port())) {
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

// ---------------------------------------------------------------------------------------------
// Start, memory of many instances, short calls, a long call.

struct Memory {
    long long rss = 0, pss = 0, uss = 0; // KiB
};

// From /proc/PID/smaps_rollup: private (USS) is Private_Clean + Private_Dirty.
Memory memoryOf(pid_t pid)
{
    const std::string rollup = readText("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m;
    m.rss = statusField(rollup, "Rss");
    m.pss = statusField(rollup, "Pss");
    m.uss = statusField(rollup, "Private_Clean") + statusField(rollup, "Private_Dirty");
    return m;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int freeUdpPort()
{
    return freePort(SOCK_DGRAM);
}

// The service's own SIP port, so that instances side by side never meet.
std::string serviceConfig(int sipPort)
{
    return "sipFilesOnly=true\r\nrtpPort=" + std::to_string(sipPort) + "\r\n";
}

// Brings the line up: checkDevice n=4 sent at once, then Ready. The times from exec.
struct LineStart {
    bool ok = false;
    double portOpen = 0, checkToRegister = 0, checkToReady = 0, execToRegister = 0;
};

LineStart bringUp(Service& service, Responder& responder)
{
    LineStart s;
    const Clock::time_point connected = Clock::now();
    const Clock::time_point asked = Clock::now();
    service.send(R"({"t":4,"r":"checkDevice","i":1,"b":{"n":4}})");
    if (!service.waitFor("\"state\":2", 15000))
        return s;
    const Clock::time_point ready = Clock::now();
    Clock::time_point registered;
    if (!waitUntil([&] { return responder.registeredAfter("801", asked, registered); }, 5000))
        return s;
    s.ok = true;
    s.portOpen = msBetween(service.started, connected);
    s.checkToRegister = msBetween(asked, registered);
    s.checkToReady = msBetween(asked, ready);
    s.execToRegister = msBetween(service.started, registered);
    return s;
}

// baresip started, its control port connected and its account registered: exec to REGISTER, ms.
double bringUpBaresip(Baresip& baresip, Responder& responder, const std::string& user)
{
    if (!baresip.start(responder.port(), user, freeUdpPort()))
        return -1;
    Clock::time_point registered;
    if (!waitUntil([&] { return responder.registeredAfter(user, baresip.started, registered); }, 10000)
        || !baresip.connectControl())
        return -1;
    return msBetween(baresip.started, registered);
}

std::vector<double> baresipInvites(Baresip& baresip, Responder& responder, int calls)
{
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the refused call ends
        const Clock::time_point before = Clock::now();
        baresip.command("dial", "sip:1380013800" + std::to_string(i % 10) + "@127.0.0.1:" + std::to_string(responder.port()));
        if (waitUntil([&] { return responder.lastInvite() > before; }, 5000))
            ms.push_back(msBetween(before, responder.lastInvite()));
    }
    return ms;
}

void printTimes(const char* name, const std::vector<double>& ms, int decimals = 2)
{
    std::printf("  %-34s %10s %10s %10s %5zu\n", name, fmt(median(ms), decimals).c_str(),
                fmt(percentile(ms, 90), decimals).c_str(), fmt(percentile(ms, 0), decimals).c_str(), ms.size());
}

// Instances side by side, each registered: the memory of each, averaged, and all together.
struct Farm {
    int instances = 0;
    Memory mean;
    long long totalPss = 0;
};

Farm farmFigure(const std::vector<pid_t>& pids)
{
    Farm f;
    f.instances = static_cast<int>(pids.size());
    for (pid_t pid : pids) {
        const Memory m = memoryOf(pid);
        f.mean.rss += m.rss;
        f.mean.pss += m.pss;
        f.mean.uss += m.uss;
        f.totalPss += m.pss;
    }
    if (f.instances > 0) {
        f.mean.rss /= f.instances;
        f.mean.pss /= f.instances;
        f.mean.uss /= f.instances;
    }
    return f;
}

Farm serviceFarm(Responder& responder, int count, const std::filesystem::path& program)
{
    std::vector<std::unique_ptr<Service>> services;
    std::vector<pid_t> pids;
    for (int i = 1; i <= count; ++i) {
        auto service = std::make_unique<Service>();
        service->instance = i;
        service->sharedProgram = program;
        if (!service->start(responder.port(), serviceConfig(freeUdpPort())) || !bringUp(*service, responder).ok) {
            std::printf("  instance %d of %d did not come up\n", i, count);
            continue;
        }
        pids.push_back(service->pid);
        services.push_back(std::move(service));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // settled
    return farmFigure(pids);
}

Farm plainFarm(const char* self, Responder& responder, int count)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i)
        pids.push_back(startPlainIdle(self, responder.port()));
    std::this_thread::sleep_for(std::chrono::seconds(3 + count / 2));
    const Farm f = farmFigure(pids);
    for (pid_t pid : pids) {
        stopPlain(pid);
    }
    return f;
}

Farm baresipFarm(Responder& responder, int count)
{
    std::vector<std::unique_ptr<Baresip>> all;
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        auto b = std::make_unique<Baresip>();
        if (bringUpBaresip(*b, responder, std::to_string(900 + i)) >= 0)
            pids.push_back(b->pid);
        all.push_back(std::move(b));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return farmFigure(pids);
}

int runFarm(const char* self)
{
    Responder responder;
    if (!responder.start())
        return 1;
    std::printf("load average at start: %s\n", loadAverage().c_str());
    // One installed program for every instance, as a robot server runs it.
    const std::filesystem::path program = std::filesystem::temp_directory_path() / ("orv-farm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(program);
    for (const char* file : {"orvbox", "libpjsip_pb.so"})
        std::filesystem::copy_file(programDir() + "/" + file, program / file,
                                   std::filesystem::copy_options::overwrite_existing);
    const std::vector<int> sizes{1, 5, 10};
    std::vector<Farm> orv, plain, bare;
    for (int n : sizes) {
        orv.push_back(serviceFarm(responder, n, program));
        plain.push_back(plainFarm(self, responder, n));
        if (baresipInstalled())
            bare.push_back(baresipFarm(responder, n));
    }
    std::filesystem::remove_all(program);
    std::printf("\ninstances registered at once, KiB per instance (smaps_rollup; USS = private)\n");
    std::printf("  %-26s %9s %9s %9s %9s %12s\n", "", "instances", "RSS", "PSS", "USS", "PSS of all");
    const auto row = [](const char* name, const Farm& f) {
        std::printf("  %-26s %9d %9lld %9lld %9lld %12lld\n", name, f.instances, f.mean.rss, f.mean.pss, f.mean.uss, f.totalPss);
    };
    for (size_t i = 0; i < sizes.size(); ++i) {
        row("orvbox", orv[i]);
        row("plain liblinphone program", plain[i]);
        if (i < bare.size())
            row("baresip", bare[i]);
    }
    const auto extra = [](const std::vector<Farm>& f) {
        return f.size() == 3 && f[2].instances > f[0].instances
                   ? double(f[2].totalPss - f[0].totalPss) / (f[2].instances - f[0].instances) / 1024.0
                   : -1.0;
    };
    std::printf("\n  memory one more instance costs (PSS of all, 1 to 10 instances), MB:\n");
    std::printf("    orvbox %s (wanted <= 20) %s; USS per instance at 10: %s MB\n", fmt(extra(orv), 1).c_str(),
                verdict(extra(orv) >= 0 && extra(orv) <= 20).c_str(), fmt(orv[2].mean.uss / 1024.0, 1).c_str());
    std::printf("    plain liblinphone program %s; USS per instance at 10: %s MB\n", fmt(extra(plain), 1).c_str(),
                fmt(plain[2].mean.uss / 1024.0, 1).c_str());
    if (bare.size() == 3)
        std::printf("    baresip %s; USS per instance at 10: %s MB\n", fmt(extra(bare), 1).c_str(),
                    fmt(bare[2].mean.uss / 1024.0, 1).c_str());
    else
        std::printf("    baresip: not installed, left out\n");
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}

// The tail of the service's day log, for a call that did not end in Ready.
void keepLog(const Service& service, int call, const std::filesystem::path& into)
{
    std::filesystem::create_directories(into);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service.dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("log-", 0) == 0 && entry.path().extension() == ".log") {
            const std::string text = readText(entry.path());
            const auto from = text.size() > 20000 ? text.size() - 20000 : 0;
            std::ofstream(into / ("call-" + std::to_string(call) + ".log")) << text.substr(from);
        }
    }
}

// One short call placed by the far end: it rings, is answered, lasts holdMs and the far end
// hangs up. answer() answers it for the program under test (the service's client); done()
// says the program is back where it started. False when any step did not come.
bool shortCall(Responder& responder, const std::string& user, int holdMs, const std::function<bool()>& answer,
               const std::function<bool()>& done)
{
    if (!responder.callIn(user))
        return false;
    if (!answer())
        return false;
    if (!waitUntil([&] { return responder.incoming().answered || responder.incoming().ended; }, 10000)
        || !responder.incoming().answered)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    responder.hangUpIncoming();
    if (!waitUntil([&] { return responder.incoming().ended; }, 10000))
        return false;
    return done();
}

int runShortCalls(const char* self, int calls, bool quick)
{
    constexpr int kHoldMs = 200;
    const int comparisonCalls = std::min(calls, quick ? 10 : 100);
    Responder responder;
    if (!responder.start())
        return 1;
    std::printf("load average at start: %s\n", loadAverage().c_str());
    Service service;
    if (!service.start(responder.port(), serviceConfig(freeUdpPort())) || !bringUp(service, responder).ok) {
        std::printf("the SIP line did not come up\n");
        return 1;
    }
    const std::filesystem::path failures = std::filesystem::temp_directory_path()
                                           / ("orv-bench-sip-failures-" + std::to_string(::getpid()));
    std::map<int, long long> rssAt;
    rssAt[0] = rssKiB(service.pid);
    int failed = 0;
    const long long cpuBefore = cpuTicks(service.pid);
    const Clock::time_point began = Clock::now();
    for (int i = 1; i <= calls; ++i) {
        const bool ok = shortCall(
            responder, "801", kHoldMs,
            [&] {
                if (!service.waitFor("\"state\":6", 10000))
                    return false;
                service.send(R"({"t":4,"r":"offHook","i":)" + std::to_string(1000 + i) + "}");
                return true;
            },
            [&] { return service.waitFor("\"state\":2", 10000); });
        if (!ok) {
            ++failed;
            keepLog(service, i, failures);
            service.waitFor("\"state\":2", 10000);
        }
        if (i == 100 || i == 500 || i == 1000 || i == calls)
            rssAt[i] = rssKiB(service.pid);
        if (i % 100 == 0)
            std::printf("  %d calls, %d not back in Ready, load average %s\n", i, failed, loadAverage().c_str());
    }
    const double seconds = msBetween(began, Clock::now()) / 1000.0;
    const double tickMs = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double serviceCpuPerCall = static_cast<double>(cpuTicks(service.pid) - cpuBefore) * tickMs / calls;

    // The same calls to the plain program and to baresip, for their CPU per call.
    const pid_t plain = startPlainIdle(self, responder.port());
    Clock::time_point plainRegistered;
    waitUntil([&] { return responder.registeredAfter("802", began, plainRegistered); }, 10000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long plainBefore = cpuTicks(plain);
    const long long plainRssBefore = rssKiB(plain);
    int plainDone = 0;
    for (int i = 0; i < comparisonCalls; ++i)
        plainDone += shortCall(responder, "802", kHoldMs, [] { return true; }, [] { return true; }) ? 1 : 0;
    const double plainCpuPerCall = plainDone ? static_cast<double>(cpuTicks(plain) - plainBefore) * tickMs / plainDone : -1;
    const double plainGrowth = plainDone ? double(rssKiB(plain) - plainRssBefore) * 1024.0 / plainDone / 1000.0 : -1;
    stopPlain(plain);
    double baresipCpuPerCall = -1, baresipGrowth = -1;
    int baresipDone = 0;
    if (baresipInstalled()) {
        Baresip baresip;
        if (bringUpBaresip(baresip, responder, "803") >= 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long long before = cpuTicks(baresip.pid);
            const long long rssBefore = rssKiB(baresip.pid);
            for (int i = 0; i < comparisonCalls; ++i)
                baresipDone += shortCall(responder, "803", kHoldMs, [] { return true; }, [] { return true; }) ? 1 : 0;
            if (baresipDone) {
                baresipCpuPerCall = static_cast<double>(cpuTicks(baresip.pid) - before) * tickMs / baresipDone;
                baresipGrowth = double(rssKiB(baresip.pid) - rssBefore) * 1024.0 / baresipDone / 1000.0;
            }
        }
    }

    std::printf("\n%d short calls placed by the far end (rings, offHook, %d ms, far end hangs up) in %s s\n", calls,
                kHoldMs, fmt(seconds, 0).c_str());
    std::printf("  not back in Ready: %d%s\n", failed, failed ? (" (logs in " + failures.string() + ")").c_str() : "");
    std::printf("  resident memory, KiB:");
    for (const auto& [call, kib] : rssAt)
        std::printf(" after %d: %lld;", call, kib);
    std::printf("\n");
    if (rssAt.count(100) && calls > 100) {
        const double growth = double(rssAt[calls] - rssAt[100]) * 1024.0 / (calls - 100) / 1000.0;
        std::printf("  growth per call from call 100 to %d: %s kB (wanted <= 5) %s\n", calls, fmt(growth, 2).c_str(),
                    verdict(growth <= 5).c_str());
    }
    std::printf("  beside it, resident growth per call over their own first %d calls, kB: plain liblinphone program %s",
                comparisonCalls, fmt(plainGrowth, 2).c_str());
    if (baresipInstalled())
        std::printf(", baresip %s", fmt(baresipGrowth, 2).c_str());
    std::printf("\n");
    std::printf("\nCPU per short call, ms (utime + stime)\n");
    std::printf("  orvbox: %s (%d calls)\n", fmt(serviceCpuPerCall, 2).c_str(), calls);
    std::printf("  plain liblinphone program (answers at once, iterates every 20-50 ms): %s (%d calls)\n",
                fmt(plainCpuPerCall, 2).c_str(), plainDone);
    if (baresipInstalled())
        std::printf("  baresip (answermode=auto): %s (%d calls)\n", fmt(baresipCpuPerCall, 2).c_str(), baresipDone);
    else
        std::printf("  baresip: not installed, left out\n");
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}

// CPU over a two-way call with the far end that answers and sends a tone, in % of one core.
double cpuOver(pid_t pid, int seconds)
{
    const long long before = cpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 100.0 * static_cast<double>(cpuTicks(pid) - before) / (static_cast<double>(::sysconf(_SC_CLK_TCK)) * seconds);
}

int runLongCall(const char* self, bool quick)
{
    const int seconds = quick ? 10 : 60;
    AudioFarEnd far;
    if (!far.start())
        return 1;
    far.sendTone(true);
    std::printf("load average at start: %s\n", loadAverage().c_str());
    double serviceCpu = -1, plainCpu = -1, baresipCpu = -1;
    {
        Service service;
        if (service.start(far.port(), serviceConfig(freeUdpPort())) && serviceCall(service, far)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            serviceCpu = cpuOver(service.pid, seconds);
        } else {
            std::printf("the service's call did not come up\n");
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string afterService = loadAverage();
    {
        const pid_t plain = startPlain(self, "--plain-call", far.port());
        if (waitUntil([&] { return far.inCall(); }, 10000)) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            plainCpu = cpuOver(plain, seconds);
        }
        stopPlain(plain);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (baresipInstalled()) {
        Responder registrar;
        Baresip baresip;
        if (registrar.start() && bringUpBaresip(baresip, registrar, "803") >= 0) {
            baresip.command("dial", "sip:802@127.0.0.1:" + std::to_string(far.port()));
            if (waitUntil([&] { return far.inCall(); }, 10000)) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                baresipCpu = cpuOver(baresip.pid, seconds);
            }
        }
    }
    std::printf("\ntwo-way call of %d s (PCMU; the far end sends a tone), CPU %% of one core\n", seconds);
    std::printf("  orvbox on files: %s\n", fmt(serviceCpu, 2).c_str());
    std::printf("  plain liblinphone program on files (iterating every 20 ms): %s\n", fmt(plainCpu, 2).c_str());
    if (baresipInstalled())
        std::printf("  baresip (sine source, no sound card): %s\n", fmt(baresipCpu, 2).c_str());
    else
        std::printf("  baresip: not installed, left out\n");
    std::printf("load average after orvbox's call: %s; at end: %s\n", afterService.c_str(), loadAverage().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false, audio = false, farm = false, longCall = false;
    int shortCalls = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        quick = quick || arg == "--quick";
        audio = audio || arg == "--audio";
        farm = farm || arg == "--farm";
        longCall = longCall || arg == "--long-call";
        if (arg == "--short-calls")
            shortCalls = 1000;
        else if (arg.rfind("--short-calls=", 0) == 0)
            shortCalls = std::max(1, std::atoi(arg.c_str() + 14));
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Audio keeps its own pace: the headset's figures run at the usual priority, the far end
    // and the sound server included.
    linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelError);
    if (audio)
        return runAudio(quick);
    if (argc > 2 && (std::string(argv[1]) == "--plain-idle" || std::string(argv[1]) == "--plain-call"))
        runPlain(std::string(argv[1]) == "--plain-call", std::atoi(argv[2]));
    // The service lowers itself to nice 19 at start; the floor runs at that priority too, so that
    // other load on the machine reaches both alike.
    ::setpriority(PRIO_PROCESS, 0, 19);
    if (farm)
        return runFarm(argv[0]);
    if (shortCalls > 0)
        return runShortCalls(argv[0], shortCalls, quick);
    if (longCall)
        return runLongCall(argv[0], quick);

    const int calls = quick ? 5 : 15;
    const int starts = quick ? 2 : 5;
    const int idleSeconds = quick ? 10 : 60;

    Responder responder;
    if (!responder.start())
        return 1;
    gResponder = &responder;
    std::printf("load average at start: %s\n", loadAverage().c_str());

    const std::vector<double> floor = floorInvites(responder.port(), calls);

    // Starts of the service, each in a fresh folder: the line brought up at once.
    std::vector<double> portOpen, checkToRegister, checkToReady, execToRegister;
    for (int i = 0; i < starts; ++i) {
        Service fresh;
        const LineStart s = fresh.start(responder.port(), serviceConfig(freeUdpPort())) ? bringUp(fresh, responder) : LineStart{};
        if (!s.ok)
            continue;
        portOpen.push_back(s.portOpen);
        checkToRegister.push_back(s.checkToRegister);
        checkToReady.push_back(s.checkToReady);
        execToRegister.push_back(s.execToRegister);
    }
    std::vector<double> baresipStarts;
    std::vector<double> viaBaresip;
    Baresip baresip;
    const bool withBaresip = baresipInstalled();
    for (int i = 0; withBaresip && i < starts; ++i) {
        Baresip fresh;
        const double ms = bringUpBaresip(fresh, responder, "80" + std::to_string(4 + i));
        if (ms >= 0)
            baresipStarts.push_back(ms);
    }
    if (withBaresip && bringUpBaresip(baresip, responder, "803") >= 0)
        viaBaresip = baresipInvites(baresip, responder, calls);

    Service service;
    if (!service.start(responder.port(), serviceConfig(freeUdpPort())) || !bringUp(service, responder).ok) {
        std::printf("the SIP line did not come up\n");
        return 1;
    }
    const std::vector<double> viaService = serviceInvites(service, responder, calls);

    const Clock::time_point plainExec = Clock::now();
    const pid_t plain = startPlainIdle(argv[0], responder.port());
    Clock::time_point plainRegistered;
    const bool plainUp = waitUntil([&] { return responder.registeredAfter("802", plainExec, plainRegistered); }, 10000);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // all registered and settled
    const std::string idleLoad = loadAverage();
    const long long serviceBefore = cpuTicks(service.pid);
    const long long plainBefore = cpuTicks(plain);
    const long long baresipBefore = baresip.pid > 0 ? cpuTicks(baresip.pid) : 0;
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK)) * idleSeconds;
    const double serviceCpu = 100.0 * static_cast<double>(cpuTicks(service.pid) - serviceBefore) / ticks;
    const double plainCpu = 100.0 * static_cast<double>(cpuTicks(plain) - plainBefore) / ticks;
    const double baresipCpu = baresip.pid > 0 ? 100.0 * static_cast<double>(cpuTicks(baresip.pid) - baresipBefore) / ticks : -1;
    const Memory serviceMemory = memoryOf(service.pid);
    const Memory plainMemory = memoryOf(plain);
    const Memory baresipMemory = baresip.pid > 0 ? memoryOf(baresip.pid) : Memory{};
    stopPlain(plain);

    const double floorMedian = median(floor);
    const double serviceMedian = median(viaService);
    const double baresipMedian = median(viaBaresip);
    std::printf("\nmakeCall to INVITE on the wire, ms\n");
    std::printf("  %-34s %10s %10s %10s %5s\n", "", "median", "p90", "best", "n");
    printTimes("liblinphone invite (floor)", floor);
    if (withBaresip)
        printTimes("baresip dial (control port)", viaBaresip);
    printTimes("orvbox makeCall", viaService);
    const double ratio = floorMedian > 0 ? serviceMedian / floorMedian : 0;
    std::printf("  orvbox / floor: %sx\n", fmt(ratio, 2).c_str());
    if (withBaresip && baresipMedian > 0) {
        const double toBaresip = serviceMedian / baresipMedian;
        std::printf("  orvbox / baresip: %sx (wanted within 2x) %s\n", fmt(toBaresip, 2).c_str(), verdict(toBaresip <= 2).c_str());
    } else {
        std::printf("  baresip: not installed, left out\n");
    }
    std::printf("\nstart to registered, ms (each start in a fresh folder; orvbox gets checkDevice n=4 as soon as it listens)\n");
    std::printf("  %-34s %10s %10s %10s %5s\n", "", "median", "p90", "best", "n");
    printTimes("orvbox exec -> listening", portOpen, 1);
    printTimes("orvbox checkDevice -> REGISTER", checkToRegister, 1);
    printTimes("orvbox checkDevice -> Ready", checkToReady, 1);
    printTimes("orvbox exec -> REGISTER", execToRegister, 1);
    if (plainUp)
        std::printf("  %-34s %10s\n", "plain liblinphone exec -> REGISTER", fmt(msBetween(plainExec, plainRegistered), 1).c_str());
    if (withBaresip)
        printTimes("baresip exec -> REGISTER", baresipStarts, 1);
    std::printf("\nidle with a registered account, %d s (load average %s)\n", idleSeconds, idleLoad.c_str());
    std::printf("  %-34s %8s %10s %10s %10s\n", "", "CPU %", "RSS KiB", "PSS KiB", "USS KiB");
    const auto idleRow = [](const char* name, double cpu, const Memory& m) {
        std::printf("  %-34s %8s %10lld %10lld %10lld\n", name, fmt(cpu, 3).c_str(), m.rss, m.pss, m.uss);
    };
    idleRow("orvbox", serviceCpu, serviceMemory);
    idleRow("plain liblinphone (50 ms turns)", plainCpu, plainMemory);
    if (baresip.pid > 0)
        idleRow("baresip", baresipCpu, baresipMemory);
    std::printf("  orvbox CPU wanted below 0.1 %%: %s\n", verdict(serviceCpu < 0.1).c_str());
    std::printf("  registrations answered: %d\n", responder.registrations());
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
