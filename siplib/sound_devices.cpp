#include "siplib/sound_devices.h"

#include <alsa/asoundlib.h>
#include <linphone/core.h>
#include <mediastreamer2/mssndcard.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

MSSndCardManager* cardManager(LinphoneCore* core)
{
    return ms_factory_get_snd_card_manager(linphone_core_get_ms_factory(core));
}

// ALSA cards are named by the sound card's name, and "default" for ALSA's default device; the
// PCM to try is the default one of that card.
std::string alsaPcmOf(const std::string& cardName)
{
    if (cardName == "default")
        return "default";
    for (int index = -1; snd_card_next(&index) == 0 && index >= 0;) {
        char* name = nullptr;
        const bool same = snd_card_get_name(index, &name) == 0 && name && cardName == name;
        std::free(name);
        if (same)
            return "default:" + std::to_string(index);
    }
    return {};
}

bool alsaOpens(const std::string& pcm, snd_pcm_stream_t direction)
{
    snd_pcm_t* handle = nullptr;
    if (pcm.empty() || snd_pcm_open(&handle, pcm.c_str(), direction, SND_PCM_NONBLOCK) != 0)
        return false;
    snd_pcm_close(handle);
    return true;
}

// PulseAudio cards are listed only when the sound server answered while the core started, and
// for the devices it has: one listed is one that opens. An ALSA card is tried.
bool opens(MSSndCard* card, unsigned capability)
{
    if (std::strcmp(ms_snd_card_get_driver_type(card), "ALSA") != 0)
        return true;
    return alsaOpens(alsaPcmOf(ms_snd_card_get_name(card)),
                     capability == MS_SND_CARD_CAP_CAPTURE ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
}

// The usable device: the named one; with no name, the one liblinphone chose (the sound server's
// default), else the first of the list that can do it. Empty when there is none.
std::string pick(LinphoneCore* core, const std::string& named, unsigned capability, bool& namedMissing)
{
    const char* chosen = capability == MS_SND_CARD_CAP_CAPTURE ? linphone_core_get_capture_device(core)
                                                                : linphone_core_get_playback_device(core);
    const std::string preferred = !named.empty() ? named : chosen ? chosen : "";
    std::string fallback;
    for (const bctbx_list_t* it = ms_snd_card_manager_get_list(cardManager(core)); it; it = it->next) {
        auto* card = static_cast<MSSndCard*>(it->data);
        const std::string id = ms_snd_card_get_string_id(card);
        if (!(ms_snd_card_get_capabilities(card) & capability) || (!named.empty() && id != named))
            continue;
        if ((id == preferred || fallback.empty()) && opens(card, capability)) {
            if (id == preferred)
                return id;
            fallback = id;
        }
    }
    namedMissing = namedMissing || !named.empty();
    return fallback;
}

} // namespace

SoundDeviceChoice chooseSoundDevices(LinphoneCore* core, const std::string& capture, const std::string& playback)
{
    bool namedMissing = false;
    const std::string captureId = pick(core, capture, MS_SND_CARD_CAP_CAPTURE, namedMissing);
    const std::string playbackId = pick(core, playback, MS_SND_CARD_CAP_PLAYBACK, namedMissing);
    if (captureId.empty() || playbackId.empty())
        return namedMissing ? SoundDeviceChoice::NamedMissing : SoundDeviceChoice::NoDevice;
    linphone_core_set_capture_device(core, captureId.c_str());
    linphone_core_set_playback_device(core, playbackId.c_str());
    // Tones and the ringback are heard where the call is heard.
    linphone_core_set_ringer_device(core, playbackId.c_str());
    return SoundDeviceChoice::Ready;
}

bool usesSoundServer(LinphoneCore* core)
{
    MSSndCardManager* manager = cardManager(core);
    for (const char* id : {linphone_core_get_capture_device(core), linphone_core_get_playback_device(core)}) {
        MSSndCard* card = id ? ms_snd_card_manager_get_card(manager, id) : nullptr;
        if (card && std::strcmp(ms_snd_card_get_driver_type(card), "PulseAudio") == 0)
            return true;
    }
    return false;
}

namespace {

// One short conversation with the sound server (PULSE_SERVER, else the desktop's own): connected
// within half a second or not at all, each question answered within the same time.
class SoundServerQuery {
public:
    SoundServerQuery()
        : mLoop(pa_mainloop_new())
        , mContext(mLoop ? pa_context_new(pa_mainloop_get_api(mLoop), "pjsip_pb") : nullptr)
    {
        if (!mContext || pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        turnUntil([this] {
            const pa_context_state_t state = pa_context_get_state(mContext);
            mReady = state == PA_CONTEXT_READY;
            return mReady || !PA_CONTEXT_IS_GOOD(state);
        });
    }
    ~SoundServerQuery()
    {
        if (mContext) {
            pa_context_disconnect(mContext);
            pa_context_unref(mContext);
        }
        if (mLoop)
            pa_mainloop_free(mLoop);
    }
    SoundServerQuery(const SoundServerQuery&) = delete;
    SoundServerQuery& operator=(const SoundServerQuery&) = delete;

    bool ready() const { return mReady; }

    // The names and descriptions of the server's sources and sinks; false when it did not say.
    bool devices(std::vector<std::string>& names)
    {
        Listing listing{&names};
        if (!mReady)
            return false;
        for (pa_operation* op : {pa_context_get_source_info_list(mContext, collect<pa_source_info>, &listing),
                                 pa_context_get_sink_info_list(mContext, collect<pa_sink_info>, &listing)}) {
            if (!op)
                return false;
            pa_operation_unref(op);
        }
        return turnUntil([&listing] { return listing.done == 2; });
    }

private:
    struct Listing {
        std::vector<std::string>* names;
        int done = 0; // lists come to their end
    };

    // A source's or a sink's name and description, one call per device and one at a list's end.
    template <typename Info>
    static void collect(pa_context*, const Info* info, int last, void* data)
    {
        auto* listing = static_cast<Listing*>(data);
        if (last)
            ++listing->done;
        else if (info)
            listing->names->insert(listing->names->end(),
                                   {info->name ? info->name : "", info->description ? info->description : ""});
    }

    template <typename Done>
    bool turnUntil(Done done)
    {
        constexpr auto kWait = std::chrono::milliseconds(500);
        constexpr int kTurnUs = 50000;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline || pa_mainloop_prepare(mLoop, kTurnUs) < 0
                || pa_mainloop_poll(mLoop) < 0 || pa_mainloop_dispatch(mLoop) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* mLoop;
    pa_context* mContext;
    bool mReady = false;
};

} // namespace

std::string soundDeviceLoss(LinphoneCore* core, std::vector<std::string>& seen)
{
    SoundServerQuery server;
    if (!server.ready())
        return "the sound server does not answer";
    std::vector<std::string> present;
    if (!server.devices(present))
        return {}; // a slow answer is no proof of a loss: asked again later
    MSSndCardManager* manager = cardManager(core);
    for (const char* id : {linphone_core_get_capture_device(core), linphone_core_get_playback_device(core)}) {
        MSSndCard* card = id ? ms_snd_card_manager_get_card(manager, id) : nullptr;
        if (!card || std::strcmp(ms_snd_card_get_driver_type(card), "PulseAudio") != 0)
            continue;
        // liblinphone names a sound server's device by its description or its name. One never
        // found under either is not taken for gone: the names may only differ in form.
        const bool there = std::find(present.begin(), present.end(), ms_snd_card_get_name(card)) != present.end();
        const bool known = std::find(seen.begin(), seen.end(), id) != seen.end();
        if (there && !known)
            seen.emplace_back(id);
        else if (!there && known)
            return std::string(id) + " is gone";
    }
    return {};
}

std::string listSoundDevices(LinphoneCore* core)
{
    std::string text;
    for (const bctbx_list_t* it = ms_snd_card_manager_get_list(cardManager(core)); it; it = it->next) {
        auto* card = static_cast<MSSndCard*>(it->data);
        const unsigned caps = ms_snd_card_get_capabilities(card);
        text += text.empty() ? "" : " | ";
        text += (caps & MS_SND_CARD_CAP_CAPTURE) ? ((caps & MS_SND_CARD_CAP_PLAYBACK) ? "capture+playback: " : "capture: ")
                                                  : "playback: ";
        text += ms_snd_card_get_string_id(card);
    }
    return text;
}
