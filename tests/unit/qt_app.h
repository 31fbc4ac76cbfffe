#pragma once
#include "base/log.h"

#include <QCoreApplication>
#include <QTemporaryDir>

// One application object and one day log for the whole unit-test binary. Neither is ever
// released: suites share them and some Qt objects outlive the tests.
inline void ensureQtApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "unit_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

inline void ensureDayLog()
{
    if (DayLog::instance().path().isEmpty()) {
        static QTemporaryDir* folder = new QTemporaryDir;
        DayLog::instance().open(folder->path());
    }
}
