#include "engine/EngineAsk.h"

#include "engine/UtilArchive.h"

// Here, beside the members' code, so that every program that asks through this side (the
// self-extractor included) links its one out-of-line function.
bool StopRequested = false;

bool EngineAsk::StopAsked() const {
    return StopRequested;
}
