/*
 * Looks up a provider's text for an error code in a table file kept in the data folder. The first
 * lookup in each table extracts the bundled copy if the file is absent, then reads the file unless
 * it exceeds the size limit. It parses the file into a hash that later lookups use without
 * touching the disk. A table that is too large or cannot be opened is traced once and stays empty,
 * so every code then reads as an empty text.
 */
#include "drivers/cloud/cloud_error_text.h"

#include "base/components.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/text_lines.h"
#include "call/cloud_line.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A table larger than this is not ours: it is not read.
constexpr qint64 kMaxTableBytes = 1024 * 1024;

} // namespace

QHash<int, QString> CloudErrorTable::parse(const QByteArray& content)
{
    QHash<int, QString> rows;
    QString text = QString::fromUtf8(content);
    // A leading byte-order mark would otherwise stick to the first code, make its toInt fail and
    // lose that row.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = splitTextLines(text);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // The line is already trimmed, so this only skips lines without a space, e.g. a bare
        // "1001".
        if (space <= 0)
            continue;
        bool ok = false;
        const int code = line.left(space).toInt(&ok);
        // A later row with the same code replaces the earlier one; "1001  No balance" gives code
        // 1001 with text "No balance".
        if (ok)
            rows.insert(code, line.mid(space + 1).trimmed());
    }
    return rows;
}

QString CloudErrorTable::text(int code)
{
    if (!mLoaded) {
        // Set before reading so that a missing, oversized or unreadable file is tried once, not on
        // every lookup.
        mLoaded = true;
        // Kept where the service writes: a deployment adds its rows to the copy it can edit.
        const QString path = dataFolder() + mFileName;
        if (!QFileInfo::exists(path))
            ExtractResource(path);
        QFile file(path);
        if (file.size() > kMaxTableBytes)
            Trace(QStringLiteral("error code table too large, not read: ") + mFileName);
        else if (file.open(QIODevice::ReadOnly))
            mRows = parse(file.readAll());
        else
            Trace(QStringLiteral("error code table cannot be read: ") + mFileName);
    }
    return mRows.value(code);
}

namespace cloud {

QString CloudErrorText(int provider, int code)
{
    static CloudErrorTable mihua(QStringLiteral("mh_errorcode.ini"));
    static CloudErrorTable rongying(QStringLiteral("ry_errorcode.ini"));
    // Any provider other than Mihua reads the Rongying table.
    return provider == CloudLine::Mihua ? mihua.text(code) : rongying.text(code);
}

} // namespace cloud
