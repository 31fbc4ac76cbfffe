/*
 * Reads each clipboard change as a possible phone number and raises OnShowMenu for one of 7 to 14
 * digits. mRemembered holds the number that was there when watching began. Init connects to the
 * clipboard and reads it once. ShutDown disconnects, and after it reads stop even if a change is
 * already queued.
 */
#include "desktop/clip_board.h"

#include "base/log.h"

#include <QClipboard>

ClipBoard::ClipBoard(const QString& remembered, QObject* parent)
    : QObject(parent)
    , mRemembered(numberIn(remembered).value_or(remembered))
{
}

ClipBoard::~ClipBoard()
{
    ShutDown();
}

// The length limit is checked on the raw text, blanks included. Example: " 555-1234 " becomes
// "5551234", seven digits, so it can show the menu, while "12a4" gives nothing.
std::optional<QString> ClipBoard::numberIn(const QString& copied)
{
    if (copied.size() > kMaxCopiedChars)
        return std::nullopt;
    QString number = copied.trimmed();
    number.remove(QLatin1Char('-'));
    if (number.isEmpty())
        return std::nullopt;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return number;
}

void ClipBoard::Init(QClipboard* clipboard)
{
    Trace(QStringLiteral("HookClipBoard"));
    mClipboard = clipboard;
    mHooked = true;
    if (!mClipboard)
        return;
    connect(mClipboard, &QClipboard::dataChanged, this, &ClipBoard::clipboardChanged);
    // Joining the watch reads the clipboard once: the number already there is the remembered
    // one, so it shows no menu now and clears the memory for the next copy of it.
    clipboardChanged();
}

void ClipBoard::ShutDown()
{
    if (!mHooked)
        return;
    Trace(QStringLiteral("UnHookClipBoard"));
    mHooked = false;
    if (mClipboard)
        disconnect(mClipboard, nullptr, this, nullptr);
    mClipboard = nullptr;
}

void ClipBoard::clipboardChanged()
{
    if (!mHooked || !mClipboard)
        return;
    const std::optional<QString> number = numberIn(mClipboard->text(QClipboard::Clipboard));
    if (!number)
        return;
    // A copy equal to the remembered number, or outside 7 to 14 digits, only clears the memory, so
    // copying that same number again then shows the menu.
    if (number->size() >= kMinDigits && number->size() <= kMaxDigits && *number != mRemembered)
        emit OnShowMenu(*number);
    else
        mRemembered.clear();
}
