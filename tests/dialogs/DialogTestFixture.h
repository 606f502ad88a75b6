#pragma once

#include "common/EngineRecorder.h"

#include "platform/MessageService.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/ModalDriver.h"

#include <gtest/gtest.h>

// Scripted boxes and file dialogs for one test; every scripted answer must be used.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMessageService(&messages);
        platform::ui::SetFileDialogService(&files);
        // The window state the dialogs read, and the host's boxes scripted with the others.
        host.messages = &messages;
        host.session.SetDateComment(true);
        host.session.SetExeDir("/nonexistent/");
        host.sortColumn = -1;
    }
    void TearDown() override {
        platform::ui::CancelModalActions();
        platform::SetMessageService(nullptr);
        platform::ui::SetFileDialogService(nullptr);
        EXPECT_TRUE(messages.AllAnswersUsed());
        EXPECT_TRUE(files.AllAnswersUsed());
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : messages.Boxes())
            texts.push_back(b.text);
        return texts;
    }

    platform::ScriptedMessageService messages;
    platform::ui::ScriptedFileDialogs files;
    EngineRecorder host;
};
