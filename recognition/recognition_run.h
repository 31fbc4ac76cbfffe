#pragma once
#include "recognition/recognizer.h"

#include <QObject>
#include <QString>

// One run of a recording through the recogniser: the loop the test window drives. Lines meant
// for the window's result box come out of lineAppended (and go to the log as well).
class RecognitionRun : public QObject {
    Q_OBJECT
public:
    // Reads without progress before a run gives up: an engine that takes no chunk (not logged
    // in) would otherwise read the same chunk for ever.
    static constexpr int kMaxReadsWithoutProgress = 25;
    static constexpr int kChunkIntervalMs = 50;

    explicit RecognitionRun(Recognizer& recognizer);

    // Runs sourcePath with the engine type; returns when the source is done, the engine stops
    // or stop() was called.
    void run(const QString& sourcePath, int engineType);
    void stop() { mStop = true; }
    bool running() const { return mRunning; }

signals:
    void lineAppended(const QString& line);

private:
    void setParameters(int engineType);
    void loop();
    bool recognize(bool silent, int count, const std::vector<std::uint8_t>& data);
    void appendLine(const QString& line);

    Recognizer& mRecognizer;
    bool mStop = false;
    bool mRunning = false;
};
