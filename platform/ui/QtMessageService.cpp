/*
 * Shows platform messages in a QMessageBox whose caption and icon follow the MsgType and whose
 * buttons come from the button flags. BuildBox adds the buttons in a fixed order, tags each with
 * its ModalResult and widens the box to fit its caption. Show runs the box modally under
 * DialogOwner(), and ResultOf reads the tag back from the clicked button. InstallQtMessageService
 * registers a static instance as the program's message service.
 */
#include "platform/ui/QtMessageService.h"

#include "platform/ui/Desktop.h"
#include "platform/ui/ErrorBox.h"
#include "platform/ui/Text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>

namespace platform::ui {

namespace {

// Property name shared by BuildBox, which writes each button's ModalResult as an int, and
// ResultOf, which reads it back.
constexpr const char* kResultProperty = "modalResult";

QString caption(platform::MsgType type) {
    switch (type) {
    case platform::MsgType::Warning:
        return QStringLiteral("Avertissement");
    case platform::MsgType::Error:
        return QStringLiteral("Erreur");
    case platform::MsgType::Information:
        return QStringLiteral("Information");
    case platform::MsgType::Confirmation:
        return QStringLiteral("Confirmation");
    case platform::MsgType::Custom:
        break;
    }
    // Custom, and any value no case matches, falls through to the application title.
    return ApplicationTitle();
}

QMessageBox::Icon icon(platform::MsgType type) {
    switch (type) {
    case platform::MsgType::Warning:
        return QMessageBox::Warning;
    case platform::MsgType::Error:
        return QMessageBox::Critical;
    case platform::MsgType::Information:
        return QMessageBox::Information;
    case platform::MsgType::Confirmation:
        return QMessageBox::Question;
    case platform::MsgType::Custom:
        break;
    }
    return QMessageBox::NoIcon;
}

// CRLF is replaced before lone CR; the other way round, "a\r\nb" would become two line breaks
// instead of one.
QString displayText(const std::string& text) {
    QString shown = FromBytes(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace

void OwnedMessageBox::showEvent(QShowEvent* event) {
    // The base handler runs first so the box has its final size before it is centred; spontaneous
    // shows from the window system keep their place.
    QMessageBox::showEvent(event);
    // After the box has taken its size, in place of Qt's placing.
    if (!event->spontaneous())
        CenterOverOwner(this);
}

std::unique_ptr<QMessageBox> QtMessageService::BuildBox(platform::MsgType type, unsigned buttons,
                                                        const std::string& text, QWidget* parent) {
    auto box = std::make_unique<OwnedMessageBox>(icon(type), caption(type), displayText(text),
                                                 QMessageBox::NoButton, parent);
    // Plain text keeps a message containing "<" from being read as rich text.
    box->setTextFormat(Qt::PlainText);

    struct ButtonSpec {
        unsigned flag;
        const char* label;
        QMessageBox::ButtonRole role;
        platform::ModalResult result;
    };
    // The order in which the system lays them out; the first one is the default.
    static const ButtonSpec specs[] = {
        {platform::mbYes, "&Oui", QMessageBox::YesRole, platform::ModalResult::Yes},
        {platform::mbNo, "&Non", QMessageBox::NoRole, platform::ModalResult::No},
        {platform::mbOK, "OK", QMessageBox::AcceptRole, platform::ModalResult::OK},
        {platform::mbCancel, "Annuler", QMessageBox::RejectRole, platform::ModalResult::Cancel},
    };
    QPushButton* first = nullptr;
    QPushButton* escape = nullptr;
    // With mbYes|mbNo|mbCancel, "&Oui" becomes the default and "Annuler" the escape button; with
    // mbYes|mbNo, escape is "&Non"; with mbOK alone, escape falls back to OK.
    for (const ButtonSpec& spec : specs) {
        if (!(buttons & spec.flag))
            continue;
        QPushButton* b = box->addButton(QString::fromUtf8(spec.label), spec.role);
        b->setProperty(kResultProperty, static_cast<int>(spec.result));
        if (!first)
            first = b;
        // Cancel comes after No in specs, so it overrides No as escape; No only takes escape when
        // nothing else has.
        if (spec.flag == platform::mbCancel || (spec.flag == platform::mbNo && !escape))
            escape = b;
    }
    // Zero or unknown flags would leave a box with no button, so a lone OK is added.
    if (!first) {
        // A box must have a way out.
        first = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        first->setProperty(kResultProperty, static_cast<int>(platform::ModalResult::OK));
    }
    box->setDefaultButton(first);
    box->setEscapeButton(escape ? escape : first);
    FitCaption(*box);
    return box;
}

void FitCaption(QMessageBox& box) {
    // Title bars use a bold face; their buttons (icon, minimise, maximise, close) and margins
    // take about 130 pixels more.
    constexpr int kTitleBarRoom = 130;
    QFont bold = box.font();
    bold.setBold(true);
    // For example, a title 70 pixels wide in bold gives a 200-pixel row.
    const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    // The box sizes itself to its layout when shown: a row of that width in the layout holds it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

platform::ModalResult QtMessageService::ResultOf(const QMessageBox& box) {
    const QAbstractButton* clicked = box.clickedButton();
    // No button recorded as clicked gives None.
    if (!clicked)
        return platform::ModalResult::None;
    return static_cast<platform::ModalResult>(clicked->property(kResultProperty).toInt());
}

platform::ModalResult QtMessageService::Show(platform::MsgType type, unsigned buttons,
                                             const std::string& text) {
    auto box = BuildBox(type, buttons, text, DialogOwner());
    // exec's return value is not used; the answer comes from the clicked button's property.
    box->exec();
    return ResultOf(*box);
}

void InstallQtMessageService() {
    // Static, so the pointer handed to SetMessageService stays valid until the program ends.
    static QtMessageService service;
    platform::SetMessageService(&service);
}

} // namespace platform::ui
