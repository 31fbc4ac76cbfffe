#include "virtual_headset.h"

#include "siplib/tone_wav.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace siptest {

namespace {

constexpr int kRate = 8000;

void stopProcess(pid_t pid, int signal)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

} // namespace

VirtualHeadset::~VirtualHeadset()
{
    stopAll();
    if (!mDir.empty())
        std::filesystem::remove_all(mDir);
}

void VirtualHeadset::stopAll()
{
    for (pid_t pid : mClients)
        stopProcess(pid, SIGTERM);
    mClients.clear();
    stopProcess(mDaemon, SIGTERM);
    mDaemon = -1;
}

pid_t VirtualHeadset::spawn(const std::vector<std::string>& args, const std::string& output)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    const int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    setenv("XDG_RUNTIME_DIR", mDir.c_str(), 1);
    setenv("HOME", mDir.c_str(), 1);
    setenv("PULSE_SERVER", server().c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

bool VirtualHeadset::start()
{
    char dir[] = "/tmp/orv-headset-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    mDir = dir;
    std::ofstream(mDir + "/headset.pa")
        << "load-module module-native-protocol-unix socket=" << mDir << "/native auth-anonymous=1\n"
        << "load-module module-null-sink sink_name=agent_ear rate=48000 sink_properties=device.description=agent_ear\n"
        << "load-module module-null-sink sink_name=agent_mouth rate=48000 sink_properties=device.description=agent_mouth\n"
        << "load-module module-remap-source source_name=agent_mic master=agent_mouth.monitor "
           "source_properties=device.description=agent_mic\n"
        << "set-default-sink agent_ear\n"
        << "set-default-source agent_mic\n";
    // As root PulseAudio runs only when told it is not the system-wide daemon.
    mDaemon = spawn({"pulseaudio", "--system=false", "--daemonize=false", "--exit-idle-time=-1", "--disallow-exit",
                     "--use-pid-file=false", "-n", "-F", mDir + "/headset.pa"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(mDir + "/native")) {
        int status = 0;
        if (std::chrono::steady_clock::now() > deadline || waitpid(mDaemon, &status, WNOHANG) == mDaemon)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<std::string> capture{"parec", "--raw", "--rate=8000", "--channels=1", "--format=s16le",
                                           "--latency-msec=10"};
    auto ear = capture;
    ear.push_back("--device=agent_ear.monitor");
    auto mic = capture;
    mic.push_back("--device=agent_mic");
    mClients.push_back(spawn(ear, mDir + "/ear.raw"));
    mClients.push_back(spawn(mic));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (pid_t pid : mClients) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
    }
    return true;
}

bool VirtualHeadset::unplug(const std::string& module)
{
    const pid_t pid = spawn({"pactl", "unload-module", module});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void VirtualHeadset::kill()
{
    stopProcess(mDaemon, SIGKILL);
    mDaemon = -1;
}

bool VirtualHeadset::speak(const std::string& wav)
{
    const pid_t pid = spawn({"paplay", "--device=agent_mouth", "--latency-msec=10", wav});
    mClients.push_back(pid);
    return pid > 0;
}

std::vector<int16_t> VirtualHeadset::ear() const
{
    std::ifstream in(mDir + "/ear.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) // nothing captured yet: no data pointer to copy from
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::string writeToneWav(const std::string& path, int hertz, int milliseconds, int amplitude)
{
    std::vector<int16_t> samples(static_cast<size_t>(kRate / 1000 * milliseconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(i) / kRate));
    writeWav8k(path, samples);
    return path;
}

std::vector<int16_t> wavSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<int16_t> samples(count);
            std::memcpy(samples.data(), bytes.data() + at + 8, count * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

double toneLevel(const std::vector<int16_t>& samples, double hertz, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    // Goertzel, the one bin of the frequency, over a Hann window: a loud tone of another
    // frequency does not leak into it.
    const double coefficient = 2 * std::cos(2 * M_PI * hertz / kRate);
    const double length = static_cast<double>(to - from);
    double s1 = 0, s2 = 0, weights = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - from) / length);
        weights += w;
        const double s0 = w * samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return weights > 0 ? 2 * std::sqrt(std::max(0.0, power)) / weights : 0;
}

double peakToneLevel(const std::vector<int16_t>& samples, double hertz, size_t from, size_t to)
{
    // Short windows, half overlapping: a busy machine's sound server drops bits of the stream,
    // and a window with a gap in it reads low.
    constexpr size_t kWindow = kRate / 20;
    to = std::min(to, samples.size());
    double peak = 0;
    for (size_t at = from; at + kWindow <= to; at += kWindow / 2)
        peak = std::max(peak, toneLevel(samples, hertz, at, at + kWindow));
    return peak;
}

double loneToneAmplitude(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    std::vector<int> magnitudes;
    magnitudes.reserve(to - from);
    for (size_t i = from; i < to; ++i)
        magnitudes.push_back(std::abs(static_cast<int>(samples[i])));
    // The 99th percentile: a click where samples were dropped does not count.
    const auto at = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() * 99 / 100);
    std::nth_element(magnitudes.begin(), at, magnitudes.end());
    return *at;
}

} // namespace siptest
