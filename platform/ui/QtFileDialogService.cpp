/*
 * Builds and runs a QFileDialog from a FileDialogRequest, and chooses which service answers file
 * dialogs. BuildDialog sets the mode from the request kind, installs the ";;"-separated name
 * filters, preselects the 1-based filterIndex, and keeps the default suffix in step with the
 * selected filter through ExtensionOf. Run shows that dialog modally under DialogOwner(), records
 * the 1-based filter in use and returns the first chosen path. FileDialogs hands out the service
 * given to SetFileDialogService, or a static Qt one while none is set.
 */
#include "platform/ui/QtFileDialogService.h"

#include "platform/ui/Desktop.h"
#include "platform/ui/Text.h"

#include <QApplication>
#include <QFileDialog>

#include <memory>

namespace platform::ui {

namespace {

// The extension a name filter stands for ("rtf" for "Fichiers RTF (*.rtf)"), or empty when it
// takes more than one or any.
QString ExtensionOf(const QString& filter) {
    // Without parentheses the whole filter is taken as the pattern. "*.*" yields "*" and "*.rtf
    // *.doc" yields "rtf *.doc"; both hold a non-alphanumeric character and give empty.
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    const QString pattern =
        open >= 0 && close > open ? filter.mid(open + 1, close - open - 1).trimmed() : filter;
    if (!pattern.startsWith(QStringLiteral("*.")))
        return {};
    const QString ext = pattern.mid(2);
    for (const QChar c : ext)
        if (!c.isLetterOrNumber())
            return {};
    return ext;
}

} // namespace

QFileDialog* QtFileDialogService::BuildDialog(const FileDialogRequest& request, QWidget* parent) {
    auto* dialog = new QFileDialog(parent, FromBytes(request.title));
    using Kind = FileDialogRequest::Kind;
    switch (request.kind) {
    case Kind::Open:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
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
    // filterIndex is 1-based, so 1 selects the first filter; 0 or an index past the list leaves
    // Qt's own selection.
    if (request.kind != Kind::Folder && !request.filter.empty() && request.filterIndex >= 1 &&
        request.filterIndex <= dialog->nameFilters().size())
        dialog->selectNameFilter(dialog->nameFilters().at(request.filterIndex - 1));
    if (!request.defaultExt.empty()) {
        // A typed name takes the extension of the selected filter, the default one otherwise.
        const QString fallback = FromBytes(request.defaultExt);
        // The lambda copies the fallback and the dialog pointer; with the dialog as connection
        // context, the link dies with the dialog.
        const auto follow = [dialog, fallback](const QString& filter) {
            const QString ext = ExtensionOf(filter);
            dialog->setDefaultSuffix(ext.isEmpty() ? fallback : ext);
        };
        // filterSelected only fires on later changes, so the suffix is set once here for the
        // filter already selected.
        follow(dialog->selectedNameFilter());
        QObject::connect(dialog, &QFileDialog::filterSelected, dialog, follow);
    }
    if (!request.initialDir.empty())
        dialog->setDirectory(FromFileName(request.initialDir));
    if (!request.fileName.empty())
        dialog->selectFile(FromFileName(request.fileName));
    return dialog;
}

std::optional<std::string> QtFileDialogService::Run(const FileDialogRequest& request) {
    // The unique_ptr deletes the dialog on every return path.
    std::unique_ptr<QFileDialog> dialog(BuildDialog(request, DialogOwner()));
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    // indexOf gives -1 when the selected filter is not in the list, for example with no filters,
    // so the stored value is then 0. It is only updated on acceptance.
    m_chosenFilter =
        static_cast<int>(dialog->nameFilters().indexOf(dialog->selectedNameFilter())) + 1;
    const QStringList chosen = dialog->selectedFiles();
    // An accepted dialog with nothing selected still counts as no answer, even though the filter
    // was already recorded.
    if (chosen.isEmpty())
        return std::nullopt;
    return ToFileName(chosen.front());
}

namespace {
FileDialogService* g_service = nullptr;
}

FileDialogService& FileDialogs() {
    static QtFileDialogService qt;
    return g_service ? *g_service : qt;
}

void SetFileDialogService(FileDialogService* service) {
    g_service = service;
}

} // namespace platform::ui
