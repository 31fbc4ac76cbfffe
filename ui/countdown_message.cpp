/*
 * Shows a non-modal message that closes itself after a number of seconds, counting down on its
 * close button once a second. The dialog deletes itself when closed, whether by the button or by
 * the count.
 */
#include "ui/countdown_message.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Wide enough for a warning of a few lines, such as the SIP account's.
constexpr int kTextWidth = 360;
} // namespace

CountdownMessage::CountdownMessage(const QString& title, const QString& text, int seconds, QWidget* parent)
    : QDialog(parent)
    , mSecondsLeft(qMax(1, seconds))
{
    setObjectName(QStringLiteral("countdownMessage"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    mText = new QLabel(text, this);
    mText->setTextFormat(Qt::PlainText);
    mText->setWordWrap(true);
    mText->setMinimumWidth(kTextWidth);
    mText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(mText);
    mClose = new QPushButton(this);
    layout->addWidget(mClose, 0, Qt::AlignHCenter);
    connect(mClose, &QPushButton::clicked, this, &QDialog::close);
    connect(&mTimer, &QTimer::timeout, this, &CountdownMessage::tick);
    showSecondsLeft();
    mTimer.start(1000);
}

// With 3, for example, the button shows 3, then 2 and 1 a second apart, and the third tick closes
// the dialog.
void CountdownMessage::tick()
{
    --mSecondsLeft;
    if (mSecondsLeft <= 0) {
        mTimer.stop();
        close();
        return;
    }
    showSecondsLeft();
}

void CountdownMessage::showSecondsLeft()
{
    mClose->setText(QStringLiteral("关闭(") + QString::number(mSecondsLeft) + QStringLiteral(")"));
}
