#pragma once
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// The small key=value file where the SIP line keeps what it learnt last time: the local SIP
// port ("Port") and the local address at the last registration ("Ip"). Keys it does not know
// are written back as they were read.
class SipStateFile {
public:
    // The file of a robot index, under the local data folder.
    static QString pathFor(const QString& localDataFolder, int robotIndex);

    explicit SipStateFile(QString path);
    void read();
    bool write() const;

    QString value(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    int port() const;

private:
    QString mPath;
    std::vector<std::pair<QString, QString>> mPairs;
};
