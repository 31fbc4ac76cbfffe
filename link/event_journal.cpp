/*
 * Keeps recent events in order in a deque trimmed from the front, and answers which held events
 * come after a client's number.
 */
#include "link/event_journal.h"

#include "link/wire_text.h"

#include <algorithm>

QString EventJournal::append(const QString& event)
{
    const qint64 sequence = mNext++;
    mTexts.push_back(wire_text::withSequence(event, sequence));
    mCharacters += mTexts.back().size();
    // Trims by count and by total characters but always keeps the newest entry: with the default
    // bound, the 1001st event pushes out the first.
    while (mTexts.size() > 1
           && (mTexts.size() > static_cast<size_t>(mCapacity) || mCharacters > mMaxCharacters)) {
        mCharacters -= mTexts.front().size();
        mTexts.pop_front();
    }
    return mTexts.back();
}

EventJournal::Since EventJournal::since(qint64 sequence) const
{
    Since result;
    const qint64 oldest = mNext - static_cast<qint64>(mTexts.size());
    // A number above latest, such as one from an earlier run, gets no events and complete false.
    if (sequence < 0 || sequence > latest()) {
        result.complete = false;
        return result;
    }
    // Events up to oldest - 1 are gone; the client needs every one after its number.
    if (sequence + 1 < oldest)
        result.complete = false;
    const qint64 first = std::max(sequence + 1, oldest);
    for (qint64 s = first; s < mNext; ++s)
        result.events.append(mTexts[static_cast<size_t>(s - oldest)]);
    return result;
}
