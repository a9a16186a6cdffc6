/*
 * Builds a static page that explains why the library stays closed: a fixed title bar above a
 * scrolling, centred column of texts. All of it is created in the constructor from the decision
 * passed in, and nothing is updated afterwards. The decision is only read during construction, so
 * the caller may let it go once the page exists.
 */
#include "shell/startup_recovery_blocked_app.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

StartupRecoveryBlockedApp::StartupRecoveryBlockedApp(const StartupRecoveryDecision& decision, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("startupRecoveryBlockedPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(24, 14, 24, 14);
    auto* title = makeLabel(QStringLiteral("Recovery required"), QStringLiteral("title"), titleBar);
    title->setObjectName(QStringLiteral("blockedTitleLabel"));
    titleLayout->addWidget(title);
    outer->addWidget(titleBar);

    auto* scroll = new QScrollArea(this);
    // Lets the canvas follow the width of the viewport, so the column can be centred and its texts
    // can use the space there is; content that is too tall scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget(scroll);
    auto* canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(24, 32, 24, 32);
    auto* column = new QWidget(canvas);
    column->setMaximumWidth(600);
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto* icon = new QLabel(column);
    icon->setObjectName(QStringLiteral("blockedWarningIcon"));
    // The pixmap is rendered once, with the scheme and pixel ratio in force now, so a theme has to
    // be applied before this page is built. moduleMain does that before it runs the startup
    // sequence.
    icon->setPixmap(iconPixmap(IconName::Warning, 56, currentScheme().error, devicePixelRatioF()));
    icon->setAccessibleName(QStringLiteral("Warning"));
    layout->addWidget(icon);

    auto* headline = makeLabel(QStringLiteral("The plant library has not been opened."), QStringLiteral("headline"),
                               column);
    headline->setObjectName(QStringLiteral("blockedHeadlineLabel"));
    layout->addWidget(headline);

    auto* message = makeLabel(decision.message, QString(), column);
    message->setObjectName(QStringLiteral("blockedMessageLabel"));
    // Makes the failure text selectable so that the user can copy it into a report.
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);

    auto* advice = makeLabel(QStringLiteral("Do not delete recovery files or retry publishing. Preserve the library "
                                            "and ask the administrator to review the recovery journal before "
                                            "reopening the app."),
                             QString(), column);
    advice->setObjectName(QStringLiteral("blockedAdviceLabel"));
    layout->addWidget(advice);

    // Not every decision names a folder; without one the whole card is left out, so no label with
    // an empty path appears.
    if (!decision.recoveryFolder.isEmpty()) {
        auto* folderCard = new Card(column, QStringLiteral("high"));
        auto* folder = makeLabel(QStringLiteral("Recovery folder: ") + decision.recoveryFolder, QString(), folderCard);
        folder->setObjectName(QStringLiteral("blockedRecoveryFolderLabel"));
        folder->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        folder->setCursor(Qt::IBeamCursor);
        folderCard->body()->addWidget(folder);
        layout->addWidget(folderCard);
    }

    auto* disabled = makeLabel(QStringLiteral("Apply and Publish remain disabled."), QStringLiteral("caption"), column);
    disabled->setObjectName(QStringLiteral("blockedDisabledLabel"));
    layout->addWidget(disabled);
    layout->addStretch();

    // Centres the column. It alone has a stretch factor, so it grows first, up to its 600 limit,
    // and the two stretches share what is left. In a canvas 800 wide, the margins leave 752, the
    // column takes 600 and about 76 remains on each side.
    canvasLayout->addStretch();
    canvasLayout->addWidget(column, 1);
    canvasLayout->addStretch();
    // The canvas is handed over only now because QScrollArea expects the widget's layout to be in
    // place before setWidget.
    scroll->setWidget(canvas);
    outer->addWidget(scroll, 1);
}
