#pragma once

#include <deque>
#include <string>
#include <vector>

// The message-box service. The programs show every box through it; the Qt implementation lives
// in platform/ui, tests install a ScriptedMessageService.
namespace platform {

enum class MsgType { Warning, Error, Information, Confirmation, Custom };

// Button set, as bit flags.
enum MsgButtons : unsigned {
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbCancel = 8,
    mbYesNo = mbYes | mbNo,
    mbYesNoCancel = mbYes | mbNo | mbCancel,
    mbOKCancel = mbOK | mbCancel,
};

enum class ModalResult { None, OK, Cancel, Yes, No };

class MessageService {
public:
    virtual ~MessageService() = default;
    // Shows a modal box; text lines are separated by CR ("\r"). Returns the button pressed.
    virtual ModalResult Show(MsgType type, unsigned buttons, const std::string& text) = 0;
};

// The service in force. Without one installed, boxes are written to standard error and
// answered with the first of OK, Yes, Cancel that the box offers.
MessageService& Messages();
// Installs a service (not owned); nullptr restores the default.
void SetMessageService(MessageService* service);

inline ModalResult MessageDlg(const std::string& text, MsgType type, unsigned buttons) {
    return Messages().Show(type, buttons, text);
}

// Test double: records every box and answers from a script.
class ScriptedMessageService : public MessageService {
public:
    struct Box {
        MsgType type;
        unsigned buttons;
        std::string text;
    };

    ModalResult Show(MsgType type, unsigned buttons, const std::string& text) override;

    // Queues the answer for the next box; boxes without a queued answer get the default
    // answer (OK, else Yes, else Cancel, of those the box offers) and count as unscripted.
    void Answer(ModalResult r) { m_answers.push_back(r); }

    const std::vector<Box>& Boxes() const { return m_boxes; }
    bool AllAnswersUsed() const { return m_answers.empty(); }
    int UnscriptedCount() const { return m_unscripted; }
    void Clear() {
        m_boxes.clear();
        m_answers.clear();
        m_unscripted = 0;
    }

private:
    std::vector<Box> m_boxes;
    std::deque<ModalResult> m_answers;
    int m_unscripted = 0;
};

// Installs a service for the lifetime of a scope.
class ScopedMessageService {
public:
    explicit ScopedMessageService(MessageService* s) { SetMessageService(s); }
    ~ScopedMessageService() { SetMessageService(nullptr); }
    ScopedMessageService(const ScopedMessageService&) = delete;
    ScopedMessageService& operator=(const ScopedMessageService&) = delete;
};

} // namespace platform
