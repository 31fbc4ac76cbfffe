#pragma once
#include <QHash>
#include <QString>

// A provider's texts for its error codes, kept in a file beside the program that a deployment
// may extend. The program carries the file and writes it there when it is missing. Each line
// is a decimal code, one space, and the text.
class CloudErrorTable {
public:
    explicit CloudErrorTable(QString fileName) : mFileName(std::move(fileName)) {}

    // The text of a code; empty when the table has no row for it. The file is read on first use.
    QString text(int code);
    // One table file's rows: blank lines and lines without a code are skipped.
    static QHash<int, QString> parse(const QByteArray& content);

private:
    QString mFileName;
    bool mLoaded = false;
    QHash<int, QString> mRows;
};

namespace cloud {
// The two providers' tables, loaded once for the life of the process.
QString CloudErrorText(int provider, int code);
} // namespace cloud
