/*
 * Tracks one utterance. write() marks speech when a chunk's mean magnitude passes kSpeechLevel,
 * and after that it counts the milliseconds of quieter audio. The status methods and takePiece
 * read that state to decide when the scripted pieces may be handed out.
 */
#include "listening_session.h"

#include "script_file.h"

namespace standin {

ListeningSession::ListeningSession(const std::string& text, int sampleRate, int endOfSpeechMs)
    : mPieces(splitPieces(text, '/'))
    , mSampleRate(sampleRate > 0 ? sampleRate : 16000)
    , mEndOfSpeechMs(endOfSpeechMs)
{
}

void ListeningSession::write(const void* audio, unsigned int bytes, bool lastAudio)
{
    if (lastAudio)
        mLastAudio = true;
    if (bytes == 0)
        return;
    if (meanMagnitude(audio, bytes) > kSpeechLevel) {
        mHeardSpeech = true;
        mTrailingMs = 0;
    } else if (mHeardSpeech) {
        // A chunk is bytes / 2 samples at mSampleRate, so 320 bytes at 8000 Hz add 20 ms; quiet
        // audio before any speech is never counted.
        mTrailingMs += 1000.0 * (bytes / 2) / mSampleRate;
    }
}

bool ListeningSession::speechEnded() const
{
    // An end-of-speech time of 0 turns the silence test off, leaving only the last-audio mark.
    return mLastAudio || (mHeardSpeech && mEndOfSpeechMs > 0 && mTrailingMs >= mEndOfSpeechMs);
}

int ListeningSession::endpointStatus() const
{
    if (speechEnded())
        return kEndpointAfterSpeech;
    return mHeardSpeech ? kEndpointInSpeech : kEndpointLooking;
}

int ListeningSession::resultStatus() const
{
    if (!speechEnded())
        return kResultPending;
    if (mHeardSpeech && mNextPiece < mPieces.size())
        return kResultReady;
    return kResultComplete;
}

std::string ListeningSession::takePiece()
{
    if (resultStatus() != kResultReady)
        return {};
    return mPieces[mNextPiece++];
}

std::string ListeningSession::wholeText() const
{
    std::string all;
    if (!mHeardSpeech)
        return all;
    for (const std::string& piece : mPieces)
        all += piece;
    return all;
}

} // namespace standin
