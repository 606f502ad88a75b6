#pragma once

#include "platform/ui/FileDialogs.h"

class QFileDialog;
class QWidget;

namespace platform::ui {

// File and folder dialogs through QFileDialog. Saving never asks about an existing file: each
// command asks its own question.
class QtFileDialogService : public FileDialogService {
public:
    std::optional<std::string> Run(const FileDialogRequest& request) override;
    int ChosenFilter() const override { return m_chosenFilter; }

    // The dialog Run shows, built but not shown.
    static QFileDialog* BuildDialog(const FileDialogRequest& request, QWidget* parent = nullptr);

private:
    int m_chosenFilter = 0;
};

} // namespace platform::ui
