#pragma once
#include <QSettings>

// The per-user settings store of the program (application "KTXPhoneBoxServer"); its values live
// in the group "Setting".
QSettings userSettingsStore();
