#include "shell/home.h"

#include "audit/audit_report_card_widget.h"
#include "audit/audit_session.h"
#include "audit/library_verification_widget.h"
#include "core/background_disposal.h"
#include "core/errors.h"
#include "core/platform_files.h"
#include "entry/editor_launch.h"
#include "entry/plant_detail_page.h"
#include "entry/recently_deleted_page.h"
#include "exchange/library_exchange_widget.h"
#include "import/disposable_import_dialog.h"
#include "import/import_caller.h"
#include "library/identify_tab.h"
#include "library/library_tab.h"
#include "migration/load_library_entry_widget.h"
#include "photos/library_photo_reduction_widget.h"
#include "photos/photo_gallery_model.h"
#include "photos/photo_intake.h"
#include "quiz/quiz_page.h"
#include "research/research_add_page.h"
#include "research/research_flow_view.h"
#include "research/research_home_state.h"
#include "research/research_settings_widget.h"
#include "research/research_status_widget.h"
#include "review/portfolio_export_dialog.h"
#include "review/portfolio_pdf.h"
#include "review/review_entries_widget.h"
#include "review/standalone_review_page.h"
#include "shell/settings_tab.h"
#include "storage/storage.h"
#include "ui/busy_indicator.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/focus_order.h"
#include "ui/icons.h"
#include "ui/list_entry_button.h"
#include "ui/navigation_bar.h"
#include "ui/page_stack.h"
#include "ui/widgets.h"
#include "update/application_update_session.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <utility>

namespace {
constexpr int MaxContentWidth = 1160;

QPixmap roundedLogo(qreal dpr)
{
    const QImage source(QStringLiteral(":/assets/logo.png"));
    QPixmap pm(QSize(32, 32) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 32, 32), 8, 8);
    p.setClipPath(clip);
    p.drawImage(QRectF(0, 0, 32, 32), source);
    return pm;
}

// Centres `content` and caps its width, as every tab view is shown.
QWidget* centred(QWidget* content, QWidget* parent, bool scroll)
{
    auto* outer = new QWidget(parent);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(24, 0, 24, 0);
    row->addStretch(0);
    content->setMaximumWidth(MaxContentWidth);
    if (scroll) {
        auto* area = new QScrollArea(outer);
        area->setObjectName(content->objectName() + QStringLiteral("ScrollArea"));
        area->setWidgetResizable(true);
        // The controls inside take the keyboard; the area is no invisible tab stop of its own.
        area->setFocusPolicy(Qt::NoFocus);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(content);
        area->setMaximumWidth(MaxContentWidth);
        row->addWidget(area, 1);
    } else {
        row->addWidget(content, 1);
    }
    row->addStretch(0);
    return outer;
}
} // namespace

Home::Home(PlantStorage& storage, Appearance appearance, QWidget* parent)
    : QWidget(parent), storage_(storage), appearance_(std::move(appearance))
{
    setObjectName(QStringLiteral("homePage"));
    auditSession_ = new AuditSession(storage_, this);
    connect(auditSession_, &AuditSession::ended, this, [this](bool completed, const QString& error) {
        notice(this, completed ? AuditSession::completeNotice() : AuditSession::interruptedNotice() + u' ' + error);
    });
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    stack_ = new PageStack(this);
    root->addWidget(stack_);

    frame_ = new QWidget(stack_);
    frame_->setObjectName(QStringLiteral("homeFrame"));
    auto* layout = new QVBoxLayout(frame_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    research_ = new ResearchFlowView(storage_, frame_);
    layout->addWidget(buildTitleBar());

    pageTitle_ = makeLabel(QString(), QStringLiteral("headline"), frame_);
    pageTitle_->setObjectName(QStringLiteral("pageTitleLabel"));
    auto* titleRow = new QWidget(frame_);
    auto* titleLayout = new QHBoxLayout(titleRow);
    // The tab views keep a 16-unit inner margin; the title lines up with their content.
    titleLayout->setContentsMargins(16, 4, 16, 12);
    titleLayout->addWidget(pageTitle_);
    layout->addWidget(centred(titleRow, frame_, false));
    layout->addWidget(centred(research_->statusWidget(), frame_, false));

    layout->addWidget(centred(buildReadErrorPanel(), frame_, false));
    // Takes the room of the hidden tabs while the read failure stands in for them.
    readErrorFiller_ = new QWidget(frame_);
    readErrorFiller_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    readErrorFiller_->setVisible(false);
    layout->addWidget(readErrorFiller_, 1);

    tabs_ = new QStackedWidget(frame_);
    tabs_->setObjectName(QStringLiteral("homeTabs"));
    library_ = new LibraryTab(tabs_);
    library_->setAddButtonVisible(true);
    identify_ = new IdentifyTab(tabs_);
    quizHost_ = new QWidget(tabs_);
    quizLayout_ = new QVBoxLayout(quizHost_);
    quizLayout_->setContentsMargins(0, 0, 0, 0);
    settings_ = new SettingsTab(tabs_);
    loadLibrary_ =
        new LoadLibraryEntryWidget(storage_,
                                   {[this] { return busy_; }, [this](bool busy) { setBusy(busy); },
                                    [this] { return research_->state().researching() || auditSession_->auditing(); }},
                                   settings_);
    settings_->addFlowEntry(loadLibrary_);
    auto* recentlyDeleted = new ListEntryButton(
        IconName::Delete, QStringLiteral("recentlyDeletedButton"), QStringLiteral("Recently deleted"),
        QStringLiteral("Deleted entries are kept with their photographs. Review and restore them."), settings_);
    connect(recentlyDeleted, &QAbstractButton::clicked, this, &Home::openRecentlyDeleted);
    settings_->addFlowEntry(recentlyDeleted);
    auto* portfolio = new ListEntryButton(
        IconName::Download, QStringLiteral("exportPortfolioButton"), QStringLiteral("Export portfolio (PDF)…"),
        QStringLiteral("Print your entries with their photographs and citations."), settings_);
    connect(portfolio, &QAbstractButton::clicked, this, [this] { PortfolioExportDialog::openOver(storage_, this); });
    settings_->addFlowEntry(portfolio);
    settings_->addSection(research_->makeSettingsSection(settings_));
    verification_ = new LibraryVerificationWidget(storage_, *auditSession_);
    settings_->addSection(verification_);
    // Research, audits and library transfers never run together: each disables the others' start controls.
    connect(&research_->state(), &ResearchHomeState::changed, this, &Home::updateBusyMarks);
    connect(auditSession_, &AuditSession::changed, this, &Home::updateBusyMarks);
    libraryStack_ = new QStackedWidget(tabs_);
    libraryStack_->setObjectName(QStringLiteral("libraryStack"));
    libraryStack_->addWidget(library_);
    auto* addScroll = new QScrollArea(libraryStack_);
    addScroll->setObjectName(QStringLiteral("addPageScrollArea"));
    addScroll->setWidgetResizable(true);
    addScroll->setFrameShape(QFrame::NoFrame);
    addScroll->setFocusPolicy(Qt::NoFocus);
    addScroll->setWidget(research_->addPage());
    libraryStack_->addWidget(addScroll);
    tabs_->addWidget(centred(libraryStack_, tabs_, false));
    tabs_->addWidget(centred(identify_, tabs_, false));
    tabs_->addWidget(centred(quizHost_, tabs_, false));
    tabs_->addWidget(centred(settings_, tabs_, true));
    layout->addWidget(tabs_, 1);

    nav_ = new NavigationBar({{QStringLiteral("Library"), IconName::Library, QStringLiteral("libraryNavButton")},
                              {QStringLiteral("Identify"), IconName::Identify, QStringLiteral("identifyNavButton")},
                              {QStringLiteral("Quiz"), IconName::Quiz, QStringLiteral("quizNavButton")},
                              {QStringLiteral("Settings"), IconName::Settings, QStringLiteral("settingsNavButton")}},
                             frame_);
    layout->addWidget(nav_);
    stack_->push(frame_);

    connect(nav_, &NavigationBar::destinationSelected, this, &Home::selectTab);
    connect(library_, &LibraryTab::searchTextChanged, this, [this](const QString& text) { searchText_ = text; });
    connect(library_, &LibraryTab::plantActivated, this, &Home::openPlant);
    connect(library_, &LibraryTab::addRequested, this, &Home::showAddPage);
    connect(research_, &ResearchFlowView::manualEntryRequested, this, &Home::startNewEntry);
    connect(research_, &ResearchFlowView::libraryChanged, this, &Home::catchUp);
    connect(identify_, &IdentifyTab::selectionChanged, this, [this](const Traits& t) { selection_ = t; });
    connect(identify_, &IdentifyTab::plantActivated, this, &Home::openPlant);
    connect(settings_, &SettingsTab::themeChosen, this, [this](ThemeMode mode) {
        if (appearance_.setTheme)
            appearance_.setTheme(mode);
        syncAppearance();
    });
    connect(settings_, &SettingsTab::reviewRequested, this, &Home::_openStandaloneReview);
    connect(settings_, &SettingsTab::photoReductionChosen, this, [this](bool reduce) {
        try {
            PhotoIntake::putReduceSetting(storage_, reduce);
        } catch (const std::exception& error) {
            notice(this, errorDisplayText(error));
        }
        syncPhotoReduction();
    });
    connect(settings_, &SettingsTab::accentChosen, this, [this](const QString& name) {
        if (appearance_.setAccent)
            appearance_.setAccent(name);
        syncAppearance();
    });
    // Only a disposable library in an edition that admits it takes the large-library import.
    const auto largeImport = [this](QWidget* context, std::function<void(const QString&)> finish) {
        if (!disposableImportCallerAvailable(storage_))
            return false;
        importDisposableLargeLibrary(context, storage_,
                                     {[this] { return authorize(); }, [this] { return busy_; },
                                      [this](bool b) { setBusy(b); }, [this] { refresh(); }, std::move(finish)});
        return true;
    };
    auto* exchange = new LibraryExchangeWidget(
        storage_,
        {[this] { return authorize(); }, [this] { return busy_; }, [this](bool b) { setBusy(b); },
         [this] { refresh(); }, largeImport,
         [this] { return storage_.setting(PortfolioPdf::StudentNameSetting).value_or(QString()); }},
        settings_);
    settings_->setExchangeCard(exchange);
    connect(this, &Home::busyChanged, exchange, &LibraryExchangeWidget::setBusy);
    auto* reduction = new LibraryPhotoReductionWidget(
        storage_, {[this] { return busy_; }, [this](bool b) { setBusy(b); }}, settings_);
    settings_->setPhotoReduction(reduction);
    connect(this, &Home::busyChanged, reduction, &LibraryPhotoReductionWidget::setBusy);
    // Pages pushed over the home screen may have changed the library.
    connect(stack_, &PageStack::pageClosed, this, [this](QWidget* remaining) {
        if (remaining == frame_)
            catchUp();
    });
    // Ctrl+F searches the library and Ctrl+N starts a new entry, from the home frame only.
    const auto onFrame = [this](QKeySequence keys, std::function<void()> action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this, action] {
            if (stack_->top() == frame_ && !busy_)
                action();
        });
    };
    onFrame(QKeySequence::Find, [this] {
        selectTab(LibraryTabIndex);
        library_->focusSearch();
    });
    onFrame(QKeySequence::New, [this] { startNewEntry(); });
    // Ctrl+1 to Ctrl+4 choose the tabs in the order of the navigation bar, from the home frame only.
    for (int tab = LibraryTabIndex; tab <= SettingsTabIndex; ++tab) {
        connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + tab)), this), &QShortcut::activated, this,
                [this, tab] {
                    if (stack_->top() == frame_)
                        selectTab(tab);
                });
    }
    syncAppearance();
    syncPhotoReduction();
    updateTitles();
    updateBusyMarks();
    // The update session reads nothing until after the first frame, and nothing at all in a build
    // without application updates.
    PlantStorage* library = &storage_;
    updateSession_ = std::make_unique<ApplicationUpdateSession>(
        [library](const QString& key) { return library->setting(key); },
        [library](const QString& key, const QString& value) { library->putSetting(key, value); },
        [this] { return isVisible() && accounts_.signedIn() && !accounts_.offline(); });
    QTimer::singleShot(0, this, &Home::startUpdateSession);
    refresh();
}

void Home::startUpdateSession()
{
    const std::optional<StartupUpdateOutcome> outcome = updateSession_->startAfterFirstFrame([this] { update(); });
    if (outcome && updateSession_->shouldAnnounceUpdate(*outcome))
        notice(this, ApplicationUpdateSession::updateAvailableNotice());
}

Home::~Home()
{
    updateSession_->dispose();
    loadTask_.waitForFinished();
}

QWidget* Home::buildTitleBar()
{
    auto* bar = new QWidget(frame_);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 10, 16, 6);
    layout->setSpacing(10);
    backButton_ = new QToolButton(bar);
    backButton_->setObjectName(QStringLiteral("homeBackButton"));
    backButton_->setAccessibleName(QStringLiteral("Back"));
    backButton_->setIcon(makeIcon(IconName::Back));
    backButton_->setIconSize(QSize(22, 22));
    backButton_->setToolTip(QStringLiteral("Back"));
    backButton_->setVisible(false);
    connect(backButton_, &QToolButton::clicked, this, [this] {
        addPageShown_ = false;
        updateTitles();
    });
    layout->addWidget(backButton_);
    auto* logo = new QLabel(bar);
    logo->setObjectName(QStringLiteral("logoLabel"));
    logo->setPixmap(roundedLogo(devicePixelRatioF()));
    logo->setFixedSize(32, 32);
    logo->setAccessibleName(QStringLiteral("Sorrelane logo"));
    layout->addWidget(logo);
    auto* title = new ElidedLabel(QStringLiteral("Sorrelane — "), 1, QStringLiteral("title"), bar);
    title->setObjectName(QStringLiteral("appTitleLabel"));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title, 1);
    layout->addWidget(research_->indicators());
    busyIndicator_ = new BusyIndicator(bar, 20);
    busyIndicator_->setObjectName(QStringLiteral("homeBusyIndicator"));
    busyIndicator_->setVisible(false);
    layout->addWidget(busyIndicator_);
    return bar;
}

void Home::updateTitles()
{
    static const QString titles[] = {QStringLiteral("Plant Library"), QStringLiteral("Identify a Plant"),
                                     QStringLiteral("Quiz"), QStringLiteral("Settings")};
    const bool addShown = addPageShown_ && tab_ == LibraryTabIndex;
    pageTitle_->setText(addShown ? QStringLiteral("Add / Research") : titles[tab_]);
    backButton_->setVisible(addShown);
    libraryStack_->setCurrentIndex(addPageShown_ ? 1 : 0);
}

void Home::selectTab(int tab)
{
    if (tab < 0 || tab > SettingsTabIndex)
        return;
    tab_ = tab;
    addPageShown_ = false;
    nav_->setCurrentIndex(tab);
    tabs_->setCurrentIndex(tab);
    if (tab == QuizTabIndex)
        rebuildQuiz();
    else if (quiz_)
        quiz_->deleteLater(); // a running quiz is forgotten when another tab is chosen
    if (tab == IdentifyTabIndex)
        identify_->setSelection(selection_);
    if (tab == SettingsTabIndex)
        syncPhotoReduction(); // a loaded library brings its own choice
    updateTitles();
    updateReadErrorPanel();
}

void Home::rebuildQuiz()
{
    if (quiz_)
        delete quiz_.data();
    quiz_ = new QuizPage(plants_, storage_, quizHost_);
    quiz_->setObjectName(QStringLiteral("quizPage"));
    quizLayout_->addWidget(quiz_);
}

void Home::syncPhotoReduction()
{
    // An unreadable setting shows the default, which is also what adding a photograph would then use.
    bool reduce = true;
    try {
        if (storage_.databaseOpen())
            reduce = PhotoIntake::reduceSetting(storage_);
    } catch (const std::exception&) {
    }
    settings_->showPhotoReduction(reduce);
}

void Home::syncAppearance()
{
    if (appearance_.themeMode && appearance_.accent)
        settings_->showAppearance(appearance_.themeMode(), appearance_.accent());
}

bool Home::authorize(bool forcePassword) const
{
    Q_UNUSED(forcePassword);
    return unlocked_;
}

void Home::setBusy(bool busy)
{
    // Everything the busy home disables may hand on the focus its window remembers (also behind a file
    // dialog), and the scroll area around the next control would jump to it.
    const ScrollPositionsKept places(this, ScrollPositionsKept::Scope::AroundAndWithin);
    busy_ = busy;
    busyIndicator_->setVisible(busy);
    updateBusyMarks();
    Q_EMIT busyChanged(busy);
}

void Home::updateBusyMarks()
{
    const bool researching = research_->state().researching();
    const bool auditing = auditSession_->auditing() || research_->state().auditing();
    loadLibrary_->setTransferBusy(busy_ || researching || auditing);
    verification_->setStartBlocked(busy_ || researching);
    research_->setStartBlocked(busy_ || auditing);
}

QHash<QString, Photo> Home::loadThumbnails(PlantStorage* storage)
{
    try {
        QList<Photo> whole;
        for (const Photo& photo : storage->everyPhoto())
            if (photo.category == QLatin1String("whole"))
                whole.append(photo);
        const PhotoGalleryView gallery(whole, storage->readPhotoPresentation(whole));
        return gallery.wholePlantThumbnails();
    } catch (const std::exception&) {
        return {}; // placeholders instead of thumbnails
    }
}

void Home::refresh()
{
    if (storage_.isSuspended() || !storage_.databaseOpen())
        return;
    if (loading_) {
        reloadPending_ = true; // the running reload may predate the change; run once more after it
        return;
    }
    loading_ = true;
    ++fullReloads_;
    const int generation = ++loadGeneration_;
    if (!loaded_)
        library_->setLoading(true);
    // The worker hands each part over as soon as it is read: the entries first, so the list shows
    // while the photographs are still being read, then the thumbnails.
    PlantStorage* storage = &storage_;
    loadTask_ = QtConcurrent::run([this, storage, generation] {
        auto loaded = std::make_shared<Loaded>();
        try {
            loaded->mark = storage->changeMark();
            loaded->plants = storage->allPlants();
            loaded->latinById.reserve(loaded->plants.size());
            for (const Plant& plant : std::as_const(loaded->plants))
                loaded->latinById.insert(plant.id, plant.latin);
            loaded->ok = true;
        } catch (const std::exception& error) {
            loaded->error = errorDisplayText(error);
        }
        const bool ok = loaded->ok;
        QMetaObject::invokeMethod(
            this, [this, generation, loaded] { applyLoaded(generation, std::move(*loaded)); }, Qt::QueuedConnection);
        if (ok) {
            auto thumbnails = std::make_shared<QHash<QString, Photo>>(loadThumbnails(storage));
            QMetaObject::invokeMethod(
                this, [this, generation, thumbnails] { applyThumbnails(generation, std::move(*thumbnails)); },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            this, [this, generation] { loadFinished(generation); }, Qt::QueuedConnection);
    });
}

void Home::loadFinished(int generation)
{
    if (generation != loadGeneration_)
        return;
    loading_ = false;
    // The list and the thumbnails are in place; what the reads left behind goes back to the system.
    QThreadPool::globalInstance()->start([] { releaseFreedMemory(); });
    if (reloadPending_) {
        // What was just read may predate the change that asked for the reload: the lists are only
        // announced as current once the read after it is in.
        reloadPending_ = false;
        refresh();
    } else if (stack_->top() == frame_ && readError_.isEmpty()) {
        catchUp(); // changes saved while the library was being read; announces the result once
    } else {
        Q_EMIT refreshed();
    }
}

void Home::applyLoaded(int generation, Loaded loaded)
{
    if (generation != loadGeneration_)
        return;
    readError_ = loaded.ok ? QString() : loaded.error;
    readErrorText_->setText(readError_);
    updateReadErrorPanel();
    library_->setLoading(false);
    loaded_ = true;
    if (!loaded.ok) {
        // Neither an empty list (as if the library were empty) nor the old one (as if nothing had
        // failed) stays behind the message.
        thumbnails_.clear();
        showPlants({});
        return;
    }
    mark_ = loaded.mark;
    showPlants(std::move(loaded.plants), std::move(loaded.latinById));
    if (!selectAfterRefresh_.isEmpty() && library_->selectPlant(selectAfterRefresh_))
        selectAfterRefresh_.clear();
}

void Home::applyThumbnails(int generation, QHash<QString, Photo> thumbnails)
{
    if (generation != loadGeneration_ || !readError_.isEmpty())
        return;
    BackgroundDisposal::disposeInBackground(std::exchange(thumbnails_, std::move(thumbnails)));
    PlantStorage* storage = &storage_;
    library_->setThumbnails(thumbnails_, [storage](const Photo& p) { return storage->photoFile(p); });
}

void Home::showPlants(QList<Plant> plants, QHash<QString, QString> latinById)
{
    QList<Plant> old = std::exchange(plants_, std::move(plants));
    BackgroundDisposal::disposeInBackground(std::exchange(listedLatin_, std::move(latinById)));
    PlantStorage* storage = &storage_;
    library_->setData(plants_, thumbnails_, [storage](const Photo& p) { return storage->photoFile(p); });
    identify_->setPlants(plants_);
    research_->setEntryCount(int(plants_.size()));
    // The screens hold the new list now; the old one is freed on a worker, not here.
    BackgroundDisposal::disposeInBackground(std::move(old));
}

void Home::noteEntriesChanged(const QStringList& ids)
{
    for (const QString& id : ids)
        if (!reportedChanges_.contains(id))
            reportedChanges_.append(id);
    if (stack_->top() == frame_)
        catchUp();
}

void Home::catchUp()
{
    if (storage_.isSuspended() || !storage_.databaseOpen())
        return;
    if (loading_ || !loaded_ || !readError_.isEmpty()) {
        // A read is running (it runs once more when it ends) or the last one failed: read everything.
        reportedChanges_.clear();
        refresh();
        return;
    }
    PlantStorage::Changes changes;
    PlantStorage::ChangeMark now;
    try {
        now = storage_.changeMark();
        changes = storage_.changesSince(mark_);
    } catch (const std::exception&) {
        changes.unknown = true;
    }
    if (changes.unknown) {
        reportedChanges_.clear();
        refresh();
        return;
    }
    QStringList ids = std::exchange(reportedChanges_, {});
    for (const QString& id : changes.entryIds)
        if (!ids.contains(id))
            ids.append(id);
    mark_ = now;
    if (ids.isEmpty())
        Q_EMIT refreshed(); // nothing changed: the lists are current as they stand
    else
        applyEntryChanges(ids);
}

std::optional<Photo> Home::entryThumbnail(const QString& id)
{
    QList<Photo> whole;
    for (const Photo& photo : storage_.photos(id))
        if (photo.category == QLatin1String("whole"))
            whole.append(photo);
    const PhotoGalleryView gallery(whole, storage_.readEntryPhotoPresentation(id, whole));
    const QHash<QString, Photo> thumbnails = gallery.wholePlantThumbnails();
    const auto it = thumbnails.constFind(id);
    if (it == thumbnails.constEnd())
        return std::nullopt;
    return it.value();
}

namespace {
// The list order of allPlants (latin COLLATE NOCASE): UTF-8 bytes with ASCII letters folded.
bool latinBefore(const QByteArray& a, const QByteArray& b)
{
    auto fold = [](char c) { return uchar((c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c); };
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const uchar x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Where the entry `id` stands in `plants` (in the order of latinBefore), found by the Latin name it is
// listed under when that is known; -1 when it is not listed.
qsizetype rowOfEntry(const QList<Plant>& plants, const QString& id, const QString* latin)
{
    if (latin) {
        const QByteArray key = latin->toUtf8();
        auto it = std::lower_bound(plants.cbegin(), plants.cend(), key, [](const Plant& p, const QByteArray& k) {
            return latinBefore(p.latin.toUtf8(), k);
        });
        for (; it != plants.cend() && !latinBefore(key, it->latin.toUtf8()); ++it)
            if (it->id == id)
                return it - plants.cbegin();
    }
    // Not where its name puts it (a list out of that order): looked for entry by entry.
    for (qsizetype i = 0; i < plants.size(); ++i)
        if (plants[i].id == id)
            return i;
    return -1;
}

// Whether an entry with the Latin name `key` goes exactly where the entry at `at` stands: the place
// the sorted insertion would pick once that entry is taken out.
bool keepsItsPlace(const QList<Plant>& plants, qsizetype at, const QByteArray& key)
{
    return (at == 0 || !latinBefore(key, plants[at - 1].latin.toUtf8())) &&
           (at + 1 == plants.size() || latinBefore(key, plants[at + 1].latin.toUtf8()));
}
} // namespace

void Home::applyEntryChanges(const QStringList& ids)
{
    // Each changed entry is read alone (one row and its photographs, through the indexes); the rest
    // of the list stays as it is.
    QHash<QString, std::optional<Plant>> entries;
    QHash<QString, std::optional<Photo>> thumbnails;
    try {
        for (const QString& id : ids) {
            std::optional<Plant> entry = storage_.byId(id);
            if (entry && entry->deleted)
                entry.reset();
            thumbnails.insert(id, entry ? entryThumbnail(id) : std::nullopt);
            entries.insert(id, std::move(entry));
        }
    } catch (const std::exception&) {
        refresh();
        return;
    }
    // The list is changed in place, entry by entry, once the screens holding it have let go of it
    // (a shared list would be copied whole), and each screen updates that one entry.
    QList<Plant> plants = std::exchange(plants_, {});
    const qsizetype countBefore = plants.size();
    identify_->releasePlants();
    PlantStorage* storage = &storage_;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString& id = it.key();
        const std::optional<Photo>& thumbnail = thumbnails.value(id);
        if (thumbnail)
            thumbnails_.insert(id, *thumbnail);
        else
            thumbnails_.remove(id);
        library_->releasePlants();
        const QList<Plant>& view = plants;
        // Every listed entry is in listedLatin_, under the name its place in the list follows.
        const auto listed = listedLatin_.constFind(id);
        const int removedAt = listed == listedLatin_.constEnd() ? -1 : int(rowOfEntry(view, id, &listed.value()));
        int insertedAt = -1;
        if (removedAt >= 0 && it.value() && keepsItsPlace(view, removedAt, it.value()->latin.toUtf8())) {
            // The common case (the Latin name kept its place in the order): one entry replaced.
            plants[removedAt] = std::move(*it.value());
            insertedAt = removedAt;
        } else if (removedAt >= 0) {
            plants.removeAt(removedAt);
        }
        if (it.value() && insertedAt < 0) {
            const QByteArray key = it.value()->latin.toUtf8();
            const auto at = std::upper_bound(view.cbegin(), view.cend(), key, [](const QByteArray& k, const Plant& p) {
                return latinBefore(k, p.latin.toUtf8());
            });
            insertedAt = int(at - view.cbegin());
            plants.insert(insertedAt, std::move(*it.value()));
        }
        if (insertedAt >= 0)
            listedLatin_.insert(id, plants[insertedAt].latin);
        else
            listedLatin_.remove(id);
        if (removedAt >= 0 || insertedAt >= 0)
            library_->updateEntry(plants, removedAt, insertedAt,
                                  thumbnail ? storage->photoFile(*thumbnail) : QString());
    }
    const bool countChanged = plants.size() != countBefore;
    plants_ = std::move(plants);
    identify_->setPlants(plants_);
    if (countChanged)
        research_->setEntryCount(int(plants_.size()));
    if (!selectAfterRefresh_.isEmpty() && library_->selectPlant(selectAfterRefresh_))
        selectAfterRefresh_.clear();
    Q_EMIT refreshed();
}

QWidget* Home::buildReadErrorPanel()
{
    readErrorPanel_ = new Card(frame_, QStringLiteral("error"));
    readErrorPanel_->setObjectName(QStringLiteral("libraryReadErrorPanel"));
    auto* body = readErrorPanel_->body();
    auto* headline =
        makeLabel(QStringLiteral("The library could not be read."), QStringLiteral("title"), readErrorPanel_);
    headline->setObjectName(QStringLiteral("libraryReadErrorTitleLabel"));
    body->addWidget(headline);
    readErrorText_ = makeLabel(QString(), QString(), readErrorPanel_);
    readErrorText_->setObjectName(QStringLiteral("libraryReadErrorLabel"));
    readErrorText_->setWordWrap(true);
    readErrorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(readErrorText_);
    auto* advice = makeLabel(QStringLiteral("Nothing has been changed. Close any other program that is using the "
                                            "library and try again. If the library stays unreadable, keep the "
                                            "Library folder as it is and ask your instructor or administrator to "
                                            "restore it from a backup."),
                             QString(), readErrorPanel_);
    advice->setObjectName(QStringLiteral("libraryReadErrorAdviceLabel"));
    advice->setWordWrap(true);
    body->addWidget(advice);
    auto* retry = makeButton(QStringLiteral("Try again"), QStringLiteral("outlined"), readErrorPanel_);
    retry->setObjectName(QStringLiteral("retryLibraryReadButton"));
    connect(retry, &QPushButton::clicked, this, &Home::refresh);
    body->addWidget(retry, 0, Qt::AlignLeft);
    readErrorPanel_->setVisible(false);
    return readErrorPanel_;
}

// The message stands in for the lists; the settings tab stays usable beside it.
void Home::updateReadErrorPanel()
{
    const bool failed = !readError_.isEmpty();
    readErrorPanel_->setVisible(failed);
    tabs_->setVisible(!failed || tab_ == SettingsTabIndex);
    readErrorFiller_->setVisible(!tabs_->isVisibleTo(frame_));
}

void Home::openRecentlyDeleted()
{
    if (busy_)
        return;
    stack_->push(new RecentlyDeletedPage(storage_, stack_, AuditReportCardWidget::forDetailPage(storage_)));
}

void Home::openPlant(const QString& plantId)
{
    stack_->push(new PlantDetailPage(storage_, plantId, stack_, AuditReportCardWidget::forDetailPage(storage_)));
}

// The frame sits on the page stack, so the editor is pushed over it; closing it returns to the frame,
// and that reloads the home screen once.
void Home::startNewEntry()
{
    ::startNewEntry(frame_, storage_, {}, [this](const QString& id) { selectAfterRefresh_ = id; });
}

void Home::showAddPage()
{
    addPageShown_ = true;
    updateTitles();
}

void Home::setResearchRunner(ResearchBackground* runner)
{
    research_->setRunner(runner);
    auditSession_->setRunner(runner);
}

void Home::_openStandaloneReview(bool instructor)
{
    if (busy_)
        return;
    // Correct on the instructor's audit page: the editor on the stored entry, over the audit page.
    CorrectAction onCorrect = [this, instructor](const Plant& entry, std::function<void()> finished) {
        auto usable = [this] { return isVisible() && !storage_.isSuspended() && storage_.databaseOpen(); };
        if (!instructor || !usable()) {
            finished();
            return;
        }
        const std::optional<Plant> stored = storage_.byId(entry.id);
        if (!stored || stored->deleted || !usable()) {
            finished();
            return;
        }
        auto* editor =
            new PlantEditorPage(storage_, *stored, EditorOptions{true, {}, homeEditorActions(storage_, this)});
        openPlantEditor(frame_, editor, [this, finished](bool) {
            catchUp();
            finished();
        });
    };
    stack_->push(new StandaloneReviewPage(storage_, instructor, std::move(onCorrect), stack_));
}
