#include "desktop/clip_board_menu.h"

#include "base/log.h"
#include "desktop/clip_board.h"

#include <QCursor>
#include <QMenu>
#include <QTimer>

namespace {

struct MenuEntry {
    int id;       // 0: a separator
    const char* text;
};

const MenuEntry kEntries[] = {
    {ClipBoardMenu::Dial, "一键拨号(&D)"},
    {ClipBoardMenu::Sms, "发送短信(&S)"},
    {ClipBoardMenu::AddToList, "添加到客户(&A)"},
    {0, nullptr},
    {ClipBoardMenu::SwitchOff, "关闭划屏取号(&D)"},
    {0, nullptr},
    {ClipBoardMenu::Cancel, "取消(&C)"},
};

} // namespace

ClipBoardMenu::~ClipBoardMenu()
{
    delete mMenu.data();
}

void ClipBoardMenu::ShowClipBoardMenu(ClipBoard& watcher, const QString& number)
{
    if (mMenu) {
        Trace(QStringLiteral("Alread Showed Destroy PopMenu"));
        close();
    } else {
        Trace(QStringLiteral("Create PopMenu"));
    }
    auto* menu = new QMenu;
    for (const MenuEntry& entry : kEntries) {
        if (entry.id == 0)
            menu->addSeparator();
        else
            menu->addAction(QString::fromUtf8(entry.text))->setData(entry.id);
    }
    mMenu = menu;
    // The menu has no owner window of its own: its own window stands for it in the log.
    const QString handle = QString::number(menu->winId());
    Trace(QStringLiteral("OnPopMenu hwnd:") + handle);
    Trace(QStringLiteral("PopMenu Created:") + handle);

    QPointer<ClipBoard> target(&watcher);
    connect(menu, &QMenu::triggered, this, [target, number](QAction* action) {
        const int id = action->data().toInt();
        // The choice is acted on once the menu has finished closing: what it starts may wait
        // for the web application while other events run.
        QTimer::singleShot(0, [target, id, number] {
            if (target && target->hooked())
                act(*target, id, number);
        });
    });
    // The choice is signalled after the menu hid, in the same turn: the menu goes once both
    // have been handled.
    connect(menu, &QMenu::aboutToHide, menu, [menu] {
        Trace(QStringLiteral("Destroy PopMenu"));
        menu->deleteLater();
    });
    menu->popup(QCursor::pos());
}

void ClipBoardMenu::close()
{
    if (mMenu)
        mMenu->close();
    mMenu = nullptr;
}

void ClipBoardMenu::act(ClipBoard& watcher, int id, const QString& number)
{
    switch (id) {
    case Dial: watcher.DialPhoneNumber(number); break;
    case Sms: watcher.SMSPhoneNumber(number); break;
    case AddToList: watcher.AddPhoneNumber(number); break;
    case SwitchOff: emit watcher.OnUnloadMenu(); break;
    default: break;
    }
}
