/*
 * Runs one TURN Allocate exchange over a non-blocking UDP socket, driven by repeated poll() calls
 * with the caller's clock. start() resolves the server, connects and sends an Allocate without a
 * credential. A 401 or 438 answer that carries a realm and nonce moves the check to the
 * Authenticated stage and resends with message integrity. A success gives the allocation back with
 * a zero-lifetime Refresh. Each outcome passes through finish(), which closes the socket, wipes
 * the password and returns to Idle.
 */
#include "siplib/turn_check.h"

#include <mediastreamer2/stun.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr auto kResendEvery = std::chrono::milliseconds(500);
// About four seconds without an answer: a server that is there answers in milliseconds.
constexpr int kMaxResends = 8;
// A longer datagram is cut to this many bytes by recv.
constexpr size_t kMaxAnswer = 1500;

std::string transactionOf(const MSStunMessage* message)
{
    const UInt96 id = ms_stun_message_get_tr_id(message);
    // Built with an explicit length so that zero bytes inside the binary id are kept in the
    // comparison.
    return std::string(reinterpret_cast<const char*>(id.octet), sizeof id.octet);
}

// The message encoded, its transaction id, and the message destroyed.
std::string encoded(MSStunMessage* message, std::string& transaction)
{
    char* buffer = nullptr;
    // The message is destroyed here, after its id is read, so callers must not use it afterwards.
    // Encoding that yields no buffer sends an empty datagram.
    const size_t length = ms_stun_message_encode(message, &buffer);
    std::string bytes = buffer ? std::string(buffer, length) : std::string();
    transaction = transactionOf(message);
    ms_free(buffer);
    ms_stun_message_destroy(message);
    return bytes;
}

// A UDP socket connected to the server, non-blocking; -1 when it cannot be resolved.
int connectTo(const std::string& server)
{
    std::string host = server;
    std::string port = "3478";
    const size_t close = server.find(']');
    const size_t colon = server.rfind(':');
    // "[v6]:port" and "host:port" with a single colon are split. Any other text is the host with
    // port 3478, so "turn.host:3480" gives port 3480 and "turn.host" gives 3478.
    if (!server.empty() && server.front() == '[' && close != std::string::npos) {
        host = server.substr(1, close - 1);
        if (close + 1 < server.size() && server[close + 1] == ':')
            port = server.substr(close + 2);
    } else if (colon != std::string::npos && server.find(':') == colon) {
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
    addrinfo hints{};
    // The stack's media run over IPv4 only, and so does its own TURN client.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return -1;
    // Only the first result is used. Connecting fixes the peer, so send() needs no address and the
    // kernel drops datagrams from other sources.
    int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

} // namespace

TurnCheck::~TurnCheck()
{
    if (mFd >= 0)
        ::close(mFd);
}

void TurnCheck::start(const std::string& server, const std::string& user, const std::string& password,
                      Clock::time_point now)
{
    // A restart drops the socket of any check still under way; answers to it are never read.
    if (mFd >= 0)
        ::close(mFd);
    mServer = server;
    mUser = user;
    mPassword = password;
    mRealm.clear();
    mNonce.clear();
    mStaleNonceRetried = false;
    mFd = connectTo(server);
    // The stage is set even when resolution failed, so the next poll() reports the failure.
    mStage = Stage::Unauthenticated;
    if (mFd >= 0)
        sendAllocate(now);
}

void TurnCheck::sendAllocate(Clock::time_point now)
{
    MSStunMessage* request = ms_turn_allocate_request_create();
    // The first Allocate carries no credential, so that the server answers with its realm and
    // nonce.
    if (mStage == Stage::Authenticated) {
        ms_stun_message_set_username(request, mUser.c_str());
        ms_stun_message_set_realm(request, mRealm.c_str());
        ms_stun_message_set_nonce(request, mNonce.c_str());
        ms_stun_message_set_password(request, mPassword.c_str());
        ms_stun_message_enable_message_integrity(request, TRUE);
    }
    // mTransaction is replaced, so answers to an earlier request are ignored from now on.
    sendRequest(encoded(request, mTransaction), now);
}

void TurnCheck::sendRequest(const std::string& bytes, Clock::time_point now)
{
    mLastRequest = bytes;
    // The resend count restarts for each new request, so the authenticated Allocate gets its own
    // eight resends.
    mResends = 0;
    mNextResend = now + kResendEvery;
    (void)::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void TurnCheck::release()
{
    // A lifetime of 0 frees the allocation. The Refresh is sent once and not awaited, because
    // finish() closes the socket right after, and its transaction id is not kept.
    MSStunMessage* refresh = ms_turn_refresh_request_create(0);
    ms_stun_message_set_username(refresh, mUser.c_str());
    ms_stun_message_set_realm(refresh, mRealm.c_str());
    ms_stun_message_set_nonce(refresh, mNonce.c_str());
    ms_stun_message_set_password(refresh, mPassword.c_str());
    ms_stun_message_enable_message_integrity(refresh, TRUE);
    std::string transaction;
    const std::string bytes = encoded(refresh, transaction);
    (void)::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

TurnCheck::Verdict TurnCheck::finish(const std::string& text, bool relayUnusable)
{
    mStage = Stage::Idle;
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    // Nothing of the credential stays behind once the answer is known.
    std::fill(mPassword.begin(), mPassword.end(), '\0');
    mPassword.clear();
    return Verdict{text, relayUnusable};
}

std::optional<TurnCheck::Verdict> TurnCheck::poll(Clock::time_point now)
{
    if (mStage == Stage::Idle)
        return std::nullopt;
    if (mFd < 0)
        return finish("TURN server " + mServer + " cannot be resolved: calls' media are not relayed", true);
    char buffer[kMaxAnswer];
    for (;;) {
        const ssize_t got = recv(mFd, buffer, sizeof buffer, 0);
        // Reads every datagram already queued. got <= 0 also covers EAGAIN once nothing is left.
        if (got <= 0)
            break;
        MSStunMessage* answer = ms_stun_message_create_from_buffer_parsing(reinterpret_cast<uint8_t*>(buffer), got);
        if (!answer)
            continue;
        if (transactionOf(answer) != mTransaction || ms_stun_message_get_method(answer) != MS_TURN_METHOD_ALLOCATE) {
            ms_stun_message_destroy(answer);
            continue;
        }
        if (ms_stun_message_is_success_response(answer)) {
            ms_stun_message_destroy(answer);
            // Only an allocation made with the credential is given back here.
            if (mStage == Stage::Authenticated)
                release();
            return finish("TURN server " + mServer + " accepted user " + mUser + ": calls' media may be relayed", false);
        }
        char* reason = nullptr;
        // Without an error attribute the code is 0, which leads to the "refused a relay" verdict
        // below.
        const int code = ms_stun_message_has_error_code(answer) ? ms_stun_message_get_error_code(answer, &reason) : 0;
        const std::string why = std::to_string(code) + (reason ? std::string(" ") + reason : std::string());
        const char* realm = ms_stun_message_get_realm(answer);
        const char* nonce = ms_stun_message_get_nonce(answer);
        const bool challenge = (code == MS_STUN_ERROR_CODE_UNAUTHORIZED || code == MS_STUN_ERROR_CODE_STALE_NONCE)
                               && realm && nonce;
        if (challenge) {
            mRealm = realm;
            mNonce = nonce;
        }
        ms_stun_message_destroy(answer);
        // The first challenge switches to the credential once. With an empty user name nothing can
        // be sent, and the 401 is reported below.
        if (challenge && mStage == Stage::Unauthenticated && !mUser.empty()) {
            mStage = Stage::Authenticated;
            sendAllocate(now);
            continue;
        }
        // A stale nonce while already authenticated is retried once with the new nonce. A second
        // one ends the check as a relay refusal, since 438 is not 401.
        if (challenge && code == MS_STUN_ERROR_CODE_STALE_NONCE && !mStaleNonceRetried) {
            mStaleNonceRetried = true;
            sendAllocate(now);
            continue;
        }
        if (code == MS_STUN_ERROR_CODE_UNAUTHORIZED)
            return finish("TURN server " + mServer + " refused the credentials of user " + mUser + " (" + why
                              + "): calls' media are not relayed",
                          true);
        // A full server or a quota may pass: each call asks again.
        return finish("TURN server " + mServer + " refused a relay to user " + mUser + " (" + why
                          + "): each call asks again",
                      false);
    }
    // With frequent polls the request is resent at 0.5 s, 1 s and so on up to 4 s. The ninth
    // overdue poll, about 4.5 s after the send, gives up.
    if (now >= mNextResend) {
        if (++mResends > kMaxResends)
            return finish("TURN server " + mServer + " does not answer: calls' media are not relayed", true);
        mNextResend = now + kResendEvery;
        (void)::send(mFd, mLastRequest.data(), mLastRequest.size(), MSG_NOSIGNAL);
    }
    return std::nullopt;
}
