// The libFuzzer entry of one check, chosen by VANDREL_FUZZ_CHECK when built.
#include "Checks.h"

#include "platform/Regional.h"

#include <clocale>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The settings the ordinary suites run with, so that a crash replays there alike.
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    platform::SetRegional(platform::FrenchRegional());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return VANDREL_FUZZ_CHECK(data, size);
}
