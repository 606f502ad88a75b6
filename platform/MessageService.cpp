/*
 * Sends every message box to the service installed with SetMessageService, or, when none is
 * installed, to a console fallback that prints the caption and text to standard error. With no
 * real button to press, the fallback picks an answer from the buttons the box offers. The scripted
 * test double records each box and replays queued answers in order, using the same fallback choice
 * once the queue runs dry.
 */
#include "platform/MessageService.h"

#include <cstdio>

namespace platform {

namespace {

// Tried in the order OK, Yes, Cancel, No: mbYesNoCancel gives Yes, mbYesNo gives Yes, and a box
// with no buttons gives None.
ModalResult defaultAnswer(unsigned buttons) {
    if (buttons & mbOK)
        return ModalResult::OK;
    if (buttons & mbYes)
        return ModalResult::Yes;
    if (buttons & mbCancel)
        return ModalResult::Cancel;
    if (buttons & mbNo)
        return ModalResult::No;
    return ModalResult::None;
}

const char* caption(MsgType type) {
    switch (type) {
    case MsgType::Warning:
        return "Avertissement";
    case MsgType::Error:
        return "Erreur";
    case MsgType::Information:
        return "Information";
    case MsgType::Confirmation:
        return "Confirmation";
    // Custom boxes, and any value outside the enum, get the program's own caption.
    case MsgType::Custom:
        break;
    }
    return "Vandrel";
}

class ConsoleMessageService : public MessageService {
public:
    ModalResult Show(MsgType type, unsigned buttons, const std::string& text) override {
        std::string t = text;
        // CR is the line separator of box texts, so it becomes a newline for the console.
        for (char& c : t)
            if (c == '\r')
                c = '\n';
        std::fprintf(stderr, "[%s] %s\n", caption(type), t.c_str());
        return defaultAnswer(buttons);
    }
};

// Not owned; only SetMessageService changes it.
MessageService* g_service = nullptr;

} // namespace

MessageService& Messages() {
    static ConsoleMessageService console;
    return g_service ? *g_service : console;
}

void SetMessageService(MessageService* service) {
    g_service = service;
}

ModalResult ScriptedMessageService::Show(MsgType type, unsigned buttons, const std::string& text) {
    m_boxes.push_back({type, buttons, text});
    if (m_answers.empty()) {
        ++m_unscripted;
        return defaultAnswer(buttons);
    }
    const ModalResult r = m_answers.front();
    m_answers.pop_front();
    return r;
}

} // namespace platform
