#pragma once

class TArchiveSession;
class TArchiveListing;
class TFormProgress;
class TFormRestaure;
class TGzip;

// Set-up of the archive and restore runs, called by the main window's commands. They read the
// listing and the archive's name; the run itself works on the progress dialog's context.

// Archive run: nothing when no archive is named or the listing is empty; otherwise sets up
// the progress dialog in archive mode and shows it modally. Returns when it has closed.
void ArchiverExecute(const TArchiveListing& listing, const TArchiveSession& state,
                     TFormProgress& FormProgress);

// Restore run: refuses while the listing differs from the archive (listChanged), asks the
// restore options, sets the engine's restore settings and shows the progress dialog in restore
// mode.
void RestaureExecute(const TArchiveListing& listing, const TArchiveSession& state, bool listChanged,
                     TFormRestaure& FormRestaure, TFormProgress& FormProgress);

// Progress event of the gzip component: ProgressBarFile follows its Percent.
void Gzip1Progress(TFormProgress* FormProgress, TGzip& sender);
