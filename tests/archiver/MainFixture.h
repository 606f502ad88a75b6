#pragma once

#include "archiver/window/Main.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "platform/FileStream.h"
#include "platform/MessageService.h"
#include "platform/TestTime.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/FileDialogs.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A main window whose message pump a test can hook: the loads, the add loops and the runs let
// messages through there.
class PumpWindow : public TMainVandrel2002 {
public:
    using TMainVandrel2002::TMainVandrel2002;
    std::function<void()> OnPump;
    void ProcessMessages() override {
        if (OnPump)
            OnPump();
        TMainVandrel2002::ProcessMessages();
    }
};

// The file URLs of a drop.
inline std::unique_ptr<QMimeData> Urls(const std::vector<std::string>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const std::string& p : paths)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
    data->setUrls(urls);
    return data;
}

// Counts the triggers of a command.
struct TriggerCount {
    explicit TriggerCount(QAction* action) {
        QObject::connect(action, &QAction::triggered, [this] { ++count; });
    }
    int count = 0;
};

// Shows a window and waits (boundedly) until it is the active one.
inline bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    for (int i = 0; i < 200 && QApplication::activeWindow() != &window; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return QApplication::activeWindow() == &window;
}

// A key pressed and released on a widget, through the application as a real key.
inline void KeyClick(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &release);
}

// Lets the event loop run until the listing's view has announced every row (bounded).
template <typename Model> bool WaitForBatch(Model& model) {
    for (int i = 0; i < 400 && model.PendingRows() > 0; ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return model.PendingRows() == 0;
}

// A main window over a fresh ExeDir, with scripted message boxes and file dialogs. Every
// scripted answer must have been used by the end of the test.
class MainFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMessageService(&boxes);
        platform::ui::SetFileDialogService(&dialogs);
        platform::ui::SetErrorBoxHandler(
            [this](const QString& text) { errors.push_back(text.toStdString()); });
    }

    void TearDown() override {
        window.reset();
        EXPECT_TRUE(boxes.AllAnswersUsed()) << "scripted message answers left over";
        EXPECT_TRUE(dialogs.AllAnswersUsed()) << "scripted file dialog answers left over";
        platform::SetMessageService(nullptr);
        platform::ui::SetFileDialogService(nullptr);
        platform::ui::SetErrorBoxHandler({});
    }

    TMainVandrel2002& Window() {
        if (!window)
            window = std::make_unique<TMainVandrel2002>(exe.path());
        return *window;
    }

    // Ends the window as the program does, writing Vandrel.cfg.
    void DestroyWindow() { window.reset(); }

    // A row as the add operations make one; state New unless an archive position is given.
    static void AddRow(TArchiveListing& listing, const std::string& folder, const std::string& name,
                       std::int64_t size, std::optional<std::int64_t> position = std::nullopt) {
        TListingRow row;
        row.Caption = name;
        row.Folder = folder;
        row.Size = size;
        if (position)
            row.PackedSize = size;
        row.FileDate = PackedTime(2024, 2, 1, 10, 0);
        row.TypeName = "Texte";
        row.Position = position;
        row.ImageIndex = position ? TListingRow::Archived : TListingRow::New;
        listing.Add(std::move(row));
    }

    struct Member {
        std::string folder;
        std::string name;
        std::string data;
    };

    // Writes an archive of the engine's format: header, then per member its record and data.
    static void WriteArchive(const std::string& path, const std::vector<Member>& members,
                             const std::string& comment = "Sauvegarde") {
        platform::FileStream out(path, platform::OpenMode::Create);
        WriteArchiveHeader(out, comment);
        for (const Member& m : members) {
            TArchiveEntry entry;
            entry.SetName(m.name);
            entry.SetPath(m.folder);
            entry.SetFileDate(0x58210000); // 1 January 2024
            entry.SetTypeName("Document");
            entry.SetSize(static_cast<std::int32_t>(m.data.size()));
            entry.SetPackedSize(static_cast<std::int32_t>(m.data.size()));
            WriteArchiveEntry(out, entry);
            out.Write(m.data.data(), m.data.size());
        }
        out.Close();
    }

    QAction* Entry(MenuId menu, CommandId command) {
        return Window().MenuEntry(&Window().TopMenu(menu), command);
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : boxes.Boxes())
            texts.push_back(b.text);
        return texts;
    }

    TempFolder exe;
    TempFolder work;
    platform::ScriptedMessageService boxes;
    platform::ui::ScriptedFileDialogs dialogs;
    std::vector<std::string> errors;
    std::unique_ptr<TMainVandrel2002> window;
};
