/*
 * Prepares the two engine runs and hands them to the progress dialog. Each run checks its
 * preconditions, sets the dialog's Mode, title, labels and bars, then calls Execute, which blocks
 * until the run ends. The restore path first shows the restore-options dialog and copies its
 * answers into RestoreMode, RestoreToOrigin, RestoreRebuildTree and RestoreFolder before the run
 * starts. Gzip1Progress forwards the gzip component's per-file percentage to the dialog.
 */
#include "archiver/dialogs/Runs.h"

#include "archiver/dialogs/Progress.h"
#include "archiver/dialogs/Restaure.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/Gzip.h"
#include "engine/UtilArchive.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace {

// The overall bar runs from 0 to the given maximum; the per-file bar always spans 0 to 100, as a
// percentage.
void setUpBars(TFormProgress& progress, int overallMax) {
    // What an earlier run left unshown must not come over the set-up.
    progress.DiscardPending();
    progress.ProgressBar->setRange(0, overallMax);
    progress.ProgressBar->setValue(0);
    progress.ProgressBarFile->setRange(0, 100);
    progress.ProgressBarFile->setValue(0);
}

} // namespace

void ArchiverExecute(const TArchiveListing& listing, const TArchiveSession& state,
                     TFormProgress& FormProgress) {
    // Returning on an empty listing also keeps the range below from becoming 0 to -1.
    if (state.ArchiveFile().empty() || listing.Count() == 0)
        return;
    FormProgress.Mode = 0;
    FormProgress.setWindowTitle(QStringLiteral("Archivage des fichiers"));
    // The run sets the position to the index of the row being archived, from 0.
    setUpBars(FormProgress, listing.Count() - 1);
    FormProgress.LabelFile->setText(QStringLiteral("Fichier :"));
    FormProgress.LabelPath->setText(QStringLiteral("Dossier :"));
    FormProgress.CheckRecupeFile->setChecked(false);
    FormProgress.CheckRecupeFile->setVisible(true);
    FormProgress.Execute();
}

void RestaureExecute(const TArchiveListing& listing, const TArchiveSession& state, bool listChanged,
                     TFormRestaure& FormRestaure, TFormProgress& FormProgress) {
    const std::string archive = state.ArchiveFile();
    // An existing regular file is required, not only a name, since the run reads the members from
    // it.
    if (archive.empty() || !platform::RegularFileExists(archive))
        return;
    if (listChanged) {
        platform::MessageDlg("Le contenu de la liste a changé,\r"
                             "il est obligatoire d'archiver avant de restaurer des fichiers",
                             platform::MsgType::Information, platform::mbOK);
        return;
    }
    if (listing.Count() == 0)
        return;

    const bool selection = listing.SelCount() > 0;
    // "Selection" is preselected only when rows are selected, and the choice is disabled
    // otherwise, so RestoreMode 1 never comes with an empty selection.
    FormRestaure.SetRadioSelectIndex(selection ? 1 : 0);
    FormRestaure.RadioSelect->setEnabled(selection);
    if (FormRestaure.exec() != QDialog::Accepted)
        return;
    // The folder field is filled only by the picker, so an empty field means no folder was picked
    // or the temporary folder was refused.
    if (!FormRestaure.CheckDir->isChecked() && FormRestaure.EditDir->text().isEmpty()) {
        platform::MessageDlg("Vous n'avez pas indiqué le chemin du dossier de restauration",
                             platform::MsgType::Information, platform::mbOK);
        return;
    }

    // Written before Execute, because the run reads these settings while it works.
    RestoreMode = FormRestaure.RadioSelectIndex();
    RestoreToOrigin = FormRestaure.CheckDir->isChecked();
    // Read also while the box is disabled.
    RestoreRebuildTree = FormRestaure.CheckArboresence->isChecked();
    RestoreFolder = FormRestaure.ChosenFolder();

    FormProgress.Mode = 1;
    FormProgress.setWindowTitle(QStringLiteral("Restauration des fichiers"));
    // The run advances the bar by one before each member, up to its maximum.
    setUpBars(FormProgress, RestoreMode == 1 ? listing.SelCount() : listing.Count());
    FormProgress.LabelFile->setText(QStringLiteral("Fichier : "));
    FormProgress.LabelPath->setText(QStringLiteral("Dossier :"));
    FormProgress.CheckRecupeFile->setVisible(false);
    FormProgress.Execute();
}

void Gzip1Progress(TFormProgress* FormProgress, TGzip& sender) {
    // Also during the unattended run, when the dialog is never shown.
    if (FormProgress)
        FormProgress->SetFileProgress(sender.Percent());
}
