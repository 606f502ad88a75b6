// Qt-side platform services start here.
