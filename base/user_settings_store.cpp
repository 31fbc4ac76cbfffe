/*
 * Returns a new per-user QSettings in the platform's native format, under the program's
 * application name.
 */
#include "base/user_settings_store.h"

QSettings userSettingsStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KTXPhoneBoxServer"));
}
