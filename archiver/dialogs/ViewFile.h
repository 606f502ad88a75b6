#pragma once

#include "platform/ui/FileDialogs.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <string>
#include <vector>

struct EngineContext;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPrinter;
class QTextEdit;
class TNV_Button;

namespace platform::ui {
class TFindDialog;
}

// What a view needs of the main window.
struct ViewerSettings {
    // Upper-case picture extensions with their point (the main window's ImageExtensions).
    std::vector<std::string> ImageExtensions;
    // The shared save dialog SaveDialog1; a private one when null.
    platform::ui::FileDialogRequest* SaveDialog1 = nullptr;
    QWidget* Owner = nullptr;
};

// Shows one file as plain text, rich text or a picture, and lets the user copy, search, print
// and save what it shows.
class TFormView : public QDialog {
    Q_OBJECT
public:
    explicit TFormView(ViewerSettings& settings, QWidget* parent = nullptr);

    QLabel* Image1;
    QFrame* PanelRich;
    QTextEdit* RichEditView;
    QLabel* Panel1;
    TNV_Button* ButtonClose;
    QMenu* PopupCopyRich;
    QMenu* PopupCopyImage;
    QAction* Copier;
    QAction* SelectAll;
    QAction* Rechercherdutexte1;
    QAction* Imprimer1;
    QAction* SaveRichEditAs;
    QAction* RetourLigne1;
    QAction* Fermerlafiche2;
    QAction* CopyImage;
    QAction* SaveJPG;
    QAction* SaveBMP;
    QAction* Fermerlafiche1;
    platform::ui::TFindDialog* FindDialog1;
    // The shown file's name without its folder.
    std::string ViewedFileName;
    // The picture shown, at its own size.
    QImage Picture;

    // Caption, pane mode and content for the file at path.
    void Setup(const std::string& path);
    bool ShowsPicture() const { return m_picture; }

    void FormResize();
    void PopupCopyRichPopup();
    void CopierClick();
    void SelectAllClick();
    void Rechercherdutexte1Click();
    void FindDialog1Find();
    void Imprimer1Click();
    void SaveRichEditAsClick();
    void RetourLigne1Click();
    void PopupCopyImagePopup();
    void CopyImageClick();
    void SaveJPGClick();
    void SaveBMPClick();
    void ButtonCloseClick();

    // Called with the printer before the text is printed on it; tests send it to a file.
    std::function<void(QPrinter&)> PreparePrinter;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildTextView();
    void BuildCloseBar();
    void BuildMenus();
    void ConnectEvents();
    void LoadText(const std::string& path, bool rich);
    void SavePicture(bool jpeg);
    platform::ui::FileDialogRequest& SaveDialog();

    ViewerSettings& m_settings;
    platform::ui::FileDialogRequest m_ownSaveDialog;
    bool m_picture = false;
};

// The picture control's size for a picture of pw x ph in a space of w x h: the picture's own size
// when it fits, else the side of its orientation fitted and the other scaled, rounded half to
// even.
QSize FittedPictureSize(int pw, int ph, int w, int h);

// Builds the viewer for the file, shows it maximized and modal, and frees it when it closes.
void ShowFileInViewer(const std::string& path, ViewerSettings& settings);

using ViewerShow = std::function<void(const std::string& path)>;

// Extracts the member of the listing's current row (full path fullPath) into a folder of this
// process in the work folder, shows it with `show` and removes it afterwards.
void ViewArchivedFile(const EngineContext& host, const std::string& fullPath,
                      const ViewerShow& show);

// The view command: the listing's current row, from the archive when it has a member there,
// else from disk when the file exists.
void Voir_FichierArchExecute(const EngineContext& host, const ViewerShow& show);
