/*
 * Draws a clickable settings row and runs the flow behind it, from folder choice to the end of the
 * application. A click leads through the folder picker, a LibraryPreparation with its progress
 * dialog, the confirmation and then activation, each stage started from the previous one's
 * callback. running_ and the host's transfer mark are taken before the picker opens and released
 * in finish(), which the cancelled and blocked paths reach. Once storage is closed, exiting_ is
 * set and the flow no longer goes through finish(): closing the result dialog ends the application
 * instead.
 */
#include "migration/load_library_entry_widget.h"

#include "core/background_task.h"
#include "core/diagnostics_log.h"
#include "core/errors.h"
#include "migration/library_load.h"
#include "migration/load_library_confirm_dialog.h"
#include "migration/migration_progress_dialog.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/icons.h"
#include "ui/svg_path.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {

// Holds the one handler shared by every widget. It is returned by reference so that the test
// setter can replace it in place.
std::function<void(int)>& exitHandler()
{
    static std::function<void(int)> handler = [](int code) { QCoreApplication::exit(code); };
    return handler;
}

// The USB symbol, drawn like the application's other icons.
// The flow's name in the diagnostics log.
const QString FlowName = QStringLiteral("USB library load");

QPixmap usbPixmap(const QColor& color, qreal dpr)
{
    // The path is laid out on a 24 by 24 grid, so it needs no scaling before it is drawn into the
    // pixmap of that logical size.
    static const char* const usbPath =
        "M15 7v4h1v2h-3V5h2l-3-4-3 4h2v8H8v-2.07c.7-.37 1.2-1.08 1.2-1.93 0-1.21-.99-2.2-2.2-2.2-1.21 "
        "0-2.2.99-2.2 "
        "2.2 0 .85.5 1.56 1.2 1.93V13c0 1.11.89 2 2 2h3v3.05c-.71.37-1.2 1.1-1.2 1.95 0 1.22.99 2.2 2.2 2.2 1.21 0 "
        "2.2-.98 2.2-2.2 0-.85-.49-1.58-1.2-1.95V15h3c1.11 0 2-.89 2-2v-2h1V7h-4z";
    // The pixmap is allocated in device pixels and then told its ratio, so painting stays in
    // 24-unit coordinates. At a ratio of 2 it holds 48 by 48 pixels and still shows as 24 by 24.
    QPixmap pm(QSize(24, 24) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(parseSvgPath(usbPath));
    return pm;
}

// Writes the alpha as a fraction after the three 0-255 channels, so the dimmed colours of a
// disabled row survive the trip through a style sheet.
QString colorCss(const QColor& c)
{
    return QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace

// An empty handler puts the default back, so the stored function can always be called without a
// check.
void LoadLibraryEntryWidget::setExitHandlerForTesting(std::function<void(int)> handler)
{
    exitHandler() = handler ? std::move(handler) : [](int code) { QCoreApplication::exit(code); };
}

LoadLibraryEntryWidget::LoadLibraryEntryWidget(PlantStorage& storage, LoadLibraryHost host, QWidget* parent)
    : QAbstractButton(parent), storage_(storage), host_(std::move(host))
{
    setObjectName(QStringLiteral("loadLibraryButton"));
    setText(QStringLiteral("Load Library from USB"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Hover tracking makes Qt repaint on enter and leave, which the hover layer in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    const ListEntryRow labels =
        addListEntryRow(this, text(),
                        QStringLiteral("Copy and verify the USB library, then safely activate it on this device. "
                                       "The original USB library and previous library on this computer are "
                                       "retained."));
    icon_ = labels.icon;
    title_ = labels.title;
    title_->setObjectName(QStringLiteral("loadLibraryTitleLabel"));
    title_->setWordWrap(false);
    subtitle_ = labels.subtitle;
    subtitle_->setObjectName(QStringLiteral("loadLibrarySubtitleLabel"));
    chevron_ = labels.chevron;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Must come after the label pointers are assigned, because updateColors() dereferences all
    // four of them.
    updateColors();
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &LoadLibraryEntryWidget::updateColors);
    connect(this, &QAbstractButton::clicked, this, &LoadLibraryEntryWidget::_importExistingStandaloneLibrary);
}

LoadLibraryEntryWidget::~LoadLibraryEntryWidget()
{
    // A running preparation stops and deletes its transaction folder before this widget goes; a
    // prepared one that was never confirmed is deleted here.
    if (preparation_) {
        // State and path are read before the delete, as both live in the object. Once exiting_ is
        // set the folder belongs to activation, which keeps the replaced library inside it, so it
        // must not be discarded here.
        const bool wasPrepared = !preparation_->isRunning() && !exiting_;
        const QString transaction = preparation_->transaction();
        // Deleted at once rather than later: the destructor cancels a running preparation and
        // waits for it, so no work outlives this widget.
        delete preparation_.data();
        if (wasPrepared && !transaction.isEmpty()) {
            try {
                discardTransaction(transaction);
            } catch (const std::exception&) {
                // Left for startup recovery, which deletes a transaction that never began activation.
            }
        }
    }
    // The progress dialog is a child of the window, not of this widget, so it would otherwise stay
    // open after the row is gone.
    if (progress_)
        progress_->deleteLater();
}

void LoadLibraryEntryWidget::setTransferBusy(bool busy)
{
    setEnabled(!busy);
}

QSize LoadLibraryEntryWidget::sizeHint() const
{
    return layout()->sizeHint();
}

// Passes the question to the layout, so the row can grow taller when a narrow width makes its text
// wrap. Like sizeHint(), it needs a layout installed on this widget.
int LoadLibraryEntryWidget::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}

void LoadLibraryEntryWidget::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // setTransferBusy() only switches the enabled state; the recolouring follows from this event,
    // whoever caused the change.
    if (event->type() == QEvent::EnabledChange)
        updateColors();
}

void LoadLibraryEntryWidget::updateColors()
{
    const ColorScheme& scheme = currentScheme();
    QColor text = scheme.onSurface, secondary = scheme.onSurfaceVariant, icon = scheme.primary;
    if (!isEnabled()) {
        // A disabled row drops its three separate colours for one, the surface text colour at 38%
        // opacity. The chevron follows because it is drawn in the secondary colour.
        for (QColor* c : {&text, &secondary, &icon}) {
            *c = scheme.onSurface;
            c->setAlphaF(0.38f);
        }
    }
    title_->setStyleSheet(colorCss(text));
    subtitle_->setStyleSheet(colorCss(secondary));
    icon_->setPixmap(usbPixmap(icon, devicePixelRatioF()));
    chevron_->setPixmap(iconPixmap(IconName::ChevronRight, 20, secondary, devicePixelRatioF()));
    update();
}

void LoadLibraryEntryWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = currentScheme();
    QColor layer = scheme.onSurface;
    // Pressed wins over hovered: 12% while held down, 8% under the pointer, and otherwise 0, which
    // skips the fill below.
    layer.setAlphaF(isDown() ? 0.12f : (underMouse() && isEnabled()) ? 0.08f : 0.0f);
    if (layer.alphaF() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(layer);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    if (hasFocus() && isEnabled()) {
        p.setPen(QPen(scheme.primary, 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its line, so insetting the rectangle by 1 keeps the
        // whole ring inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
}

void LoadLibraryEntryWidget::_importExistingStandaloneLibrary()
{
    // Does nothing while another flow, transfer or background job runs, or while storage is closed
    // or suspended. A host callback that is not set counts as not busy.
    if (running_ || (host_.transferInProgress && host_.transferInProgress()) || !storage_.databaseOpen() ||
        storage_.isSuspended() || (host_.backgroundWorkRunning && host_.backgroundWorkRunning()))
        return;
    // Set before the picker opens, so a second click while the user is still choosing a folder is
    // turned away by the check above.
    running_ = true;
    DiagnosticsLog::flowStarted(FlowName);
    if (host_.setTransferInProgress)
        host_.setTransferInProgress(true);
    FileDialogs::chooseFolder(
        this, QStringLiteral("Select the USB drive or its Library folder"), [this](std::optional<QUrl> url) {
            if (!url) {
                finish(QStringLiteral("cancelled"));
                return;
            }
            QString source;
            try {
                source = LibraryLoad::sourceInPickedFolder(LibraryLoad::folderFromPickerUrl(*url));
            } catch (const std::exception& error) {
                blocked(errorDisplayText(error));
                return;
            }
            startPreparation(source);
        });
}

// Connects every signal before start(), so an early progress report or failure is not missed. The
// preparation is kept after success, because the later stages still ask it for the transaction and
// candidate paths.
void LoadLibraryEntryWidget::startPreparation(const QString& source)
{
    preparation_ = new LibraryPreparation(source, storage_.root(), this);
    progress_ = new MigrationProgressDialog(window());
    connect(preparation_, &LibraryPreparation::progressed, progress_, &MigrationProgressDialog::showProgress);
    connect(progress_, &MigrationProgressDialog::cancelRequested, preparation_, &LibraryPreparation::cancel);
    connect(preparation_, &LibraryPreparation::prepared, this, [this](const StandaloneMigrationResult& result) {
        progress_->deleteLater();
        askToConfirm(result);
    });
    connect(preparation_, &LibraryPreparation::failed, this, [this](const QString& error, bool cancelled) {
        progress_->deleteLater();
        // Deletion is deferred because this handler runs in response to a signal of the object
        // being deleted.
        preparation_->deleteLater();
        if (cancelled) {
            notice(this, QStringLiteral("Loading the USB library was cancelled. Nothing was changed."));
            finish(QStringLiteral("cancelled"));
        } else {
            blocked(error);
        }
    });
    progress_->open();
    preparation_->start();
}

void LoadLibraryEntryWidget::askToConfirm(const StandaloneMigrationResult& result)
{
    auto* dialog = new LoadLibraryConfirmDialog(
        LibraryLoad::confirmationText(result, LibraryLoad::backupFolder(preparation_->transaction())), window());
    connect(dialog, &LoadLibraryConfirmDialog::answered, this, [this](bool load) {
        if (load) {
            activateCandidate();
            return;
        }
        // The empty notice marks a plain refusal: discardThenFinish() then shows no message and
        // logs the flow as cancelled.
        discardThenFinish(preparation_->transaction(), QString());
    });
    dialog->open();
}

// Checks the room first and closes storage second, so a full drive is reported while the library
// is still open.
void LoadLibraryEntryWidget::activateCandidate()
{
    const QString transaction = preparation_->transaction();
    const QString candidate = preparation_->candidate();
    // A library that cannot be closed, or a drive without room for the activation's own records, ends
    // the flow like a failed preparation: nothing was moved yet, and the library stays open.
    try {
        LibraryLoad::requireActivationRoom(transaction);
        storage_.close();
    } catch (const std::exception& error) {
        discardThenFinish(transaction, LibraryLoad::BlockedPrefix + errorDisplayText(error));
        return;
    }
    // From here the destructor leaves the transaction folder alone and finish() would keep the
    // transfer mark set, as storage is closed and the application is about to end.
    exiting_ = true;
    auto* activating = new MigrationProgressDialog(window());
    activating->showActivating();
    activating->open();
    // The task captures copies of the three paths, so it does not reach into this widget or the
    // preparation from another thread.
    const QString root = storage_.root();
    // The two validations read the whole database; that work stays off the UI thread. The application
    // ends once the user has read how it went.
    runInBackground(
        this, [root, candidate, transaction] { StandaloneLibraryMigration::activate(root, candidate, transaction); },
        [activating = QPointer<MigrationProgressDialog>(activating), transaction](TaskOutcome<std::monostate> outcome) {
            // The exit code is fixed here and captured by value, so closing the dialog later still
            // reports 1 for a failed activation and 0 for a successful one.
            const int code = outcome.ok() ? 0 : 1;
            if (!outcome.ok()) {
                LibraryLoad::writeActivationFailure(transaction, outcome.error);
                DiagnosticsLog::shownToUser(outcome.error);
            }
            DiagnosticsLog::flowFinished(FlowName,
                                         outcome.ok() ? QStringLiteral("succeeded") : QStringLiteral("failed"));
            // With the dialog gone nobody can read the result or press its button, so the
            // application ends straight away.
            if (!activating) {
                exitHandler()(code);
                return;
            }
            // closeRequested is emitted only once an outcome is shown, so the user gets to read
            // the result before the exit.
            QObject::connect(activating, &MigrationProgressDialog::closeRequested, activating,
                             [code] { exitHandler()(code); });
            if (outcome.ok())
                activating->showActivated(LibraryLoad::backupFolder(transaction));
            else
                activating->showActivationFailed(outcome.error);
        });
}

// For failures with no transaction folder left to remove: a folder that was refused, or a
// preparation that has already cleaned up after itself.
void LoadLibraryEntryWidget::blocked(const QString& displayText)
{
    notice(this, LibraryLoad::BlockedPrefix + displayText);
    finish(QStringLiteral("failed"));
}

void LoadLibraryEntryWidget::discardThenFinish(const QString& transaction, const QString& noticeText)
{
    // Deleting a whole copy can take a while: it runs off the UI thread, the mark stays until it is
    // gone, and the dialog says what is happening.
    auto* removing = new MigrationProgressDialog(window());
    removing->showRemoving();
    removing->open();
    runInBackground(
        this, [transaction] { discardTransaction(transaction); },
        [this, noticeText,
         removing = QPointer<MigrationProgressDialog>(removing)](TaskOutcome<std::monostate> outcome) {
            if (removing)
                removing->deleteLater();
            // A failed deletion takes precedence: its error is shown in place of noticeText.
            if (!outcome.ok())
                notice(this, LibraryLoad::BlockedPrefix + outcome.error);
            else if (!noticeText.isEmpty())
                notice(this, noticeText);
            if (preparation_)
                preparation_->deleteLater();
            // Logged as cancelled only when the folder was removed and there was no notice to
            // show. A blocked activation passes a notice, so it counts as failed even when the
            // removal succeeds.
            finish(outcome.ok() && noticeText.isEmpty() ? QStringLiteral("cancelled") : QStringLiteral("failed"));
        });
}

// Clears running_ so the row can start a new flow, and gives the transfer mark back to the host.
void LoadLibraryEntryWidget::finish(const QString& outcome)
{
    DiagnosticsLog::flowFinished(FlowName, outcome);
    running_ = false;
    if (!exiting_ && host_.setTransferInProgress)
        host_.setTransferInProgress(false);
}
