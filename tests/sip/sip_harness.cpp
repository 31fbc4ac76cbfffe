/*
 * Test support for the SIP library and its peers. SipLibrary loads libpjsip_pb.so from the program
 * folder with dlopen and resolves each routine by name. The library reports through collectEvent,
 * which appends to one process-wide events() list that pump() and find() read. A test builds
 * SipLibrary, which empties that list, calls init with collectEvent, and pumps until find() sees
 * what it waits for. Sipp and Kamailio fork external programs in a fresh /tmp folder, write their
 * scenario or configuration from templates with {{NAME}} fields filled in, and clean up on
 * destruction. checkWav compares a WAV header with what sox reports.
 */
#include "sip_harness.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace siptest {

void collectEvent(const PjsipEventRecord* record)
{
    // Copies at most 1023 bytes, and none for a negative length: a textLength of 2000 gives 1023
    // bytes, and -5 gives an empty text.
    std::string text(record->text, static_cast<size_t>(std::max(0, std::min<int>(record->textLength, 1023))));
    // Appended in delivery order, so find() returns the earliest match.
    events().push_back({record->accountId, record->kind, record->callId, record->code, text});
}

namespace {

// dlsym yields null for a name it cannot find, so that routine stays nullptr.
template <typename T>
void resolve(void* handle, T& routine, const char* name)
{
    routine = reinterpret_cast<T>(dlsym(handle, name));
}

} // namespace

std::vector<Event>& events()
{
    // One list for the whole process, shared by every SipLibrary and every test; it is created on
    // the first call.
    static std::vector<Event> all;
    return all;
}

SipLibrary::SipLibrary()
{
    // RTLD_NOW resolves all of the library's symbols at load, so an unresolved one makes dlopen
    // fail here. On failure every routine stays nullptr, which callers can check through init.
    handle = dlopen(ORV_PROGRAM_DIR "/libpjsip_pb.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return;
    resolve(handle, init, "PjsipInit");
    resolve(handle, shutdown, "PjsipShutdown");
    resolve(handle, iterate, "PjsipIterate");
    resolve(handle, registerAccount, "PjsipRegister");
    resolve(handle, logout, "PjsipLogout");
    resolve(handle, makeCall, "PjsipMakeCall");
    resolve(handle, hangUp, "PjsipHangUp");
    resolve(handle, answer, "PjsipAnswer");
    resolve(handle, sendDtmf, "PjsipSendDtmf");
    resolve(handle, startRecord, "PjsipStartRecord");
    resolve(handle, stopRecord, "PjsipStopRecord");
    resolve(handle, startPlay, "PjsipStartPlay");
    resolve(handle, setAudio, "PjsipSetAudio");
    resolve(handle, setTrustedSources, "PjsipSetTrustedSources");
    resolve(handle, setRegisterExpires, "PjsipSetRegisterExpires");
    resolve(handle, setMediaEncryption, "PjsipSetMediaEncryption");
    resolve(handle, setNatServers, "PjsipSetNatServers");
    resolve(handle, connectMic, "PjsipConnectMic");
    resolve(handle, connectSpk, "PjsipConnectSpk");
    resolve(handle, setSpkLevel, "PjsipSetSpkLevel");
    resolve(handle, setMicLevel, "PjsipSetMicLevel");
    resolve(handle, getAdjustLevel, "PjsipGetAdjustLevel");
    resolve(handle, startAllRecord, "PjsipStartAllRecord");
    resolve(handle, stopAllRecord, "PjsipStopAllRecord");
    resolve(handle, playBusy, "PjsipPlayBusy");
    resolve(handle, stopBusy, "PjsipStopBusy");
    // Each new library starts with no events, so a test never sees those of the library before it.
    events().clear();
}

SipLibrary::~SipLibrary()
{
    if (shutdown)
        shutdown();
    // The library stays loaded: liblinphone's own globals outlive a dlclose badly.
}

int freeUdpPort()
{
    // The kernel chooses the port: sin_port stays 0 from the zero initialisation, so bind takes
    // any free port and getsockname reads back which one.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket is closed before returning, so the port is free for the caller to bind.
    close(fd);
    return ntohs(address.sin_port);
}

bool pump(SipLibrary& lib, const std::function<bool()>& done, int timeoutMs)
{
    // Calls iterate and checks done() after each call, then sleeps for the wait that iterate
    // returned, but never longer than 10 ms (a wait of 50 gives 10); a zero or negative wait does
    // not sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int wait = lib.iterate();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 10)));
    }
    // One last check at the deadline, so a condition met during the last sleep still counts.
    return done();
}

const Event* find(int kind, const std::string& text)
{
    for (const Event& e : events()) {
        // An empty text matches any text of that kind.
        if (e.kind == kind && (text.empty() || e.text == text))
            return &e;
    }
    return nullptr;
}

Sipp::~Sipp()
{
    // A sipp that is still running is killed and reaped before its folder is removed.
    if (mPid > 0 && !finished()) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    if (!mDir.empty())
        std::filesystem::remove_all(mDir);
}

bool Sipp::start(const std::vector<std::string>& args)
{
    mPid = fork();
    if (mPid == 0) {
        // The child works in mDir, so the relative scenario.xml and pcap paths resolve there.
        chdir(mDir.c_str());
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("sipp"));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execvp("sipp", argv.data());
        // Reached only if execvp failed; finished() then reports 127.
        _exit(127);
    }
    // Let it bind its port before the library talks to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // False when fork failed or when sipp had already exited within 300 ms, for example on bad
    // arguments.
    return mPid > 0 && !finished();
}

namespace {

std::string fromTemplate(const std::string& path, const std::map<std::string, std::string>& values)
{
    // A missing template gives an empty text.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    for (const auto& [name, value] : values) {
        const std::string field = "{{" + name + "}}";
        // Replaces every occurrence: the values {PORT: "5080"} turn each {{PORT}} into 5080.
        for (size_t at; (at = result.find(field)) != std::string::npos;)
            result.replace(at, field.size(), value);
    }
    return result;
}

std::string newTempDir()
{
    char dir[] = "/tmp/orv-sip-XXXXXX";
    // mkdtemp replaces the XXXXXX with unique characters and creates the folder.
    return mkdtemp(dir);
}

} // namespace

bool Sipp::serve(const std::string& scenario, const std::map<std::string, std::string>& values)
{
    mDir = newTempDir();
    // The scenario is read from ORV_SIP_SCENARIOS and written into the new folder as scenario.xml,
    // the name that start() passes with -sf.
    std::ofstream(mDir + "/scenario.xml") << fromTemplate(std::string(ORV_SIP_SCENARIOS) + "/" + scenario, values);
    mPort = freeUdpPort();
    // Two instances at most: a registration and a call (each Call-ID runs one).
    return start({"-sf", "scenario.xml", "-i", "127.0.0.1", "-p", std::to_string(mPort), "-m", "2", "-rtp_echo", "-nostdin",
                  "-timeout", "40s", "-trace_err"});
}

bool Sipp::call(const std::string& builtIn, int port, const std::string& number)
{
    mDir = newTempDir();
    // The built-in media scenario reads its recordings from pcap/ under the working folder.
    std::filesystem::create_directory_symlink("/usr/share/sip-tester", mDir + "/pcap");
    mPort = freeUdpPort();
    // One call (-m 1) to the library's port, held for 3000 ms (-d), with number as the -s service.
    return start({"-sn", builtIn, "127.0.0.1:" + std::to_string(port), "-s", number, "-i", "127.0.0.1", "-p",
                  std::to_string(mPort), "-m", "1", "-d", "3000", "-nostdin", "-timeout", "40s", "-trace_err"});
}

bool Sipp::callWith(const std::string& scenario, int port, const std::map<std::string, std::string>& values)
{
    return callFrom("127.0.0.1", 1, scenario, port, values);
}

bool Sipp::callFrom(const std::string& localAddress, int calls, const std::string& scenario, int port,
                    const std::map<std::string, std::string>& values, const std::string& user)
{
    mDir = newTempDir();
    // Fills in the template as serve() does, and adds the pcap link for the media files.
    std::ofstream(mDir + "/scenario.xml") << fromTemplate(std::string(ORV_SIP_SCENARIOS) + "/" + scenario, values);
    std::filesystem::create_directory_symlink("/usr/share/sip-tester", mDir + "/pcap");
    // Below, -m, -l and -r all get calls: that many calls in total, at most that many open at
    // once, at that many per second.
    mPort = freeUdpPort();
    // What reaches its media port goes back: a caller the other side hears itself through.
    return start({"-sf", "scenario.xml", "127.0.0.1:" + std::to_string(port), "-s", user, "-i", localAddress, "-p",
                  std::to_string(mPort), "-m", std::to_string(calls), "-l", std::to_string(calls), "-r",
                  std::to_string(calls), "-rtp_echo", "-nostdin", "-timeout", "40s", "-trace_err"});
}

Kamailio::~Kamailio()
{
    // stop() does nothing when no process is running.
    stop();
    if (!mDir.empty())
        std::filesystem::remove_all(mDir);
}

bool Kamailio::start(const std::string& password)
{
    return startOn(password, "127.0.0.1", {});
}

bool Kamailio::startOn(const std::string& password, const std::string& address, const std::vector<std::string>& through)
{
    mDir = newTempDir();
    mPort = freeUdpPort();
    // Kept for launch(), which puts these words before kamailio's own command; startAgain() uses
    // them again.
    mThrough = through;
    const std::string config = mDir + "/kamailio.cfg";
    std::ofstream(config) << fromTemplate(std::string(ORV_SIP_SCENARIOS) + "/../kamailio.cfg",
                                          {{"PORT", std::to_string(mPort)}, {"PASSWORD", password}, {"ADDRESS", address}});
    return launch();
}

// values is a copy, so the PORT and PASSWORD set here override any given ones; mThrough is left as
// it was.
bool Kamailio::startWith(const std::string& config, const std::string& password, std::map<std::string, std::string> values)
{
    mDir = newTempDir();
    mPort = freeUdpPort();
    values["PORT"] = std::to_string(mPort);
    values["PASSWORD"] = password;
    // The configuration path is relative to the folder above ORV_SIP_SCENARIOS.
    std::ofstream(mDir + "/kamailio.cfg") << fromTemplate(std::string(ORV_SIP_SCENARIOS) + "/../" + config, values);
    return launch();
}

void Kamailio::stop()
{
    if (mPid > 0) {
        // Its own process group holds it and the workers it forked. Now and then it does not
        // finish a SIGTERM (seen as a test hanging until its time-out): after a few seconds the
        // whole group is killed.
        kill(-mPid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // waitpid with WNOHANG returns 0 while the process runs; the loop ends once it is reaped,
        // or waitpid fails, polling every 20 ms.
        while (waitpid(mPid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(-mPid, SIGKILL);
                waitpid(mPid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-mPid, SIGKILL); // workers that outlived the main process
    }
    // Reset, so a later stop() or the destructor sends no signal to a group that may no longer
    // exist.
    mPid = -1;
}

bool Kamailio::startAgain()
{
    // The same folder, configuration and port are used again; only the running process is new.
    stop();
    return launch();
}

bool Kamailio::launch()
{
    const std::string config = mDir + "/kamailio.cfg";
    mPid = fork();
    if (mPid == 0) {
        // The child leads a new process group whose id is its own pid, the group that stop()
        // signals.
        setpgid(0, 0);
        freopen("/dev/null", "w", stderr);
        // The prefix comes first, so when mThrough is set argv[0] is its first word and kamailio
        // runs through it.
        std::vector<std::string> args = mThrough;
        const std::vector<std::string> own = {"kamailio", "-f", config, "-DD", "-E", "-m", "32", "-M", "8", "-Y", mDir,
                                              "-P", mDir + "/kamailio.pid", "-w", mDir};
        args.insert(args.end(), own.begin(), own.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (mPid > 0)
        setpgid(mPid, mPid); // as the child does: whichever runs first, stop() finds the group
    // Start-up counts as good only when the process is still running 700 ms after the fork.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int status = 0;
    return mPid > 0 && waitpid(mPid, &status, WNOHANG) == 0;
}

bool Sipp::finished(int* exitCode)
{
    // A process never started, or a failed fork, counts as finished; exitCode is then left
    // untouched.
    if (mPid <= 0)
        return true;
    // The status is collected once and cached; a process ended by a signal is given 128.
    if (mExitCode < 0) {
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) != mPid)
            return false;
        mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (exitCode)
        *exitCode = mExitCode;
    return true;
}

namespace {

// What a command printed on its standard output and error.
std::string outputOf(const std::string& command)
{
    std::string out;
    // The output is empty when popen fails, and the command's exit status is ignored.
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

} // namespace

WavCheck checkWav(const std::string& path)
{
    WavCheck check;
    std::ifstream in(path, std::ios::binary);
    unsigned char header[44] = {};
    // A file shorter than the 44-byte header leaves every field at its default.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return check;
    // A little-endian 32-bit read: the bytes 10 27 00 00 (hex) give 10000.
    const auto u32 = [&](int at) {
        return header[at] | (header[at + 1] << 8) | (header[at + 2] << 16) | (uint32_t{header[at + 3]} << 24);
    };
    check.fileBytes = std::filesystem::file_size(path);
    // Offsets 4 and 40 assume the canonical 44-byte header, with the data chunk right after fmt.
    check.riffSize = u32(4);
    check.dataSize = u32(40);
    // The path is single-quoted for the shell, so spaces in it survive.
    const std::string quoted = "'" + path + "'";
    const std::string stat = outputOf("sox " + quoted + " -n stat");
    const size_t samples = stat.find("Samples read:");
    check.soxReadsIt = samples != std::string::npos && stat.find("WARN") == std::string::npos
                       && stat.find("FAIL") == std::string::npos;
    // 13 is the length of "Samples read:", and strtol skips the spaces after it.
    if (samples != std::string::npos)
        check.soxSamples = std::strtol(stat.c_str() + samples + 13, nullptr, 10);
    // atoi gives 0 when soxi prints no number.
    check.soxRate = std::atoi(outputOf("soxi -r " + quoted).c_str());
    return check;
}

} // namespace siptest
