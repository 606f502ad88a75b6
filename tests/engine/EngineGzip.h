#pragma once

#include "common/TempDir.h"
#include "engine/Gzip.h"

#include <gtest/gtest.h>

#include <string>

// The gzip member the engine's component makes of the content, through the files "gz/source"
// and "gz/out" of the test's folder.
inline std::string EngineGzipped(const TempFolder& dir, const std::string& content) {
    const std::string source = dir.write("gz/source", content);
    TGzip gzip;
    gzip.GzipHeader = {};
    gzip.FileSource = source;
    gzip.FileDestination = dir / "gz/out";
    EXPECT_EQ(gzip.Compress(), 0);
    return ReadWholeFile(dir / "gz/out");
}
