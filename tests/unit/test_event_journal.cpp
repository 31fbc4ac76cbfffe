/*
 * Tests wire_text::withSequence, which adds a "seq" field to the body of an event text, and
 * EventJournal, which numbers appended events from 1 and keeps only the newest within a count and
 * a character budget. since(n) returns the held events numbered after n and reports complete only
 * when none of them has been pushed out.
 */
#include "link/event_journal.h"
#include "link/wire_text.h"

#include <gtest/gtest.h>

namespace {

QString dtmfEvent(int digit)
{
    return wire_text::dtmf(QString::number(digit));
}

} // namespace

TEST(EventJournal, ANumberGoesAfterTheLastBodyFieldAndIntoAnEmptyBody)
{
    // The number becomes the last field of the body, after a comma, or its only field when the
    // body is empty.
    EXPECT_EQ(wire_text::withSequence(dtmfEvent(5), 42),
              QStringLiteral("{\"type\":4,\"route\":\"onDTMF\", \"code\":200, \"body\":{\"dtmf\":\"5\",\"seq\":42}}"));
    EXPECT_EQ(wire_text::withSequence(QStringLiteral("{\"type\":4,\"route\":\"onX\", \"code\":200, \"body\":{}}"), 7),
              QStringLiteral("{\"type\":4,\"route\":\"onX\", \"code\":200, \"body\":{\"seq\":7}}"));
}

TEST(EventJournal, KeepsTheNewestEventsWithinItsCountAndItsCharacters)
{
    // Room for three events, or for fewer when they are long.
    EventJournal journal(3, 400);
    for (int digit = 1; digit <= 5; ++digit)
        EXPECT_EQ(journal.append(dtmfEvent(digit)), wire_text::withSequence(dtmfEvent(digit), digit));
    EXPECT_EQ(journal.latest(), 5);
    struct Case {
        qint64 since;
        bool complete;
        QStringList events;
    };
    const auto held = [](std::initializer_list<int> digits) {
        QStringList texts;
        for (int d : digits)
            texts << wire_text::withSequence(dtmfEvent(d), d);
        return texts;
    };
    // Events 1 and 2 are gone, so since(2) is still complete while since(1) and since(0) are not;
    // since(6) lies past the latest and is incomplete too.
    const Case cases[] = {
        {5, true, {}}, {4, true, held({5})}, {2, true, held({3, 4, 5})},
        {1, false, held({3, 4, 5})}, {0, false, held({3, 4, 5})}, {6, false, {}}, {-1, false, {}},
    };
    for (const Case& c : cases) {
        const EventJournal::Since since = journal.since(c.since);
        EXPECT_EQ(since.complete, c.complete) << c.since;
        EXPECT_EQ(since.events, c.events) << c.since;
    }

    // A long event pushes the older ones out; the newest stays even when it alone is too long.
    journal.append(wire_text::dtmf(QString(300, QLatin1Char('1'))));
    EXPECT_EQ(journal.since(4).events.size(), 1);
    EXPECT_FALSE(journal.since(4).complete);
    journal.append(wire_text::dtmf(QString(1000, QLatin1Char('2'))));
    // The 1000-character event exceeds the budget on its own yet is kept as number 7, and since(5)
    // is incomplete because event 6 was pushed out.
    EXPECT_EQ(journal.since(6).events, QStringList{wire_text::withSequence(wire_text::dtmf(QString(1000, QLatin1Char('2'))), 7)});
    EXPECT_TRUE(journal.since(6).complete);
    EXPECT_FALSE(journal.since(5).complete);
}
