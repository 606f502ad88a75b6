#pragma once

#include "EngineRecorder.h"

// The engine tests' name for the recorder that stands in for the main window.
using FakeHost = EngineRecorder;
