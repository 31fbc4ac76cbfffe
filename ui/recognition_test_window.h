#pragma once
#include "recognition/recognition_run.h"
#include "recognition/recognizer.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The recognition test window (FServer2): runs recorded files of a folder through the recogniser
// by hand and shows every result. A view over a RecognitionRun; started by "--asrtest=".
class RecognitionTestWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecognitionTestWindow(Recognizer& recognizer);

    // Shows the window; recognises file when one is given (an .ogg file is converted first),
    // else shows the folder browsed last time.
    void Form_Load(const QString& file);
    // Converts an .ogg recording to raw 8 kHz PCM beside it with ffmpeg; returns the .pcm path
    // whether or not the conversion worked.
    static QString ConvertOggToPcm(const QString& oggPath);

    QRadioButton* xunfeiOption() const { return optXunfei; }
    QRadioButton* aliyunOption() const { return optAli; }
    QRadioButton* localOption() const { return optLocal; }
    QPushButton* stopButton() const { return cmdStop; }
    QListWidget* fileList() const { return File1; }
    QString resultText() const;
    QString shownFolder() const { return mFolder; }
    RecognitionRun& recognitionRun() { return mRun; }

signals:
    // The window was closed: a run in progress stops after its chunk in hand.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void showFolder(const QString& folder);
    void chooseFile(const QString& name);
    void onPathEdited(const QString& text);
    void startRun(int engineType);
    void appendResult(const QString& line);

    Recognizer& mRecognizer;
    RecognitionRun mRun;
    QString mFolder;
    QString mSourcePath;
    QLabel* Label1 = nullptr;
    QLineEdit* txtPath = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QListWidget* Dir1 = nullptr;
    QListWidget* File1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QRadioButton* optXunfei = nullptr;
    QRadioButton* optAli = nullptr;
    QRadioButton* optLocal = nullptr;
    QPushButton* cmdStop = nullptr;
    QLabel* lblXunfei = nullptr;
    QPlainTextEdit* Text2 = nullptr;
};
