#include "archiver/dialogs/Progress.h"

#include "engine/ArchiveSession.h"
#include "engine/EngineAsk.h"
#include "engine/EngineContext.h"
#include "engine/EngineReport.h"
#include "engine/UtilArchive.h"
#include "platform/MessageService.h"
#include "platform/ui/CaptionBar.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QVBoxLayout>

#include <exception>
#include <utility>

using platform::ui::EnterKey;
using platform::ui::MakeButton;
using platform::ui::MakeLabel;

namespace {

QLabel* pathLabel(QWidget* parent, const char* name, const QString& text) {
    QLabel* label = MakeLabel(parent, name, text);
    // Long paths must not widen the dialog; they are cut at its edge.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The overall bar of a one-row archive has the range 0..0: the system draws it empty, where Qt
// would show its moving "busy" stripes.
class OverallBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (minimum() != maximum()) {
            QProgressBar::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        option.minimum = 0;
        option.maximum = 1;
        option.progress = 0;
        option.text.clear();
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }
};

void engineRun(const EngineContext& host, std::uint8_t mode, void* sender) {
    if (mode == 0)
        UpdateArchive(host, sender);
    else if (mode == 1)
        RestoreFiles(host);
}

} // namespace

TFormProgress::TFormProgress(const EngineContext& host, QWidget* parent)
    // A caption and no border icons (the caption is its own): the run ends only
    // through the dialog's buttons.
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_host(host) {
    setObjectName(QStringLiteral("FormProgress"));
    setWindowTitle(QStringLiteral("Etat"));
    setModal(true);

    LabelFile = pathLabel(this, "LabelFile", QStringLiteral("Fichier"));
    ProgressBarFile = platform::ui::Make<QProgressBar>(this, "ProgressBarFile");
    ProgressBarFile->setRange(0, 100);
    ProgressBarFile->setValue(0);
    LabelPath = pathLabel(this, "LabelPath", QStringLiteral("Dossier"));
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Opération en cours"));
    ProgressBar = platform::ui::Make<OverallBar>(this, "ProgressBar");
    ProgressBar->setValue(0);
    CheckRecupeFile = platform::ui::Make<QCheckBox>(
        this, "CheckRecupeFile",
        QStringLiteral("Ne pas conserver les fichiers qui n'existent plus à leurs emplacement "
                       "d'origine"));

    ButtonDemarre =
        MakeButton(this, "ButtonDemarre", QStringLiteral("Démarrer"), EnterKey::Presses);
    // Enter stays on "Démarrer" whichever button has the focus.
    ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("Arrêter"), EnterKey::Skips);
    platform::ui::ConnectGuarded(ButtonDemarre, &QPushButton::clicked, this,
                                 &TFormProgress::ButtonDemarreClick);
    platform::ui::ConnectGuarded(ButtonCancel, &QPushButton::clicked, this,
                                 &TFormProgress::ButtonCancelClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonDemarre);
    buttons->addWidget(ButtonCancel);

    auto* frame = new QVBoxLayout(this);
    constexpr int border = platform::ui::CaptionBar::kBorder;
    frame->setContentsMargins(border, border, border, border);
    frame->setSpacing(0);
    frame->addWidget(new platform::ui::CaptionBar(this));
    // The controls in a body of their own, with the style's margins round them.
    auto* body = new QWidget(this);
    frame->addWidget(body);
    auto* layout = new QVBoxLayout(body);
    layout->addWidget(LabelFile);
    layout->addWidget(ProgressBarFile);
    layout->addWidget(LabelPath);
    layout->addSpacing(8);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar);
    layout->addSpacing(4);
    layout->addWidget(CheckRecupeFile);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setFixedWidth(qMax(460, CheckRecupeFile->sizeHint().width() + 24));
    setFixedHeight(sizeHint().height());

    m_steady.start();
    m_flushTimer.setSingleShot(true);
    platform::ui::ConnectGuarded(&m_flushTimer, &QTimer::timeout, this, &TFormProgress::Flush);
}

void TFormProgress::ButtonDemarreClick() {
    // The engine lets events through between members: a second press must not start a run.
    if (m_running)
        return;
    m_running = true;
    m_runError = nullptr;
    ButtonDemarre->setEnabled(false);
    try {
        if (m_runner)
            m_runner(m_host, Mode, ButtonDemarre);
        else
            engineRun(m_host, Mode, ButtonDemarre);
    } catch (...) {
        // Kept for Execute: it must not unwind through the button's signal.
        m_runError = std::current_exception();
    }
    // The run's last values ("Terminé", the full bar) are what the dialog shows at its end.
    Flush();
    m_running = false;
    ButtonDemarre->setEnabled(true);
    ButtonCancel->setEnabled(true);
    done(QDialog::Accepted);
}

void TFormProgress::Execute() {
    m_runError = nullptr;
    exec();
    if (std::exception_ptr error = std::exchange(m_runError, nullptr))
        std::rethrow_exception(error);
}

void TFormProgress::ButtonCancelClick() {
    // Once a stop is asked for, the run only has to reach its next member.
    if (m_running && !ButtonCancel->isEnabled())
        return;
    const auto answer =
        platform::MessageDlg("Etes-vous sûr(e) de vouloir interrompre l'opération",
                             platform::MsgType::Confirmation, platform::mbYes | platform::mbCancel);
    if (answer != platform::ModalResult::Yes)
        return;
    StopRequested = true;
    if (m_running) {
        // The dialog stays, and keeps the main window blocked, until the run has returned.
        ButtonCancel->setEnabled(false);
        return;
    }
    done(QDialog::Rejected);
}

void TFormProgress::reject() {
    ButtonCancelClick();
}

// Every engine write used to repaint the dialog at once, and on a real display each repaint
// waits for the server: an update of many small files spent most of its time there.
void TFormProgress::SetProgressPosition(int position) {
    // Held to the range, as the system's bar does; Qt would ignore a value outside it.
    m_position = qBound(ProgressBar->minimum(), position, ProgressBar->maximum());
    Kept();
}

int TFormProgress::ProgressPosition() const {
    return m_position ? *m_position : ProgressBar->value();
}

int TFormProgress::ProgressMax() const {
    return ProgressBar->maximum();
}

void TFormProgress::SetLabelFile(const std::string& text) {
    m_labelFile = text;
    Kept();
}

void TFormProgress::SetLabelPath(const std::string& text) {
    m_labelPath = text;
    Kept();
}

void TFormProgress::SetFileProgress(int percent) {
    m_filePosition = qBound(ProgressBarFile->minimum(), percent, ProgressBarFile->maximum());
    Kept();
}

qint64 TFormProgress::Now() const {
    return m_clock ? m_clock() : m_steady.elapsed();
}

void TFormProgress::Kept() {
    const qint64 now = Now();
    const qint64 since = m_lastFlush ? now - *m_lastFlush : FlushPeriodMs;
    // At once after a quiet period: a long file between two passes of the event loop still
    // moves its bar.
    if (since >= FlushPeriodMs || since < 0) {
        Flush();
        return;
    }
    if (!m_flushTimer.isActive())
        m_flushTimer.start(static_cast<int>(FlushPeriodMs - since));
}

void TFormProgress::Flush() {
    m_flushTimer.stop();
    m_lastFlush = Now();
    if (m_labelFile)
        LabelFile->setText(platform::ui::FromBytes(*std::exchange(m_labelFile, std::nullopt)));
    if (m_labelPath)
        LabelPath->setText(platform::ui::FromBytes(*std::exchange(m_labelPath, std::nullopt)));
    if (m_filePosition)
        ProgressBarFile->setValue(*std::exchange(m_filePosition, std::nullopt));
    if (m_position)
        ProgressBar->setValue(*std::exchange(m_position, std::nullopt));
}

void TFormProgress::DiscardPending() {
    m_flushTimer.stop();
    m_position.reset();
    m_filePosition.reset();
    m_labelFile.reset();
    m_labelPath.reset();
}

bool TFormProgress::HasPending() const {
    return m_position || m_filePosition || m_labelFile || m_labelPath;
}

bool TFormProgress::RecupeFileChecked() const {
    return CheckRecupeFile->isChecked();
}

void TFormProgress::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    platform::ui::CaptionBar::PaintBorder(*this);
}

void TFormProgress::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        platform::ui::CenterOnScreen(this);
    QDialog::showEvent(event);
}
