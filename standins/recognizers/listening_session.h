#pragma once
// One recognition session of a stand-in recogniser: it listens to the audio written into it,
// finds speech by its energy, and once the speech has ended (trailing silence of the session's
// end-of-speech time, or the last-audio mark) hands out the scripted text piece by piece.

#include <string>
#include <vector>

namespace standin {

inline constexpr int kEndpointLooking = 0;
inline constexpr int kEndpointInSpeech = 1;
inline constexpr int kEndpointAfterSpeech = 3;

inline constexpr int kResultReady = 0;
inline constexpr int kResultPending = 2;
inline constexpr int kResultComplete = 5;

class ListeningSession {
public:
    // text: pieces separated by "/"; each fetch hands out one.
    ListeningSession(const std::string& text, int sampleRate, int endOfSpeechMs);

    void write(const void* audio, unsigned int bytes, bool lastAudio);
    int endpointStatus() const;
    int resultStatus() const;
    // The next piece of the result, empty when none is ready.
    std::string takePiece();
    bool heardSpeech() const { return mHeardSpeech; }
    // Everything recognised so far, pieces joined.
    std::string wholeText() const;

private:
    bool speechEnded() const;

    std::vector<std::string> mPieces;
    size_t mNextPiece = 0;
    int mSampleRate;
    int mEndOfSpeechMs;
    bool mHeardSpeech = false;
    bool mLastAudio = false;
    double mTrailingMs = 0;
};

} // namespace standin
