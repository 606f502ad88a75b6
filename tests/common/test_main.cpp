#include "common/PrivateRuntime.h"
#include "platform/Regional.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

// Every suite runs with fixed French regional settings and a fixed time zone, so that
// formatted dates and numbers do not depend on the machine.
int main(int argc, char** argv) {
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    platform::SetRegional(platform::FrenchRegional());
    const PrivateRuntimeForTests runtime;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
