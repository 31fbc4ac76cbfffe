/*
 * Owns the clipboard watcher and the menu, and turns the watcher's signals into texts posted to
 * the web application. A copied number is not shown at once: OnShowMenu queues it on the service's
 * deferred entry, and that entry shows the menu only while a watcher exists. Unloading clears
 * mClip first, so every later path that checks it finds the watcher off.
 */
#include "desktop/clip_call.h"

#include "base/log.h"
#include "desktop/clip_board.h"
#include "host/service.h"
#include "host/web_app_notifier.h"
#include "link/deferred_queue.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

const QString kShowMenuEntry = QStringLiteral("ShowClipBoardMenu");

// The texts the web application gets: keys without quotes, the number between double quotes.
QString actionText(const char* key, const QString& number)
{
    // Example: key "phone" and number 5551234 give {phone:"5551234"}.
    return QStringLiteral("{") + QLatin1String(key) + QStringLiteral(":\"") + number + QStringLiteral("\"}");
}

QClipboard* systemClipboard()
{
    // Without a GUI application no clipboard is asked for; the watcher then runs with none and
    // reads nothing.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

ClipCall::ClipCall(Service& service)
    : mService(service)
{
    registerRoutes();
    // The deferred entry's first argument is the number. A run that comes after unloading, or that
    // has no argument, does nothing.
    service.deferred().registerEntry(kShowMenuEntry, [this](const QStringList& args) {
        if (mClip && !args.isEmpty())
            ShowClipBoardMenu(args.first());
    });
    connect(&service, &Service::shutdownStarted, this, &ClipCall::UnloadClipBoard);
}

ClipCall::~ClipCall() = default;

void ClipCall::LoadClipBoard()
{
    if (mClip)
        return;
    QClipboard* clipboard = systemClipboard();
    const QString remembered = clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
    auto* clip = new ClipBoard(remembered, this);
    mClip = clip;
    // These are connected before Init, so the first read that Init makes is already heard.
    connect(clip, &ClipBoard::OnShowMenu, this, &ClipCall::OnShowMenu);
    connect(clip, &ClipBoard::OnDialRequested, this,
            [](const QString& number) { orv::webapp::PostToWebApp(actionText("phone", number)); });
    connect(clip, &ClipBoard::OnSMSRequested, this,
            [](const QString& number) { orv::webapp::PostToWebApp(actionText("sms", number)); });
    connect(clip, &ClipBoard::OnAddToList, this,
            [](const QString& number) { orv::webapp::PostToWebApp(actionText("add", number)); });
    connect(clip, &ClipBoard::OnUnloadMenu, this, &ClipCall::UnloadClipBoard);
    clip->Init(clipboard);
    showMsg(QStringLiteral("已开启剪贴板监控"));
}

void ClipCall::UnloadClipBoard()
{
    if (!mClip)
        return;
    // Off before the notice: its wait lets other events run, and none of them may find the
    // watcher still on.
    ClipBoard* clip = mClip;
    mClip = nullptr;
    clip->ShutDown();
    mMenu.close();
    mService.deferred().CancelDeferred(kShowMenuEntry);
    // The watcher may be the sender of the event that switches it off.
    clip->deleteLater();
    orv::webapp::PostToWebApp(QStringLiteral("{clipboard:false}"));
    showMsg(QStringLiteral("已关闭剪贴板监控"));
}

void ClipCall::OnShowMenu(const QString& number)
{
    // The menu is not opened from within the clipboard's signal; the number goes as the entry's
    // single argument.
    mService.deferred().DeferCall(kShowMenuEntry, DeferredQueue::entryText(kShowMenuEntry, {number}), 1);
}

void ClipCall::ShowClipBoardMenu(const QString& number)
{
    if (mClip)
        mMenu.ShowClipBoardMenu(*mClip, number);
}
