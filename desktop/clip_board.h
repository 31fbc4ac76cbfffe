#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QClipboard;

// The clipboard watcher. While hooked, each change of the clipboard is read: a copied phone
// number raises OnShowMenu, and the menu's choices come back through the methods below and
// leave as the events the service hands to the CRM's web application.
class ClipBoard : public QObject {
    Q_OBJECT
public:
    // A copied number shows the menu when it has this many digits.
    static constexpr int kMinDigits = 7;
    static constexpr int kMaxDigits = 14;
    // Longer copies are never read as a number (a whole document, an image as text).
    static constexpr int kMaxCopiedChars = 64;

    // remembered: what the clipboard held when the watcher was switched on; that number does
    // not show the menu when the watcher starts, only when it is copied again.
    explicit ClipBoard(const QString& remembered, QObject* parent = nullptr);
    ~ClipBoard() override;

    // Starts watching the clipboard, and reads what it holds now as a first change.
    void Init(QClipboard* clipboard);
    // Stops watching; the clipboard is not touched again.
    void ShutDown();
    bool hooked() const { return mHooked; }

    // The number a copied text reads as: surrounding blanks and every "-" left out, digits
    // only. Nothing when the text is not a number.
    static std::optional<QString> numberIn(const QString& copied);

    void DialPhoneNumber(const QString& number) { emit OnDialRequested(number); }
    void SMSPhoneNumber(const QString& number) { emit OnSMSRequested(number); }
    void AddPhoneNumber(const QString& number) { emit OnAddToList(number); }

signals:
    void OnAddToList(const QString& number);
    void OnDialRequested(const QString& number);
    void OnSMSRequested(const QString& number);
    void OnShowMenu(const QString& number);
    void OnUnloadMenu();

private:
    void clipboardChanged();

    QPointer<QClipboard> mClipboard;
    bool mHooked = false;
    QString mRemembered;
};
