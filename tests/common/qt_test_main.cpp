/*
 * Sets up every GUI test suite. It keeps any platform already chosen and otherwise uses offscreen,
 * fixes the Paris time zone, uses C number formatting and French regional settings, then runs all
 * tests.
 */
#include "common/PrivateRuntime.h"
#include "platform/Regional.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <clocale>
#include <cstdlib>

// GUI suites: headless, French regional settings, fixed time zone.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    const PrivateRuntimeForTests runtime;
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
    platform::SetRegional(platform::FrenchRegional());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
