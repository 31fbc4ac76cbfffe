/*
 * Wraps the POSIX calls the simulator needs: locating the shared library through dladdr, naming
 * threads, reading the monotonic clock, and a small poll-based line server. LineServer::start
 * binds a loopback listener and a wake pipe, then runs Impl::run on its own thread. run polls the
 * pipe, the listener and every client, splits each client's input at newlines and passes each line
 * to the handler. stop writes one byte to the pipe, which makes run return; it then joins the
 * thread and closes every descriptor, so the client list is only touched by the server thread
 * while that thread runs.
 */
#include "standins/qnviccub/posix_platform.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace linesim {

std::string libraryFolder()
{
    Dl_info info{};
    // Passing this function's own address makes dladdr report the object that contains it, which
    // is the shared library rather than the host executable.
    if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    // A path with no slash is taken to lie in the current directory.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void nameThisThread(const char* name)
{
    // Thread names are limited to 15 characters and the terminating nul.
    char shortName[16] = {};
    // Linux rejects thread names longer than 15 characters, so longer names are cut to 15 rather
    // than left unset.
    std::memcpy(shortName, name, std::min(std::strlen(name), sizeof shortName - 1));
    ::pthread_setname_np(::pthread_self(), shortName);
}

int64_t monotonicMicros()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 2 s and 500000 ns give 2000500 microseconds.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {

constexpr size_t kMaxLine = 4096;

struct Client {
    int fd = -1;
    std::string pending;
};

void sendAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a peer that has closed into a failed send instead of a
        // SIGPIPE.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Any other failure, or a zero-byte send, drops the rest of the text without reporting it.
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

struct LineServer::Impl {
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    Handler handler;
    std::thread thread;
    std::vector<Client> clients;

    void run();
    bool serveClient(Client& client);
    void closeAll();
};

LineServer::LineServer() : impl_(std::make_unique<Impl>()) {}

LineServer::~LineServer()
{
    stop();
}

bool LineServer::start(int port, Handler handler, std::string& error)
{
    // A second start first stops the running server, so a restart replaces both the port and the
    // handler.
    stop();
    Impl& s = *impl_;
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listenFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int on = 1;
    ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fds[2];
    if (::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.listenFd, 8) != 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        // The reason is taken before close so that errno still names the call that failed.
        error = std::strerror(errno);
        ::close(s.listenFd);
        s.listenFd = -1;
        return false;
    }
    s.wakeRead = fds[0];
    s.wakeWrite = fds[1];
    s.handler = std::move(handler);
    // The thread holds a reference to Impl, which the unique_ptr keeps at one address until the
    // destructor's stop has joined the thread.
    s.thread = std::thread([&s] {
        nameThisThread("linesim-control");
        s.run();
    });
    return true;
}

void LineServer::stop()
{
    Impl& s = *impl_;
    if (!s.thread.joinable())
        return;
    const char byte = 0;
    // Only EINTR is retried. The byte's value does not matter; its arrival is what makes poll
    // return on the pipe.
    while (::write(s.wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    s.thread.join();
    s.closeAll();
}

void LineServer::Impl::closeAll()
{
    for (Client& c : clients)
        ::close(c.fd);
    clients.clear();
    for (int* fd : {&listenFd, &wakeRead, &wakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void LineServer::Impl::run()
{
    for (;;) {
        // The poll set is rebuilt each round because clients come and go. The pipe sits at index 0
        // and the listener at index 1, which the checks below rely on.
        std::vector<pollfd> polls{{wakeRead, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const Client& c : clients)
            polls.push_back({c.fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the pipe, including an error or hang-up, ends the loop.
        if (polls[0].revents)
            return;
        if (polls[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back({fd, {}});
        }
        // Serve the clients that were polled; a client accepted just now is polled next round.
        std::vector<int> gone;
        for (size_t i = 2; i < polls.size(); ++i) {
            if (!polls[i].revents)
                continue;
            for (Client& c : clients) {
                if (c.fd == polls[i].fd && !serveClient(c))
                    gone.push_back(c.fd);
            }
        }
        // Closed clients are collected first and removed afterwards, because erasing from clients
        // inside the loop above would invalidate its iteration.
        for (int fd : gone) {
            ::close(fd);
            std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
        }
    }
}

bool LineServer::Impl::serveClient(Client& client)
{
    char buffer[1024];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    client.pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = client.pending.find('\n')) != std::string::npos) {
        std::string line = client.pending.substr(0, newline);
        client.pending.erase(0, newline + 1);
        // A trailing carriage return is dropped, so CRLF-terminated lines reach the handler
        // unchanged.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string answer = handler(line);
        if (!answer.empty())
            sendAll(client.fd, answer + "\n");
    }
    // Only the unterminated remainder is measured, so one read may hold any number of complete
    // lines. More than 4096 bytes without a newline gets an error line and closes the connection.
    if (client.pending.size() > kMaxLine) {
        sendAll(client.fd, "ERR line too long\n");
        return false;
    }
    return true;
}

}  // namespace linesim
