/*
 * Keeps the SIP line's key=value pairs in file order, so unknown keys survive a rewrite: read()
 * replaces all pairs from disk, setValue() edits or appends, write() saves the whole list.
 */
#include "drivers/sip/sip_state_file.h"

#include "base/text_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr int kDefaultSipPort = 5060;
// The file is a handful of short lines; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;
} // namespace

QString SipStateFile::pathFor(const QString& localDataFolder, int robotIndex)
{
    return QDir(localDataFolder).filePath(QStringLiteral("config/pjsip_pb") + QString::number(robotIndex)
                                          + QStringLiteral(".ini"));
}

SipStateFile::SipStateFile(QString path)
    : mPath(std::move(path))
{
}

void SipStateFile::read()
{
    mPairs.clear();
    QFile file(mPath);
    // An oversized or unreadable file leaves no pairs, so port() falls back to 5060.
    if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return;
    const QString text = QString::fromUtf8(file.readAll());
    for (QString line : splitTextLines(text)) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=", or starting with it, has no key and is dropped.
        if (eq <= 0)
            continue;
        // Through setValue a repeated key keeps its first position but its last value.
        setValue(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
}

bool SipStateFile::write() const
{
    QDir().mkpath(QFileInfo(mPath).path());
    QString text;
    for (const auto& [key, value] : mPairs)
        text += key + QLatin1Char('=') + value + QStringLiteral("\r\n");
    // QSaveFile replaces the old file only on commit, so a failed write leaves it as it was.
    QSaveFile file(mPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

QString SipStateFile::value(const QString& key) const
{
    for (const auto& [k, v] : mPairs) {
        if (k == key)
            return v;
    }
    return QString();
}

void SipStateFile::setValue(const QString& key, const QString& value)
{
    for (auto& [k, v] : mPairs) {
        if (k == key) {
            v = value;
            return;
        }
    }
    mPairs.emplace_back(key, value);
}

int SipStateFile::port() const
{
    bool ok = false;
    const int port = value(QStringLiteral("Port")).toInt(&ok);
    // Anything not a whole number in 1..65535, such as "0", "70000" or "abc", gives 5060.
    return ok && port > 0 && port < 65536 ? port : kDefaultSipPort;
}
