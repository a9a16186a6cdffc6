#include "shell/tarnwick_app.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "research/research_background.h"
#include "shell/home.h"
#include "storage/storage.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

TarnwickApp::TarnwickApp(std::unique_ptr<PlantStorage> storage, QWidget* parent)
    : QWidget(parent), storage_(std::move(storage))
{
    setObjectName(QStringLiteral("tarnwickApp"));
    runner_ = std::make_unique<ResearchBackground>(makeCurlHttpClient());
    connect(runner_.get(), &ResearchBackground::notification, this, &TarnwickApp::notify);
    // The stored appearance is read before the home screen starts reading the library, so the first
    // frame already has it.
    _load();
    apply();
    buildContent();
    home_->setResearchRunner(runner_.get());
    runner_->start();
}

// Child widgets are normally deleted by the QWidget destructor, which runs after the members are
// gone. Home would then outlive the storage and runner it points to, hence the explicit delete; Qt
// also removes it from the child list, so it is not deleted twice.
TarnwickApp::~TarnwickApp()
{
    // The home screen and its pending reads borrow the storage: they go before it does.
    delete home_;
    runner_.reset();
}

void TarnwickApp::buildContent()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The getters read the members when called, so Home sees the current values and not copies
    // from construction time.
    Home::Appearance appearance{[this] { return mode_; }, [this](ThemeMode m) { setTheme(m); },
                                [this] { return accent_; }, [this](const QString& a) { setAccent(a); }};
    home_ = new Home(*storage_, std::move(appearance), this);
    layout->addWidget(home_);
    connect(this, &TarnwickApp::appearanceChanged, home_, &Home::syncAppearance);
}

bool TarnwickApp::event(QEvent* event)
{
    // Follow the operating system's light/dark switch while the mode is "system".
    if ((event->type() == QEvent::ThemeChange) && mode_ == ThemeMode::System)
        apply();
    return QWidget::event(event);
}

// Frozen: the settings keys "theme" and "accent" below are stored in libraries.
void TarnwickApp::_load()
{
    std::optional<QString> theme, accent;
    try {
        theme = storage_->setting(QStringLiteral("theme"));
        accent = storage_->setting(QStringLiteral("accent"));
    } catch (const std::exception&) {
        // Unreadable appearance settings leave the initial system/Green appearance.
    }
    mode_ = themeModeFromName(theme.value_or(QString()));
    accent_ = (accent && isAccentName(*accent)) ? *accent : QStringLiteral("Green");
}

void TarnwickApp::apply()
{
    // The theme is applied before the signal, so slots called directly by it already see the new
    // look.
    applyTheme(mode_, accent_);
    Q_EMIT appearanceChanged();
}

void TarnwickApp::setTheme(ThemeMode mode)
{
    mode_ = mode;
    apply();
    try {
        storage_->putSetting(QStringLiteral("theme"), themeModeName(mode));
    } catch (const std::exception&) {
        // The change stays in effect for this run.
    }
}

void TarnwickApp::setAccent(const QString& name)
{
    if (!isAccentName(name))
        return;
    accent_ = name;
    apply();
    try {
        storage_->putSetting(QStringLiteral("accent"), name);
    } catch (const std::exception&) {
    }
}

void TarnwickApp::notify(const QString& title, const QString& text)
{
    // Without a system tray the in-app status is all the user sees.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The tray icon is created at the first notification and reused. It must be shown before
    // showMessage, which does nothing for a hidden icon.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/assets/logo.png")), this);
        tray_->setToolTip(QStringLiteral("Sorrelane"));
        tray_->show();
    }
    tray_->showMessage(title, text, QSystemTrayIcon::Information, 4000);
}
