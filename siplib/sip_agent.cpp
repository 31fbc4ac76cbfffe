#include "siplib/sip_agent.h"
#include "siplib/nat_traversal.h"
#include "siplib/scaled_wav.h"
#include "siplib/sound_devices.h"
#include "siplib/tone_wav.h"

#include <linphone/core.h>
#include <linphone/factory.h>
#include <linphone/lpconfig.h>
#include <linphone/player.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// While a call or a registration is under way the core needs frequent turns; otherwise only its
// refresh timers, which count in seconds.
constexpr int kBusyIterateMs = 20;
constexpr int kIdleIterateMs = 1000;

void onCoreCallState(LinphoneCore*, LinphoneCall* call, LinphoneCallState state, const char*)
{
    SipAgent::instance().onCallState(call, static_cast<int>(state));
}

void onCoreDtmf(LinphoneCore*, LinphoneCall* call, int dtmf)
{
    SipAgent::instance().onDtmf(call, dtmf);
}

void onCoreEncryptionChanged(LinphoneCore*, LinphoneCall* call, bool_t on, const char*)
{
    SipAgent::instance().onEncryptionChanged(call, on != 0);
}

void onCoreCallLogged(LinphoneCore*, LinphoneCallLog* log)
{
    SipAgent::instance().onCallLogged(log);
}

void onAccountRegistration(LinphoneAccount* account, LinphoneRegistrationState state, const char*)
{
    SipAgent::instance().onRegistration(account, static_cast<int>(state));
}

void onPlayerEof(LinphonePlayer* player)
{
    SipAgent::instance().onPlayEnd(player);
}

std::string sipUri(const char* user, const char* server)
{
    return std::string("sip:") + (user && *user ? std::string(user) + "@" : std::string()) + server;
}

// A level of the host's tables as a gain in dB: 0 keeps the sound, -128 and below silence it.
constexpr float kSilentDb = -120.0f;

float gainDb(int level)
{
    const double gain = 1.0 + level / 128.0;
    // mediastreamer's volume filters read a gain in dB as 10 log10 of the factor on the samples.
    return gain <= 0 ? kSilentDb : static_cast<float>(10.0 * std::log10(gain));
}

} // namespace

SipAgent& SipAgent::instance()
{
    static SipAgent agent;
    return agent;
}

namespace {

// A telephone line: narrow-band G.711 and telephone events only, no video. Prompts, recordings
// and the line's peers are all 8 kHz, and a wide-band codec would resample every file played.
void limitToTelephony(LinphoneCore* core)
{
    bctbx_list_t* types = linphone_core_get_audio_payload_types(core);
    for (bctbx_list_t* it = types; it; it = bctbx_list_next(it)) {
        auto* type = static_cast<LinphonePayloadType*>(bctbx_list_get_data(it));
        const std::string mime = linphone_payload_type_get_mime_type(type);
        const bool telephony = (mime == "PCMU" || mime == "PCMA" || mime == "telephone-event")
                               && linphone_payload_type_get_clock_rate(type) == 8000;
        linphone_payload_type_enable(type, telephony);
    }
    bctbx_list_free_with_data(types, reinterpret_cast<bctbx_list_free_func>(linphone_payload_type_unref));
    linphone_core_enable_video_capture(core, FALSE);
    linphone_core_enable_video_display(core, FALSE);
    // A registrar's GRUU carries no port, so requests inside a call sent to it (a BYE) would go
    // to port 5060 instead of the user agent; the registered contact is the reachable one.
    linphone_core_remove_supported_tag(core, "gruu");
}

// What a telephone line never uses, left out before the core starts: each instance of a robot
// farm would otherwise carry it. The mediastreamer plugins found on the machine (an OpenGL video
// display pulls in GL, GLEW and X11) are looked for in an empty folder instead; no camera or
// video window is looked for, and no friends list is kept.
void trimCoreForTelephony(LinphoneFactory* factory, LinphoneConfig* config, const std::string& workDir)
{
    const std::string noPlugins = workDir + "/no-plugins";
    std::error_code ec;
    std::filesystem::create_directories(noPlugins, ec);
    linphone_factory_set_msplugins_dir(factory, noPlugins.c_str());
    linphone_config_set_int(config, "video", "capture", 0);
    linphone_config_set_int(config, "video", "display", 0);
    linphone_config_set_int(config, "video", "automatically_initiate", 0);
    linphone_config_set_int(config, "video", "automatically_accept", 0);
    linphone_config_set_int(config, "misc", "store_friends", 0);
}

} // namespace

int SipAgent::startSoundCard(LinphoneCore* core)
{
    if (!mAudio.soundCard) {
        linphone_core_set_use_files(core, TRUE);
        linphone_core_set_play_file(core, (mWork.path() + "/silence.wav").c_str());
        return 0;
    }
    const std::string devices = listSoundDevices(core);
    queue(PjsipSipMessage, -1, -1, 0, "sound devices: " + (devices.empty() ? std::string("none") : devices));
    switch (chooseSoundDevices(core, mAudio.captureDevice, mAudio.playbackDevice)) {
    case SoundDeviceChoice::Ready:
        break;
    case SoundDeviceChoice::NoDevice:
        mPending.clear();
        return 3;
    case SoundDeviceChoice::NamedMissing:
        mPending.clear();
        return 4;
    }
    linphone_core_set_use_files(core, FALSE);
    mUsesSoundServer = usesSoundServer(core);
    mSoundLost = false;
    mSoundDevicesSeen.clear();
    linphone_core_enable_echo_cancellation(core, mAudio.echoCancellation ? TRUE : FALSE);
    // The service rings nothing itself on an incoming call and plays its own tones at a call's
    // end; liblinphone's would come on top. The ringback of an outgoing call stays.
    linphone_core_set_ring(core, nullptr);
    linphone_config_set_int(linphone_core_get_config(core), "sound", "tone_indications", 0);
    // liblinphone's own ringback file comes with a package of the desktop client, often absent.
    writeRingbackToneWav(mWork.path() + "/ringback.wav");
    linphone_core_set_ringback(core, (mWork.path() + "/ringback.wav").c_str());
    writeBusyToneWav(mWork.path() + "/busy.wav");
    writeFailToneWav(mWork.path() + "/fail.wav");
    linphone_core_set_mic_gain_db(core, mMicConnected ? gainDb(micLevel) : kSilentDb);
    linphone_core_set_playback_gain_db(core, gainDb(spkLevel));
    return 0;
}

bool SipAgent::soundStillThere()
{
    if (!mAudio.soundCard || !mUsesSoundServer)
        return true;
    if (mSoundLost)
        return false;
    if (const std::string lost = soundDeviceLoss(mCore, mSoundDevicesSeen); !lost.empty()) {
        mSoundLost = true;
        queue(PjsipError, -1, -1, 0, "sound device lost: " + lost);
        // The agent can no longer hear or be heard: the call is ended rather than left silent.
        linphone_core_terminate_all_calls(mCore);
    }
    return !mSoundLost;
}

int SipAgent::init(PjsipEventCallback callback, const Options& options)
{
    if (mCore)
        return 0;
    mCallback = callback;
    mOptions = options;
    mMicConnected = true; // as a new core starts

    // With files a sound server is not wanted, and libpulse would still try to write under the
    // user's home.
    if (!mAudio.soundCard)
        setenv("PULSE_SERVER", "/nonexistent", 0);
    if (!mWork.create())
        return 2;
    writeSilenceWav(mWork.path() + "/silence.wav");

    linphone_logging_service_set_log_level(linphone_logging_service_get(),
                                           options.log ? LinphoneLogLevelWarning : LinphoneLogLevelFatal);
    LinphoneFactory* factory = linphone_factory_get();
    linphone_factory_set_data_dir(factory, (mWork.path() + "/").c_str());
    linphone_factory_set_config_dir(factory, (mWork.path() + "/").c_str());
    // Nothing of the user's own liblinphone set-up is read or written: the configuration lives in
    // memory and every database is switched off (all three URIs are read from [storage]). With
    // the call-log database open, liblinphone would also keep the log of every call in memory for
    // as long as the line runs, about 4 kB a call; without it, history_max_size 0 keeps none.
    LinphoneConfig* config = linphone_config_new_from_buffer("");
    linphone_config_set_string(config, "storage", "uri", "null");
    linphone_config_set_string(config, "storage", "call_logs_db_uri", "null");
    linphone_config_set_string(config, "storage", "zrtp_secrets_db_uri", "null");
    linphone_config_set_int(config, "misc", "history_max_size", 0);
    linphone_config_set_int(config, "sip", "guess_hostname", 0);
    linphone_config_set_int(config, "sip", "ipv6_enabled", 0);
    linphone_config_set_int(config, "sound", "rec_rate", options.record16k ? 16000 : 8000);
    trimCoreForTelephony(factory, config, mWork.path());

    LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(factory);
    linphone_core_cbs_set_call_state_changed(cbs, onCoreCallState);
    linphone_core_cbs_set_dtmf_received(cbs, onCoreDtmf);
    linphone_core_cbs_set_call_encryption_changed(cbs, onCoreEncryptionChanged);
    linphone_core_cbs_set_call_log_updated(cbs, onCoreCallLogged);
    LinphoneCore* core = linphone_factory_create_core_with_config_3(factory, config, nullptr);
    linphone_config_unref(config);
    if (!core) {
        linphone_core_cbs_unref(cbs);
        mWork.remove();
        return 2;
    }
    linphone_core_add_callbacks(core, cbs);
    linphone_core_cbs_unref(cbs);
    if (const int failed = startSoundCard(core)) {
        linphone_core_unref(core);
        mWork.remove();
        return failed;
    }
    linphone_core_enable_ipv6(core, FALSE);
    linphone_core_set_use_rfc2833_for_dtmf(core, TRUE);
    linphone_core_set_use_info_for_dtmf(core, FALSE);
    linphone_core_set_audio_port(core, -1); // any free port: several lines may run on one machine
    limitToTelephony(core);
    applyMediaEncryption(core, mMediaEncryption);
    startNatTraversal(core, options);
    listenOn(core, options.port);

    if (linphone_core_start(core) != 0) {
        linphone_core_unref(core);
        mWork.remove();
        return 2;
    }
    if (listeningPort(core) != options.port) {
        linphone_core_stop(core);
        linphone_core_unref(core);
        mWork.remove();
        return 1;
    }
    mCore = core;
    queue(PjsipStarted, -1, -1, 0);
    return 0;
}

void SipAgent::shutdown()
{
    // Each start chooses its audio and whom it trusts afresh; a host that never asks gets files.
    mAudio = Audio{};
    mNat = NatServers{};
    mTurnCheck.reset();
    mTrusted.clear();
    mRegisterExpires = kDefaultRegisterExpires;
    mMediaEncryption = MediaEncryption::Plain;
    mRetries.clear();
    mTransport = TransportChoice{};
    mTls.uninstall();
    if (!mCore)
        return;
    linphone_core_terminate_all_calls(mCore);
    // Give the hang-ups (BYE, CANCEL) a moment to be answered, so no transaction is cut off.
    for (int turn = 0; turn < 100 && !mCalls.empty(); ++turn) {
        linphone_core_iterate(mCore);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& [call, info] : mCalls)
        linphone_call_unref(call);
    mCalls.clear();
    mAccounts.clear();
    linphone_core_stop(mCore);
    linphone_core_unref(mCore);
    mCore = nullptr;
    mPending.clear();
    mWork.remove();
}

int SipAgent::iterate()
{
    if (!mCore)
        return kIdleIterateMs;
    // The stack reads one datagram per socket each turn. Idle, the host comes back once a second:
    // a burst at the SIP port (a scanner, a flood) would be read at one a second, and a real call
    // behind it would time out unanswered. Each idle call catches up with the busy turns it
    // skipped; during a call the host comes back every busy turn anyway.
    const auto started = std::chrono::steady_clock::now();
    const auto skipped = std::chrono::duration_cast<std::chrono::milliseconds>(started - mLastIterate).count();
    const int turns = mCalls.empty()
                          ? static_cast<int>(std::clamp<long long>(skipped / kBusyIterateMs, 1, kIdleIterateMs / kBusyIterateMs))
                          : 1;
    mLastIterate = started;
    for (int turn = 0; turn < turns; ++turn)
        linphone_core_iterate(mCore);
    reportTlsRefusal();
    // A sound server gone during a call is noticed here, within seconds.
    const auto now = std::chrono::steady_clock::now();
    if (!mCalls.empty() && now >= mNextSoundCheck) {
        mNextSoundCheck = now + std::chrono::seconds(2);
        soundStillThere();
    }
    followTurnCheck();
    for (auto& [call, info] : mCalls) {
        if (info.recordFiles && info.recording)
            info.recordFiles->follow();
    }
    // Events are handed over only now, outside liblinphone's callbacks: the host may call any
    // routine from its handler.
    while (!mPending.empty()) {
        const PjsipEventRecord record = mPending.front();
        mPending.pop_front();
        if (mCallback)
            mCallback(&record);
    }
    bool busy = !mCalls.empty() || mTurnCheck;
    retryRegistrations();
    for (const auto& [id, account] : mAccounts)
        busy = busy || linphone_account_get_state(account) == LinphoneRegistrationProgress;
    return busy ? kBusyIterateMs : kIdleIterateMs;
}

void SipAgent::queue(int kind, int accountId, int callId, int code, const std::string& text)
{
    PjsipEventRecord record{};
    record.accountId = accountId;
    record.kind = kind;
    record.callId = callId;
    record.code = code;
    const size_t length = std::min(text.size(), sizeof record.text - 1);
    std::memcpy(record.text, text.data(), length);
    record.textLength = static_cast<int32_t>(length);
    mPending.push_back(record);
}

void SipAgent::withdrawPending(int kind, int callId, const char* text)
{
    std::erase_if(mPending, [&](const PjsipEventRecord& r) {
        return r.kind == kind && r.callId == callId && std::strcmp(r.text, text) == 0;
    });
}

int SipAgent::registerAccount(const char* server, const char* user, const char* password, int32_t* accountId)
{
    if (!mCore || !server || !*server || !user || !*user || !accountId)
        return 1;
    LinphoneFactory* factory = linphone_factory_get();
    LinphoneAddress* identity = linphone_factory_create_address(factory, sipUri(user, server).c_str());
    if (!identity)
        return 1;
    mTrusted.trustServer(server);
    // The password belongs to the user at this server: the TURN server may know the same user
    // name with a password of its own, which must stay. A user registered again at the server
    // comes with the password now given: an earlier one would otherwise be tried first.
    const char* identityDomain = linphone_address_get_domain(identity);
    const std::string domain = identityDomain ? identityDomain : "";
    std::vector<const LinphoneAuthInfo*> stale;
    for (const bctbx_list_t* it = linphone_core_get_auth_info_list(mCore); it; it = bctbx_list_next(it)) {
        const auto* known = static_cast<const LinphoneAuthInfo*>(bctbx_list_get_data(it));
        const char* name = linphone_auth_info_get_username(known);
        const char* knownDomain = linphone_auth_info_get_domain(known);
        if (name && std::strcmp(name, user) == 0 && knownDomain && domain == knownDomain)
            stale.push_back(known);
    }
    for (const LinphoneAuthInfo* known : stale)
        linphone_core_remove_auth_info(mCore, known);
    LinphoneAuthInfo* auth = linphone_factory_create_auth_info(factory, user, nullptr, password ? password : "",
                                                               nullptr, nullptr, domain.c_str());
    linphone_core_add_auth_info(mCore, auth);
    linphone_auth_info_unref(auth);

    LinphoneAccountParams* params = linphone_core_create_account_params(mCore);
    linphone_account_params_set_identity_address(params, identity);
    linphone_address_unref(identity);
    linphone_account_params_set_server_addr(params, serverAddress(server).c_str());
    linphone_account_params_set_register_enabled(params, TRUE);
    linphone_account_params_set_expires(params, mRegisterExpires);
    LinphoneAccount* account = linphone_core_create_account(mCore, params);
    linphone_account_params_unref(params);
    if (!account)
        return 1;
    LinphoneAccountCbs* cbs = linphone_factory_create_account_cbs(factory);
    linphone_account_cbs_set_registration_state_changed(cbs, onAccountRegistration);
    linphone_account_add_callbacks(account, cbs);
    linphone_account_cbs_unref(cbs);
    if (linphone_core_add_account(mCore, account) != 0) {
        linphone_account_unref(account);
        return 1;
    }
    if (mAccounts.empty())
        linphone_core_set_default_account(mCore, account);
    const int id = mNextAccountId++;
    mAccounts[id] = account;
    linphone_account_unref(account); // the core holds it
    *accountId = id;
    return 0;
}

int SipAgent::logout(int accountId)
{
    const auto it = mAccounts.find(accountId);
    if (!mCore || it == mAccounts.end())
        return 1;
    LinphoneAccount* account = it->second;
    mAccounts.erase(it);
    mRetries.erase(accountId);
    // Removing the account unregisters it; its registration events no longer reach the host.
    linphone_core_remove_account(mCore, account);
    return 0;
}

void SipAgent::onRegistration(LinphoneAccount* account, int state)
{
    int id = -1;
    for (const auto& [accountId, known] : mAccounts) {
        if (known == account)
            id = accountId;
    }
    if (id < 0)
        return;
    if (state == LinphoneRegistrationOk) {
        // Each refresh confirms the registration again; only news reaches the host, which
        // otherwise would announce the line as newly up to its clients at every refresh.
        mTls.forgetRefusals();
        if (mRetries[id].registered(mRegisterExpires, std::chrono::steady_clock::now()))
            queue(PjsipRegState, id, -1, 200, "OK");
    } else if (state == LinphoneRegistrationFailed) {
        const LinphoneErrorInfo* error = linphone_account_get_error_info(account);
        int code = error ? linphone_error_info_get_protocol_code(error) : 0;
        const char* phrase = error ? linphone_error_info_get_phrase(error) : nullptr;
        mRetries[id].failed(code, error ? linphone_error_info_get_retry_after(error) : 0, std::chrono::steady_clock::now());
        std::string reason = phrase ? phrase : "Request Timeout";
        // No answer at all is a request time-out, as a SIP stack reports it, unless the server
        // was never spoken to because its certificate was refused.
        const bool unanswered = code == 0 || (error && linphone_error_info_get_reason(error) == LinphoneReasonIOError);
        if (!failedOnCertificate(unanswered, code, reason) && code == 0)
            code = 408;
        queue(PjsipRegState, id, -1, code, reason);
    }
}

std::string SipAgent::freshRecordPath()
{
    return mWork.path() + "/call-" + std::to_string(mNextRecordFile++) + ".wav";
}

SipAgent::CallInfo& SipAgent::track(LinphoneCall* call, int accountId)
{
    auto it = mCalls.find(call);
    if (it != mCalls.end())
        return it->second;
    CallInfo info;
    info.id = mNextCallId;
    mNextCallId = mNextCallId == INT32_MAX ? 0 : mNextCallId + 1;
    info.accountId = accountId;
    linphone_call_ref(call);
    return mCalls.emplace(call, std::move(info)).first->second;
}

SipAgent::CallInfo* SipAgent::callById(int id)
{
    for (auto& [call, info] : mCalls) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

LinphoneCall* SipAgent::handleOf(const CallInfo& info)
{
    for (auto& [call, known] : mCalls) {
        if (&known == &info)
            return call;
    }
    return nullptr;
}

SipAgent::CallInfo* SipAgent::currentCall()
{
    // The line has one call at a time: the newest that has not ended.
    CallInfo* newest = nullptr;
    for (auto& [call, info] : mCalls) {
        if (!info.ended && (!newest || info.id > newest->id))
            newest = &info;
    }
    return newest;
}

int SipAgent::makeCall(int accountId, const char* uri)
{
    const auto account = mAccounts.find(accountId);
    if (!mCore || account == mAccounts.end() || !uri || !*uri)
        return 1;
    if (!soundStillThere()) {
        // The host reads this text as a sound device that failed at dialling.
        queue(PjsipError, accountId, -1, 0, "Error making call: 使用的设备标识号不可用 (no sound device)");
        return 1;
    }
    LinphoneAddress* address = linphone_core_interpret_url(mCore, uri);
    if (!address)
        return 1;
    routeOverTransport(address);
    linphone_core_set_default_account(mCore, account->second);
    LinphoneCallParams* params = linphone_core_create_call_params(mCore, nullptr);
    const std::string recordPath = freshRecordPath();
    linphone_call_params_set_record_file(params, recordPath.c_str());
    applyMediaEncryption(params, mMediaEncryption);
    queue(PjsipCallOut, accountId, -1, 0, uri);
    LinphoneCall* call = linphone_core_invite_address_with_params(mCore, address, params);
    linphone_call_params_unref(params);
    linphone_address_unref(address);
    if (!call)
        return 1;
    CallInfo& info = track(call, accountId);
    info.recordTemp = recordPath;
    return 0;
}

int SipAgent::hangUp(int callId)
{
    CallInfo* info = callById(callId);
    LinphoneCall* call = info ? handleOf(*info) : nullptr;
    if (!call || info->ended)
        return 1;
    return linphone_call_terminate(call) == 0 ? 0 : 1;
}

int SipAgent::answer(int callId, int code)
{
    CallInfo* info = callById(callId);
    LinphoneCall* call = info ? handleOf(*info) : nullptr;
    if (!call || info->ended)
        return 1;
    if (code >= 300)
        return linphone_call_decline(call, code == 486 ? LinphoneReasonBusy : LinphoneReasonDeclined) == 0 ? 0 : 1;
    if (!soundStillThere())
        return 1;
    LinphoneCallParams* params = linphone_core_create_call_params(mCore, call);
    if (info->recordTemp.empty())
        info->recordTemp = freshRecordPath();
    linphone_call_params_set_record_file(params, info->recordTemp.c_str());
    applyMediaEncryption(params, mMediaEncryption);
    const int result = linphone_call_accept_with_params(call, params);
    linphone_call_params_unref(params);
    return result == 0 ? 0 : 1;
}

int SipAgent::sendDtmf(const char* digits)
{
    CallInfo* info = currentCall();
    LinphoneCall* call = info ? handleOf(*info) : nullptr;
    if (!call || !digits || !*digits)
        return 1;
    return linphone_call_send_dtmfs(call, digits) == 0 ? 0 : 1;
}

int SipAgent::connectMic(bool on)
{
    if (!mCore)
        return 1;
    mMicConnected = on;
    // liblinphone mutes through the microphone's gain (what is sent and what is recorded), so a
    // level set while muted must not bring the microphone back: the gain follows both.
    linphone_core_enable_mic(mCore, on ? TRUE : FALSE);
    applyMicGain();
    return 0;
}

void SipAgent::applyMicGain()
{
    if (mCore && mAudio.soundCard)
        linphone_core_set_mic_gain_db(mCore, mMicConnected ? gainDb(micLevel) : kSilentDb);
}

int SipAgent::connectSpk(bool on)
{
    CallInfo* info = currentCall();
    if (LinphoneCall* call = info ? handleOf(*info) : nullptr)
        linphone_call_set_speaker_muted(call, on ? FALSE : TRUE);
    return mCore ? 0 : 1;
}

int SipAgent::setMicLevel(int level)
{
    micLevel = level;
    applyMicGain();
    return 0;
}

int SipAgent::setSpkLevel(int level)
{
    spkLevel = level;
    applySpeakerGain();
    return 0;
}

void SipAgent::applySpeakerGain()
{
    if (mCore && mAudio.soundCard)
        linphone_core_set_playback_gain_db(mCore, gainDb(spkLevel));
}

int SipAgent::playTone(bool busy)
{
    if (!mCore)
        return 1;
    if (!mAudio.soundCard)
        return 0;
    if (!soundStillThere())
        return 1;
    return linphone_core_play_local(mCore, (mWork.path() + (busy ? "/busy.wav" : "/fail.wav")).c_str()) == 0 ? 0 : 1;
}

int SipAgent::stopTone()
{
    if (!mCore)
        return 1;
    if (mAudio.soundCard)
        linphone_core_stop_ringing(mCore);
    return 0;
}

int SipAgent::stopDigits()
{
    if (!mCore)
        return 1;
    linphone_core_stop_dtmf(mCore);
    return 0;
}

int SipAgent::playDigits(const char* digits, int count)
{
    if (!mCore || !digits)
        return 1;
    for (int i = 0; i < count && digits[i]; ++i)
        linphone_core_play_dtmf(mCore, digits[i], 100);
    return 0;
}

void SipAgent::startRecordingIfWanted(LinphoneCall* call, CallInfo& info)
{
    const bool wanted = info.recordFiles && info.recordFiles->wanted();
    if (!wanted || info.recording || !info.streamsRunning || info.recordTemp.empty())
        return;
    linphone_call_start_recording(call);
    info.recording = true;
}

int SipAgent::startRecord(const char* file, bool wholeCall)
{
    CallInfo* info = currentCall();
    LinphoneCall* call = info ? handleOf(*info) : nullptr;
    if (!call || !file || !*file)
        return 1;
    // Asked for before an incoming call is answered: the answer records where the files follow.
    if (info->recordTemp.empty())
        info->recordTemp = freshRecordPath();
    if (!info->recordFiles)
        info->recordFiles = std::make_unique<CallRecording>(info->recordTemp, mOptions.record16k ? 16000 : 8000);
    if (!info->recordFiles->addTarget(wholeCall ? CallRecording::WholeCall : CallRecording::Normal, file))
        return 1;
    startRecordingIfWanted(call, *info);
    return 0;
}

void SipAgent::finishRecording(LinphoneCall* call, CallInfo& info, CallRecording::Kind kind)
{
    if (!info.recordFiles || !info.recordFiles->wants(kind))
        return;
    // One recording serves both kinds: it is stopped when the last of them stops, and each file
    // holds what was recorded up to its stop.
    const CallRecording::Kind other = kind == CallRecording::Normal ? CallRecording::WholeCall : CallRecording::Normal;
    if (info.recording && !info.recordFiles->wants(other)) {
        linphone_call_stop_recording(call);
        info.recording = false;
    }
    info.recordFiles->finish(kind, !info.recording);
    if (!info.recordFiles->wanted())
        info.recordFiles.reset();
}

int SipAgent::stopRecord(bool wholeCall)
{
    for (auto& [call, info] : mCalls)
        finishRecording(call, info, wholeCall ? CallRecording::WholeCall : CallRecording::Normal);
    return 0;
}

int SipAgent::startPlay(const char* file)
{
    CallInfo* info = currentCall();
    LinphoneCall* call = info ? handleOf(*info) : nullptr;
    if (!call || !file || !*file || !info->streamsRunning)
        return 1;
    LinphonePlayer* player = linphone_call_get_player(call);
    if (!player)
        return 1;
    if (!linphone_player_get_current_callbacks(player)) {
        LinphonePlayerCbs* cbs = linphone_factory_create_player_cbs(linphone_factory_get());
        linphone_player_cbs_set_eof_reached(cbs, onPlayerEof);
        linphone_player_add_callbacks(player, cbs);
        linphone_player_cbs_unref(cbs);
    }
    info->playing = file;
    return playFrom(call, *info, 0);
}

int SipAgent::playFrom(LinphoneCall* call, CallInfo& info, double fromSeconds)
{
    LinphonePlayer* player = linphone_call_get_player(call);
    if (!player)
        return 1;
    // The player has no level of its own: another level is a scaled copy of the rest of the file.
    // Two copies take turns, so the one playing is never rewritten.
    std::string path = info.playing;
    if (playLevel != 100 || fromSeconds > 0) {
        const std::string copy = mWork.path() + "/play-" + std::to_string(++mNextPlayCopy % 2) + ".wav";
        if (writeScaledTail(info.playing, fromSeconds, playLevel, copy))
            path = copy;
        else if (fromSeconds > 0)
            return 0; // too near its end to start again: let it finish
    }
    linphone_player_close(player);
    if (linphone_player_open(player, path.c_str()) != 0) {
        info.playing.clear();
        return 1;
    }
    info.playedBefore = fromSeconds;
    info.playStarted = std::chrono::steady_clock::now();
    return linphone_player_start(player) == 0 ? 0 : 1;
}

int SipAgent::setPlayLevel(int level)
{
    if (level == playLevel)
        return 0;
    playLevel = level;
    for (auto& [call, info] : mCalls) {
        if (info.playing.empty() || info.ended)
            continue;
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - info.playStarted;
        playFrom(call, info, info.playedBefore + since.count());
    }
    return 0;
}

int SipAgent::stopPlay()
{
    for (auto& [call, info] : mCalls) {
        if (info.playing.empty())
            continue;
        if (LinphonePlayer* player = linphone_call_get_player(call))
            linphone_player_close(player);
        info.playing.clear();
    }
    return 0;
}

void SipAgent::onPlayEnd(LinphonePlayer* player)
{
    for (auto& [call, info] : mCalls) {
        if (info.playing.empty() || linphone_call_get_player(call) != player)
            continue;
        const std::string file = info.playing;
        info.playing.clear();
        linphone_player_close(player);
        queue(PjsipPlayEnd, info.accountId, info.id, 0, file);
    }
}

void SipAgent::onDtmf(LinphoneCall* call, int dtmf)
{
    const auto it = mCalls.find(call);
    if (it == mCalls.end())
        return;
    queue(PjsipDtmf, it->second.accountId, it->second.id, dtmf, std::string(1, static_cast<char>(dtmf)));
}

void SipAgent::onCallState(LinphoneCall* call, int state)
{
    switch (state) {
    case LinphoneCallStateIncomingReceived: {
        if (refusedAsUntrusted(call))
            break;
        CallInfo& info = track(call, mAccounts.empty() ? -1 : mAccounts.begin()->first);
        const LinphoneCallParams* remote = linphone_call_get_remote_params(call);
        const char* from = remote ? linphone_call_params_get_custom_header(remote, "From") : nullptr;
        std::string text = from ? from : std::string();
        if (text.empty()) {
            const LinphoneAddress* remoteAddress = linphone_call_get_remote_address(call);
            char* address = remoteAddress ? linphone_address_as_string(remoteAddress) : nullptr;
            text = address ? std::string("<") + address + ">" : std::string();
            bctbx_free(address);
        }
        queue(PjsipIncomingCall, info.accountId, info.id, 0, text);
        break;
    }
    case LinphoneCallStateOutgoingInit: {
        const CallInfo& info = track(call, -1);
        queue(PjsipCallState, info.accountId, info.id, 0, "CALLING");
        break;
    }
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
    case LinphoneCallStateIncomingEarlyMedia: {
        const CallInfo& info = track(call, -1);
        queue(PjsipCallState, info.accountId, info.id, state == LinphoneCallStateOutgoingRinging ? 180 : 183, "EARLY");
        break;
    }
    case LinphoneCallStateConnected: {
        CallInfo& info = track(call, -1);
        info.answered = true;
        queue(PjsipCallState, info.accountId, info.id, 200, "CONFIRMED");
        break;
    }
    case LinphoneCallStateStreamsRunning: {
        CallInfo& info = track(call, -1);
        if (!info.streamsRunning) {
            info.streamsRunning = true;
            // DTLS-SRTP's keys are agreed over the audio path once it runs: its protection is
            // reported when the handshake is done.
            if (mMediaEncryption != MediaEncryption::DtlsRequired)
                queue(PjsipSipMessage, info.accountId, info.id, 0, encryptionInUse(call));
            queue(PjsipMediaState, info.accountId, info.id, 1);
        }
        // Levels set before the call had no stream to reach; the new stream takes them now.
        applyMicGain();
        applySpeakerGain();
        startRecordingIfWanted(call, info);
        break;
    }
    case LinphoneCallStateEnd:
    case LinphoneCallStateError: {
        CallInfo& info = track(call, -1);
        if (info.ended)
            break;
        info.ended = true;
        const LinphoneErrorInfo* error = linphone_call_get_error_info(call);
        int code = error ? linphone_error_info_get_protocol_code(error) : 0;
        if (code == 0 && state == LinphoneCallStateError && info.answered && !info.streamsRunning) {
            // Answered, but no audio both sides could take (codecs, or encryption one side
            // insists on): not a conversation that ended, a call that could not be made.
            // liblinphone reports the answer as connected just before it finds the audio
            // unusable; a host told of a conversation would report one that never was.
            withdrawPending(PjsipCallState, info.id, "CONFIRMED");
            const std::string refusal = encryptionRefusal(call, mMediaEncryption);
            // Encryption this line requires will not be had by trying again (6xx); anything
            // else (codecs) is this far party's answer only (488).
            code = refusal.empty() ? 488 : 606;
            if (!refusal.empty())
                queue(PjsipSipMessage, info.accountId, info.id, code, refusal);
        } else if (code == 0) {
            const LinphoneCallLog* log = linphone_call_get_call_log(call);
            // Hung up after an answer is a normal end; cancelled before one, a terminated request.
            code = log && linphone_call_log_get_status(log) == LinphoneCallSuccess ? 200 : 487;
        }
        stopPlay();
        finishRecording(call, info, CallRecording::Normal);
        finishRecording(call, info, CallRecording::WholeCall);
        queue(PjsipCallState, info.accountId, info.id, code, "DISCONNCTD");
        break;
    }
    case LinphoneCallStateReleased: {
        const auto it = mCalls.find(call);
        if (it != mCalls.end()) {
            mCalls.erase(it);
            linphone_call_unref(call);
        }
        break;
    }
    default:
        break;
    }
}
