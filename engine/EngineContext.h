#pragma once

class TArchiveSession;
class EngineReport;
class EngineAsk;

// What an engine operation works on: the open archive's session, and the two sides of the one
// who runs it, what it shows and what it asks. The archiver's window gives its session and
// itself; tests give a session and a recorder.
struct EngineContext {
    TArchiveSession& Session;
    EngineReport& Report;
    EngineAsk& Ask;
};
