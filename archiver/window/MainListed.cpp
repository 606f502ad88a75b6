// The session reloads its listing when another program rewrote the archive while the window
// showed it; a run waiting in the progress dialog then counts its rows again.
#include "archiver/dialogs/Progress.h"
#include "archiver/window/Main.h"
#include "engine/UtilArchive.h"

#include <QProgressBar>

void TMainVandrel2002::ListingReloaded() {
    if (!m_formProgress || !m_formProgress->isVisible())
        return;
    const int rows = m_listing.Count();
    const int max = m_formProgress->Mode == 0 ? rows - 1
                    : RestoreMode == 0        ? rows
                                              : m_listing.SelCount();
    m_formProgress->ProgressBar->setMaximum(max < 0 ? 0 : max);
}
