#pragma once

class EngineHost;
class TFormProgress;
class TFormRestaure;
class TGzip;

// Set-up of the archive and restore runs, called by the main window's commands.

// Archive run: nothing when no archive is named or the listing is empty; otherwise sets up
// the progress dialog in archive mode and shows it modally. Returns when it has closed.
void ArchiverExecute(EngineHost& host, TFormProgress& FormProgress);

// Restore run: refuses while the listing differs from the archive (listChanged), asks the
// restore options, sets the engine's restore settings and shows the progress dialog in restore
// mode.
void RestaureExecute(EngineHost& host, bool listChanged, TFormRestaure& FormRestaure,
                     TFormProgress& FormProgress);

// Progress event of the gzip component: ProgressBarFile follows its Percent.
void Gzip1Progress(TFormProgress* FormProgress, TGzip& sender);
