#pragma once

#include "platform/MessageService.h"

#include <string>

// What an engine operation asks the user: its message boxes, whether the stop was asked for,
// and the progress dialog's RecupeFile choice. The archiver's main window implements it; tests
// answer from a script.
class EngineAsk {
public:
    virtual ~EngineAsk() = default;

    virtual platform::ModalResult MessageBox(platform::MsgType type, unsigned buttons,
                                             const std::string& text) = 0;
    // The stop button of the progress dialog, seen between two files.
    virtual bool StopAsked() const;
    virtual bool RecupeFileChecked() const = 0;
};
