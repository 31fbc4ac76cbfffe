// The day log as a bounded, line-safe record of what came from outside.
#include "base/log.h"
#include "qt_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(LogText, ControlCharactersAreEscapedSoNothingStartsALineOfItsOwn)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain 文本"), QStringLiteral("plain 文本")},
        {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {QString::fromUtf8("nul\0end", 7), QStringLiteral("nul\\0end")},
        {QStringLiteral("bell\x07 del\x7f"), QStringLiteral("bell\\u0007 del\\u007f")},
        {QStringLiteral("ls\u2028ps\u2029nel\u0085"), QStringLiteral("ls\\u2028ps\\u2029nel\\u0085")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeForLog(c.in), c.out) << c.in.toStdString();
}

TEST(LogText, LongTextIsCutWithItsLengthNoted)
{
    EXPECT_EQ(clipForLog(QStringLiteral("short"), 5), QStringLiteral("short"));
    // Text no longer than the limit is kept whole. Longer text keeps its first characters and gets
    // a note with its full length, 8 here.
    EXPECT_EQ(clipForLog(QStringLiteral("abcdefgh"), 3), QStringLiteral("abc... (cut, 8 characters in all)"));
}

TEST(DayLogBound, AFullFileGoesOnInNumberedFilesAndTheDayEndsAtTheLastOne)
{
    ensureQtApp();
    ensureDayLog();
    DayLog& log = DayLog::instance();
    // The shared log folder is remembered so that it can be reopened at the end and later tests
    // write there again.
    const QString sharedFolder = QFileInfo(log.path()).path();
    QTemporaryDir dir;
    log.open(dir.path());
    // At 1000 bytes per file and 100 bytes per line, each file holds about ten lines. So 10 ×
    // kMaxFilesPerDay + 5 lines are more than the allowed files can take.
    log.setMaxFileBytes(1000);

    const QString line = QString(98, QLatin1Char('x')); // 100 bytes with CR LF
    for (int i = 0; i < 10 * DayLog::kMaxFilesPerDay + 5; ++i)
        log.write(line);
    log.flush();

    const QString first = DayLog::dayFileName(0);
    for (int part = 0; part < DayLog::kMaxFilesPerDay; ++part) {
        const QFileInfo file(dir.filePath(DayLog::dayFileName(0, part)));
        ASSERT_TRUE(file.exists()) << part;
        EXPECT_LE(file.size(), 1000 + 100) << part; // the closing line may pass the limit
    }
    // No part past the last allowed one is made. Instead, the last part ends with the limit
    // notice.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(DayLog::dayFileName(0, DayLog::kMaxFilesPerDay))));
    QFile last(dir.filePath(DayLog::dayFileName(0, DayLog::kMaxFilesPerDay - 1)));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_TRUE(last.readAll().contains("day log limit reached"));
    EXPECT_TRUE(first.endsWith(QLatin1String(".log")));
    // Parts after the first carry their number before ".log".
    EXPECT_TRUE(DayLog::dayFileName(0, 2).endsWith(QLatin1String(".2.log")));

    // A restart later that day goes on where there is room: nowhere, here.
    log.open(dir.path());
    // Reopening the same folder on the same day finds every part full, so this line makes no new
    // file.
    log.write(line);
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(DayLog::dayFileName(0, DayLog::kMaxFilesPerDay))));

    // The default size and the shared folder are put back for the tests that follow.
    log.setMaxFileBytes(DayLog::kDefaultMaxFileBytes);
    log.open(sharedFolder);
}
