#pragma once

#include "archiver/window/ActionList.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/Gzip.h"
#include "platform/ui/FileDialogs.h"
#include "session/AddFiles.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QEvent>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ListingModel;
class MemberPacker;
class QAction;
class QCollatorSortKey;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QStatusBar;
class QToolButton;
class QTreeView;
class QWindow;
class TActionList;
class TFormAddArch;
class TFormBitmap;
class TFormProgress;
class TFormRestaure;
class TFormWait;

// The archiver's main window: it owns the session of the open archive and shows it, holds the
// command table and menus, and is what the engine's operations report to and ask.
class TMainVandrel2002 : public QMainWindow,
                         public EngineReport,
                         public EngineAsk,
                         private TListingObserver {
    Q_OBJECT
    // First, as the references to its state below are bound to it.
    TArchiveSession m_session;

public:
    // exeDir: the program's folder, ending in "/"; empty for the folder of the running program.
    explicit TMainVandrel2002(const std::string& exeDir = {}, QWidget* parent = nullptr);
    ~TMainVandrel2002() override;

    // The windows that live as long as the program, made in the start-up order. Each is also
    // made on first use when start-up did not make it.
    void CreateStartupForms();
    TFormBitmap& FormBitmap();
    TFormRestaure& FormRestaure();
    TFormProgress& FormProgress();
    TFormAddArch& FormAddArch();
    TFormWait& FormWait();

    // Program parameters without the program itself, for FormShow.
    void SetParameters(std::vector<std::string> parameters) {
        m_parameters = std::move(parameters);
    }
    // Toolbar pictures, then the command line: the unattended run or an archive to open.
    // Returns true when the window was closed by the unattended run.
    bool FormShow();
    // The program's exit status: 0 but after an unattended run that did not bring the archive
    // up to date, 1 when it failed (its journal line or error box tells why), 2 when it had
    // nothing to update (no Orlimet.cfg, no archive or no selection list).
    int ExitStatus() const { return m_exitStatus; }

    // --- The session ---
    TArchiveSession& Session() { return m_session; }
    const TArchiveSession& Session() const { return m_session; }
    // What the engine's operations work on: the session, and this window for what they show
    // and ask.
    EngineContext Context() { return {m_session, *this, *this}; }
    // The session's state, under the names the window's commands use.
    const std::string& ArchiveFile() const { return m_session.ArchiveFile(); }
    void SetArchiveFile(const std::string& path) { m_session.SetArchiveFile(path); }
    const std::string& TempDir() const { return m_session.TempDir(); }
    void SetTempDir(const std::string& folder) { m_session.SetTempDir(folder); }
    bool DateComment() const { return m_session.DateComment(); }
    void SetDateComment(bool on) { m_session.SetDateComment(on); }
    const std::string& ExeDir() const { return m_session.ExeDir(); }
    // The comment field EditComment shows the session's comment, and the user's typing goes
    // back to it.
    const std::string& CommentText() const { return m_session.CommentText(); }
    void SetCommentText(const std::string& text) { m_session.SetCommentText(text); }
    TArchiveListing& Listing() { return m_session.Listing(); }
    bool ListChanged() const { return m_session.ListChanged(); }
    void SetListChanged(bool changed) { m_session.SetListChanged(changed); }
    // Reloads the listing when another program rewrote the archive since it was listed.
    void CheckListedArchive() { m_session.CheckListedArchive(*this, *this); }
    bool& AddingActive = m_session.AddingActive;
    std::unordered_set<std::string>& KnownFiles = m_session.KnownFiles;

    // --- EngineReport ---
    void SetStatusText(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void SetCommandEnabled(EngineCommand command, bool enabled) override;
    int ListViewFileCompare(const TListingRow& a, const TListingRow& b) override;
    void ListViewFileClick(void* sender = nullptr) override;
    void ListingReloaded() override;
    void SetBusyCursor(bool busy) override;
    void ProcessMessages() override;
    void ShowWait(const std::string& label) override;
    bool WaitShown() const override;
    void CloseWait() override;
    void SetProgressPosition(int position) override;
    int ProgressPosition() const override;
    int ProgressMax() const override;
    void SetLabelFile(const std::string& text) override;
    void SetLabelPath(const std::string& text) override;
    TGzip& Gzip1() override { return m_gzip1; }

    // --- EngineAsk ---
    platform::ModalResult MessageBox(platform::MsgType type, unsigned buttons,
                                     const std::string& text) override;
    bool RecupeFileChecked() const override;

    // --- State of the window ---
    std::uint8_t SortColumn = 1;
    bool HighColor = false;
    bool HelpPresent = false;
    // Picture extensions, upper case with their point (".PNG").
    std::vector<std::string> ImageExtensions;
    QString StatusPanelText(int panel) const;
    void SetStatusPanelText(int panel, const QString& text);
    // The comment field's context menu, built for one showing: the field's own entries, without
    // the keys that the window takes for its commands.
    QMenu* CommentMenu();

    // --- Controls, named as their objectName ---
    QWidget* PanelIcone = nullptr;
    QToolButton* SpeedBNew = nullptr;
    QToolButton* SpeedBOpen = nullptr;
    QToolButton* SpeedBArchive = nullptr;
    QToolButton* SpeedBExtractor = nullptr;
    QToolButton* SpeedBPlus = nullptr;
    QToolButton* SpeedBRestaure = nullptr;
    QToolButton* SpeedBMoins = nullptr;
    QToolButton* SpeedBSearchArch = nullptr;
    QToolButton* ToolB_Voir = nullptr;
    QLabel* LabelComment = nullptr;
    QLineEdit* EditComment = nullptr;
    QTreeView* ListViewFile = nullptr;
    QStatusBar* StatusLine = nullptr;
    TActionList* ActionList1 = nullptr;
    QMenu* PopupArch = nullptr;
    ListingModel* ListingView = nullptr;
    // ImageList1: the listing's state pictures 0 to 3, 4 a selection entry, 7 a selection list.
    std::array<QIcon, 8> ImageList1;
    // The shared file dialogs: each command sets them just before it shows one.
    platform::ui::FileDialogRequest SaveDialog1;
    // The chosen name of OpenD1 need not exist: the commands say when it does not.
    platform::ui::FileDialogRequest OpenD1;

    // One operation at a time. While a scope is held (a command, a drop, the command line's
    // load, the unattended run), the commands that read or change the archive or the listing
    // are disabled and refused, drops are refused, the comment is read-only, and a close
    // request waits for the operation's end.
    class BusyScope {
    public:
        explicit BusyScope(TMainVandrel2002& window);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        TMainVandrel2002& m_window;
    };
    bool Busy() const { return m_busy > 0; }
    // One add operation on the session, inside the busy state, with this window's rename dialog
    // and the shell's type names. Every road that adds files runs one, and starts it only while
    // the window is not busy.
    class AddOperation : private BusyScope, public TAddFiles {
    public:
        AddOperation(TMainVandrel2002& window, bool interactive)
            : BusyScope(window), TAddFiles(window.Context(), window.AddServices(), interactive),
              m_window(window) {
            ++m_window.m_adding;
        }
        ~AddOperation() { --m_window.m_adding; }
        AddOperation(const AddOperation&) = delete;
        AddOperation& operator=(const AddOperation&) = delete;

    private:
        TMainVandrel2002& m_window;
    };
    AddFilesServices AddServices();
    // Runs an operation from an event: refused while another runs, then inside a busy scope,
    // its errors shown in the application's error box here. False when refused.
    bool RunExclusive(const std::function<void()>& operation);
    // Runs a command's handler the way its menu entries, keys and toolbar button do.
    void RunCommand(CommandId command);

    // A command's action in the table.
    QAction& Command(CommandId command) const;
    // Sets a command's own enabled flag; while busy it shows disabled all the same.
    void SetCommandFlag(CommandId command, bool enabled);
    // The entry bound to a command in one menu (a top menu, a submenu or PopupArch); nullptr
    // when that menu does not carry the command.
    QAction* MenuEntry(QMenu* menu, CommandId command) const;
    // A menu of the menu bar, or PopupArch.
    QMenu& TopMenu(MenuId menu) const;

    // --- Handlers ---
    void FormResize();
    void SysColorsChanged();
    void SetToolbarGlyphs();
    void ShowHelpTopic(const std::string& page);

    void Fichier1Click();
    void Edition1Click();
    void Action1Click();
    void Scripts1Click();
    void PopupArchPopup();
    void TrierLaListeClick(int tag);

    void SelectAll_ArchExecute();
    void SelectNone_ArchExecute();
    void InvertSelectExecute();
    void CopyPathExecute();

    void New_ArchExecute();
    void Open_ArchExecute();
    void SaveAs_ArchExecute();
    void Move_ArchExecute();
    void Close_ArchExecute();
    void Dell_ArchExecute();
    void ModiEnTeteExecute();
    void DellFile_ArchExecute();

    void ArchiverExecute();
    void RestaureExecute();
    void CloseAppliExecute();
    void FileHelpExecute();
    void AProposdeExecute();

    // Commands whose dialogs are built elsewhere; each does nothing until its dialog exists.
    void SelfExtractorExecute();
    void AddFileExecute();
    void Voir_FichierArchExecute();
    void SaveText_ArchExecute();
    void SearchFile_ArchExecute();
    void Print_ArchExecute();
    void Option1Execute();
    void DellScriptExecute();
    // Sets ExitStatus(); an error that escapes leaves it at 1.
    void RunAutomaticSave();

    // --- Adding files (MainAdd.cpp) ---
    // Files and folders dropped from the file manager: the file URLs of the drop.
    void WMDropFiles(const QMimeData& data);
    // A saved selection list of the "Scripts" menu.
    void ScriptMenuItemClick(QAction* item);
    // The unattended run's list: no wait window, ListChanged left alone.
    // packer: where the files found are hinted, to be packed while the add goes on.
    void LoadScriptIntoList(const std::string& listFile, MemberPacker* packer = nullptr);

    // The archive-first prompt; false when the user cancelled the command.
    bool ArchiveFirst(bool onlyWithArchive);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Entry {
        QAction* entry;
        CommandId command;
        QMenu* menu;
        bool own = true; // the entry's own enabled flag
    };

    void FormCreate();
    void FormDestroy();
    void BuildLayout();
    void BuildToolbar();
    void BuildMenus();
    void BindCommands();
    // Makes a menu of the menu table, bound to its enabling rule; not yet on the menu bar.
    QMenu* MakeMenu(MenuId menu);
    void BuildStatePictures();
    QAction* AddEntry(QMenu* menu, CommandId command);
    // Entries in order; a separator for each empty slot.
    void AddEntries(QMenu* menu, std::initializer_list<std::optional<CommandId>> commands);
    void AddSortEntries(QMenu* menu, const char* suffix);
    void SetEntryEnabled(QMenu* menu, CommandId command, bool enabled);
    // The enabling rules that the opening of a menu applies, in the state of the moment.
    void ApplyEnablingRules(MenuId menu);
    void SyncEntries(CommandId command);
    void SetSortChecks();
    // The commands that stay live during an operation: quitting (it waits) and the help.
    static bool RunsWhileBusy(CommandId command);
    // Every command's shown state from its flag and the busy state; the toolbar, the sort and
    // list entries, the comment field and the drops follow the busy state.
    void ApplyCommandStates();
    void ApplyCommandState(CommandId command);
    void LeaveBusy();
    // FormKeyDown: Escape, then the shortcut keys routed through the menus.
    bool FormKeyDown(QKeyEvent* key);
    bool RouteShortcut(const QKeySequence& key);
    // Empties the listing and every trace of the archive (close, delete).
    void ResetArchiveState();
    // Copies the archive to target (Save as and Move); false after the failure box.
    bool CopyArchiveTo(const std::string& target);
    void ApplySavedOuterSize();
    // A move, resize, expose or hide of the window on the screen.
    void WindowGeometryEvent(QWindow& window, QEvent::Type type);

    // TListingObserver: the sort keys of one sort.
    void AboutToSort() override;
    void Sorted() override;

    // The session's state under the names the window's code reads it by; it changes only
    // through the session.
    const std::string& m_exeDir = m_session.ExeDir();
    const std::string& m_archiveFile = m_session.ArchiveFile();
    TArchiveListing& m_listing = m_session.Listing();

    std::vector<std::string> m_parameters;
    int m_exitStatus = 0;
    // Vandrel.cfg was read at creation, and is written once at destruction.
    bool m_settingsRead = false;
    TGzip m_gzip1;
    QCollator m_collator;
    bool m_sorting = false;
    // When the event loop last ran from ProcessMessages.
    QElapsedTimer m_pumpClock;
    qint64 m_lastPump = -1;
    std::unordered_map<const TListingRow*, QCollatorSortKey> m_sortKeys;

    int m_busy = 0;
    bool m_closePending = false;
    // Add operations running (a close asks during them), the close prompt on screen, and the
    // answer it gave during an add, which the close once the add has stopped carries out.
    int m_adding = 0;
    bool m_closePrompting = false;
    platform::ModalResult m_closeAnswer = platform::ModalResult::None;
    // The key press last handled, the widget it was sent to and the count of presses begun
    // then: going up to that widget's parents, the same press is not handled again. Qt gives
    // every press a ShortcutOverride first, so a press begun since is another one, even made
    // at the same address.
    struct KeyInHand {
        const QEvent* event = nullptr;
        QPointer<QWidget> receiver;
        std::uint64_t press = 0;
    } m_keyInHand;
    std::uint64_t m_pressesBegun = 0;
    // Each command's own enabled flag, by CommandId.
    std::array<bool, kCommandCount> m_commandFlags{};
    std::vector<Entry> m_entries;
    // The menus by MenuId.
    std::array<QMenu*, kMenuCount> m_menus{};
    QList<QAction*> m_sortEntries;
    QList<QLabel*> m_panels;
    std::unique_ptr<TFormBitmap> m_formBitmap;
    TFormRestaure* m_formRestaure = nullptr;
    TFormProgress* m_formProgress = nullptr;
    TFormAddArch* m_formAddArch = nullptr;
    TFormWait* m_formWait = nullptr;
    bool m_shown = false;
    QSize m_savedOuterSize;
    // The saved outer size waits until the window manager's frame is known.
    bool m_awaitingFrame = false;
    // The resize to the saved outer size is on its way.
    bool m_frameResizeQueued = false;
    // The outer size written at exit, kept while the window is up: a hidden window may have
    // lost its frame.
    QSize m_outerSize;
};
