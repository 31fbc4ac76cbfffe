/*
 * Provides a hand-driven test of the recogniser. The user browses a folder's .pcm, .wav and .ogg
 * files, and the chosen file's path and engine go to a RecognitionRun. Each line the run emits is
 * appended to the result box. Choosing a file and clicking an engine option both end in startRun,
 * which does nothing while a run is going or before any file is chosen. An .ogg file is first
 * converted to raw PCM beside it. The browsed folder is saved on close and reopened by Form_Load
 * when no file is given.
 */
#include "ui/recognition_test_window.h"

#include "base/startup.h"
#include "base/user_settings_store.h"
#include "base/waits.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const QString kTestPathKey = QStringLiteral("Setting/TestPath");
const QStringList kRecordingPatterns{QStringLiteral("*.pcm"), QStringLiteral("*.wav"), QStringLiteral("*.ogg")};
// The longest wait, 15 seconds, for one ogg conversion before the converter is killed.
constexpr int kConversionWaitMs = 15000;

bool isOgg(const QString& path)
{
    return path.endsWith(QStringLiteral(".ogg"), Qt::CaseInsensitive);
}

} // namespace

RecognitionTestWindow::RecognitionTestWindow(Recognizer& recognizer)
    : mRecognizer(recognizer)
    , mRun(recognizer)
{
    // The result connection is made after build, so appendResult always finds Text2.
    build();
    connect(&mRun, &RecognitionRun::lineAppended, this, &RecognitionTestWindow::appendResult);
}

void RecognitionTestWindow::build()
{
    setWindowTitle(QStringLiteral("Kestrix语音盒控制语音识别测试"));
    setFont(QFont(QStringLiteral("微软雅黑"), 9));
    Label1 = new QLabel(QStringLiteral("录音文件保存路径:"), this);
    txtPath = new QLineEdit(this);
    Label3 = new QLabel(QStringLiteral("路径下的录音文件:"), this);
    Label2 = new QLabel(QStringLiteral("路径下的录音文件:"), this);
    Dir1 = new QListWidget(this);
    File1 = new QListWidget(this);
    Frame1 = new QGroupBox(QStringLiteral("语音识别引擎"), this);
    optXunfei = new QRadioButton(QStringLiteral("讯飞"), Frame1);
    optAli = new QRadioButton(QStringLiteral("阿里云"), Frame1);
    optLocal = new QRadioButton(QStringLiteral("本地识别"), Frame1);
    cmdStop = new QPushButton(QStringLiteral("停止识别"), this);
    lblXunfei = new QLabel(QStringLiteral("识别结果"), this);
    Text2 = new QPlainTextEdit(this);
    Text2->setReadOnly(true);
    Text2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* engines = new QHBoxLayout(Frame1);
    for (QRadioButton* option : {optXunfei, optAli, optLocal})
        engines->addWidget(option);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(txtPath, 0, 1, 1, 2);
    grid->addWidget(Label3, 1, 0);
    grid->addWidget(Label2, 1, 1);
    grid->addWidget(Dir1, 2, 0);
    grid->addWidget(File1, 2, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(Frame1);
    side->addWidget(cmdStop);
    side->addStretch();
    grid->addLayout(side, 2, 2);
    grid->addWidget(lblXunfei, 3, 0);
    grid->addWidget(Text2, 4, 0, 1, 3);
    resize(760, 560);

    // Clicking an engine option reruns the current file with that engine. Before any file is
    // chosen, mSourcePath is empty and nothing starts.
    connect(optXunfei, &QRadioButton::clicked, this, [this] { startRun(kEngineXunfeiOnline); });
    connect(optAli, &QRadioButton::clicked, this, [this] { startRun(kEngineAliyun); });
    connect(optLocal, &QRadioButton::clicked, this, [this] {
        // The local option means kEngineNone when useSystemLocalASR is set, else the grammar
        // engine. chooseFile uses the same mapping, so both paths agree.
        startRun(mRecognizer.parameters().useSystemLocalASR ? kEngineNone : kEngineXunfeiGrammar);
    });
    connect(cmdStop, &QPushButton::clicked, &mRun, &RecognitionRun::stop);
    connect(Dir1, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { showFolder(QDir(mFolder).absoluteFilePath(item->text())); });
    connect(File1, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { chooseFile(item->text()); });
    connect(txtPath, &QLineEdit::textEdited, this, &RecognitionTestWindow::onPathEdited);
}

void RecognitionTestWindow::Form_Load(const QString& file)
{
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    letPendingRun();
    setWindowTitle(windowTitle() + QStringLiteral(" 版本:") + QString::number(revisionNumber()));
    const int engineType = mRecognizer.parameters().engineType;
    (engineType == kEngineAliyun ? optAli : engineType == kEngineXunfeiOnline ? optXunfei : optLocal)->setChecked(true);
    if (file.isEmpty()) {
        const QString folder = userSettingsStore().value(kTestPathKey).toString();
        // A saved folder is reopened only if it is still a directory.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            showFolder(folder);
        return;
    }
    // Quotes around the argument are removed before it is made absolute, so "\"a b.ogg\"" becomes
    // the absolute path of a b.ogg.
    QString path = QFileInfo(QString(file).remove(QLatin1Char('"'))).absoluteFilePath();
    if (isOgg(path))
        path = ConvertOggToPcm(path);
    // If there is no file to recognise, for example after a failed conversion, nothing is shown
    // and no run starts.
    if (!QFileInfo(path).isFile())
        return;
    txtPath->setText(path);
    if (QFileInfo(path).dir().exists())
        showFolder(QFileInfo(path).absolutePath());
    mSourcePath = path;
    startRun(engineType);
}

void RecognitionTestWindow::showFolder(const QString& folder)
{
    mFolder = QDir::cleanPath(QDir(folder).absolutePath());
    const QDir dir(mFolder);
    Dir1->clear();
    Dir1->addItem(QStringLiteral(".."));
    // ".." is always listed first, even at the root of a file system.
    Dir1->addItems(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name));
    File1->clear();
    // Only names matching the recording patterns are listed, sorted by name.
    File1->addItems(dir.entryList(kRecordingPatterns, QDir::Files, QDir::Name));
}

void RecognitionTestWindow::onPathEdited(const QString& text)
{
    const QFileInfo file(text);
    // Typing a path that names an existing file only refreshes the lists. It neither sets
    // mSourcePath nor starts a run.
    if (file.isFile() && file.dir().exists())
        showFolder(file.absolutePath());
}

void RecognitionTestWindow::chooseFile(const QString& name)
{
    QString path = QDir(mFolder).absoluteFilePath(name);
    if (isOgg(path)) {
        path = ConvertOggToPcm(path);
        // A conversion adds a .pcm file to the folder, so the lists are reloaded.
        showFolder(mFolder); // the list shows the new .pcm file as well
    }
    txtPath->setText(path);
    mSourcePath = path;
    // The engine follows the checked option, and the online engine is used when neither of the
    // other two is checked.
    const int engineType = optAli->isChecked() ? kEngineAliyun
                           : optLocal->isChecked()
                               ? (mRecognizer.parameters().useSystemLocalASR ? kEngineNone : kEngineXunfeiGrammar)
                               : kEngineXunfeiOnline;
    startRun(engineType);
}

void RecognitionTestWindow::startRun(int engineType)
{
    // A run in progress owns the session: a second one is not started on top of it.
    if (mRun.running() || mSourcePath.isEmpty())
        return;
    // The file list and engine options are disabled, and the wait cursor shown, until mRun.run
    // returns.
    File1->setEnabled(false);
    Frame1->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    mRun.run(mSourcePath, engineType);
    QApplication::restoreOverrideCursor();
    Frame1->setEnabled(true);
    File1->setEnabled(true);
}

void RecognitionTestWindow::appendResult(const QString& line)
{
    Text2->appendPlainText(line);
    // Keeps the newest result in view.
    Text2->verticalScrollBar()->setValue(Text2->verticalScrollBar()->maximum());
}

QString RecognitionTestWindow::resultText() const
{
    return Text2->toPlainText();
}

void RecognitionTestWindow::closeEvent(QCloseEvent* event)
{
    // The folder is saved only if one was shown. sync writes it out at once.
    if (!mFolder.isEmpty()) {
        QSettings store = userSettingsStore();
        store.setValue(kTestPathKey, mFolder);
        store.sync();
    }
    // The run is stopped before closed is emitted.
    mRun.stop();
    event->accept();
    emit closed();
}

QString RecognitionTestWindow::ConvertOggToPcm(const QString& oggPath)
{
    const QFileInfo source(oggPath);
    // The target sits beside the source with only its last suffix replaced. For example,
    // /r/a.b.ogg becomes /r/a.b.pcm.
    const QString target = source.absolutePath() + QDir::separator() + source.completeBaseName() + QStringLiteral(".pcm");
    // The old target is removed first, so a failed conversion leaves no earlier .pcm behind, and
    // Form_Load's file check then fails.
    QFile::remove(target);
    QString ffmpeg = programFolder() + QStringLiteral("ffmpeg");
    // A converter in the program folder is preferred, then one on PATH. If neither exists, the
    // target path is returned with no conversion.
    if (!QFileInfo(ffmpeg).isExecutable())
        ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return target;
    // An argument list, no shell: the file names are passed as they are. Both are absolute, so
    // neither can be taken for an option.
    QProcess converter;
    converter.setProcessChannelMode(QProcess::ForwardedChannels);
    // The output is mono raw signed 16-bit little-endian samples at 8000 Hz. -nostdin keeps the
    // converter from reading standard input.
    converter.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-i"), source.absoluteFilePath(),
                             QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"),
                             QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                             QStringLiteral("8000"), target});
    if (converter.waitForStarted()) {
        // Waits up to kConversionWaitMs for the converter to exit. If it is still running, it is
        // killed and given up to one more second.
        interruptibleWait(kConversionWaitMs, [&converter] { return converter.state() == QProcess::NotRunning; });
        if (converter.state() != QProcess::NotRunning) {
            converter.kill();
            converter.waitForFinished(1000);
        }
    }
    return target;
}
