#include "platform/ui/QtFileDialogService.h"

#include "platform/ui/Text.h"

#include <QApplication>
#include <QFileDialog>

#include <memory>

namespace platform::ui {

QFileDialog* QtFileDialogService::BuildDialog(const FileDialogRequest& request, QWidget* parent)
{
    auto* dialog = new QFileDialog(parent, FromBytes(request.title));
    using Kind = FileDialogRequest::Kind;
    switch (request.kind) {
    case Kind::Open:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case Kind::Save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The commands ask their own question before they replace a file.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        break;
    case Kind::Folder:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (request.kind != Kind::Folder && !request.filter.empty())
        dialog->setNameFilters(FromBytes(request.filter).split(QStringLiteral(";;")));
    if (!request.defaultExt.empty())
        dialog->setDefaultSuffix(FromBytes(request.defaultExt));
    if (!request.initialDir.empty())
        dialog->setDirectory(FromFileName(request.initialDir));
    if (!request.fileName.empty())
        dialog->selectFile(FromFileName(request.fileName));
    return dialog;
}

std::optional<std::string> QtFileDialogService::Run(const FileDialogRequest& request)
{
    std::unique_ptr<QFileDialog> dialog(BuildDialog(request, QApplication::activeWindow()));
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return ToFileName(chosen.front());
}

namespace {
FileDialogService* g_service = nullptr;
}

FileDialogService& FileDialogs()
{
    static QtFileDialogService qt;
    return g_service ? *g_service : qt;
}

void SetFileDialogService(FileDialogService* service)
{
    g_service = service;
}

} // namespace platform::ui
