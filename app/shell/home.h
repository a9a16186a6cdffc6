#pragma once
#include "storage/photo.h"
#include "storage/plant.h"
#include "storage/storage.h"
#include "ui/theme.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class PageStack;
class NavigationBar;
class QLabel;
class QStackedWidget;
class QToolButton;
class BusyIndicator;
class Card;
class LibraryTab;
class LibraryVerificationWidget;
class LoadLibraryEntryWidget;
class IdentifyTab;
class SettingsTab;
class QuizPage;
class QVBoxLayout;
class ApplicationUpdateSession;
class AuditSession;
class ResearchBackground;
class ResearchFlowView;

// Whether a user account is signed in; in this edition none ever is.
struct AccountService {
    bool signedIn() const { return false; }
    bool offline() const { return true; }
};

// The application's main screen: four tabs under a title bar with a bottom navigation bar. It owns the
// data the tabs share (live entries, whole-plant thumbnails, identification selection, search text).
// The first frame shows before the library is read; the list fills in when the entries are read and
// the thumbnails after them. Detail and editor pages are pushed over it; when they close, only the
// entries they changed are read again (the storage's change journal says which, and pages may report
// more). A flow that changes many entries reads the whole library again in the background while the
// old list stays on screen.
class Home : public QWidget {
    Q_OBJECT
public:
    struct Appearance {
        std::function<ThemeMode()> themeMode;
        std::function<void(ThemeMode)> setTheme;
        std::function<QString()> accent;
        std::function<void(const QString&)> setAccent;
    };

    Home(PlantStorage& storage, Appearance appearance, QWidget* parent = nullptr);
    ~Home() override;

    enum Tab { LibraryTabIndex = 0, IdentifyTabIndex = 1, QuizTabIndex = 2, SettingsTabIndex = 3 };

    // Reloads plants and thumbnails on a worker; only the newest reload is applied.
    void refresh();
    // Entries a page changed (saved, deleted, restored, photographs changed): read again and updated
    // in the lists, index and thumbnails when the home frame is shown next (at once while it is shown).
    void noteEntriesChanged(const QStringList& ids);
    // Brings the lists up to date with what changed since they were read: the changed entries alone
    // when the storage knows them, otherwise a background reload.
    void catchUp();
    // Whole-library reads started so far (tests, benchmarks).
    int fullReloadCount() const { return fullReloads_; }
    // True while a whole-library read runs.
    bool isLoading() const { return loading_; }
    // The authorisation step that guarded flows ask for; yes for the whole life of the screen.
    bool authorize(bool forcePassword = false) const;

    void selectTab(int tab);
    int currentTab() const { return tab_; }
    const QList<Plant>& plants() const { return plants_; }
    const QHash<QString, Photo>& thumbnails() const { return thumbnails_; }
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    // The last reload's failure as shown on screen; empty when the library read.
    const QString& readError() const { return readError_; }
    // True once the first reload has been applied (tests, tools).
    bool hasLoaded() const { return loaded_; }
    PageStack* pageStack() const { return stack_; }
    AuditSession& auditSession() const { return *auditSession_; }

    // Shows the current theme mode and accent on the settings tab.
    void syncAppearance();
    void syncPhotoReduction();
    void openPlant(const QString& plantId);
    // Pushes "Recently deleted"; nothing while a library flow is busy.
    void openRecentlyDeleted();
    // The manual new-entry flow: choose the entry type, then edit an empty entry.
    void startNewEntry();
    // Pushes the review page (student or instructor); nothing while a library flow is busy.
    void _openStandaloneReview(bool instructor);
    // Shows the "Add / Research" page in place of the library list.
    void showAddPage();
    bool isAddPageShown() const { return addPageShown_ && tab_ == LibraryTabIndex; }
    // The background runner of research jobs belongs to the root application.
    void setResearchRunner(ResearchBackground* runner);
    ResearchFlowView* research() const { return research_; }

Q_SIGNALS:
    // The lists show the library as it stood when the last asked-for read or catch-up began.
    void refreshed();
    void busyChanged(bool busy);

private:
    struct Loaded {
        bool ok = false;
        QString error; // the read failure shown instead of the lists
        QList<Plant> plants;
        QHash<QString, QString> latinById; // of `plants`
        PlantStorage::ChangeMark mark;     // taken before the read
    };
    static QHash<QString, Photo> loadThumbnails(PlantStorage* storage);
    // The whole-plant thumbnail photo of one entry, if it has one.
    std::optional<Photo> entryThumbnail(const QString& id);

    QWidget* buildTitleBar();
    QWidget* buildReadErrorPanel();
    void updateReadErrorPanel();
    void applyLoaded(int generation, Loaded loaded);
    void applyThumbnails(int generation, QHash<QString, Photo> thumbnails);
    void loadFinished(int generation);
    void applyEntryChanges(const QStringList& ids);
    void showPlants(QList<Plant> plants, QHash<QString, QString> latinById = {});
    void updateTitles();
    void rebuildQuiz();
    void startUpdateSession();
    void updateBusyMarks();

    PlantStorage& storage_;
    Appearance appearance_;
    AccountService accounts_;
    PageStack* stack_ = nullptr;
    QWidget* frame_ = nullptr;
    QLabel* pageTitle_ = nullptr;
    QToolButton* backButton_ = nullptr;
    BusyIndicator* busyIndicator_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    NavigationBar* nav_ = nullptr;
    LibraryTab* library_ = nullptr;
    IdentifyTab* identify_ = nullptr;
    QWidget* quizHost_ = nullptr;
    QVBoxLayout* quizLayout_ = nullptr;
    QPointer<QuizPage> quiz_;
    SettingsTab* settings_ = nullptr;
    AuditSession* auditSession_ = nullptr;
    ResearchFlowView* research_ = nullptr;
    LoadLibraryEntryWidget* loadLibrary_ = nullptr;
    LibraryVerificationWidget* verification_ = nullptr;
    QStackedWidget* libraryStack_ = nullptr;
    Card* readErrorPanel_ = nullptr;
    QLabel* readErrorText_ = nullptr;
    QWidget* readErrorFiller_ = nullptr;
    QString readError_;

    int tab_ = 0;
    bool addPageShown_ = false;
    bool busy_ = false;
    bool unlocked_ = true;
    bool loaded_ = false;
    QList<Plant> plants_;
    // The Latin name each listed entry is placed by in plants_, so a changed entry is found by it
    // without a look at every entry.
    QHash<QString, QString> listedLatin_;
    QHash<QString, Photo> thumbnails_;
    Traits selection_ = Traits::empty();
    QString searchText_;
    // A new entry to select in the list once the next refresh shows it.
    QString selectAfterRefresh_;
    std::unique_ptr<ApplicationUpdateSession> updateSession_;
    QFuture<void> loadTask_;
    bool loading_ = false;
    int loadGeneration_ = 0;
    int fullReloads_ = 0;
    bool reloadPending_ = false;
    PlantStorage::ChangeMark mark_;
    QStringList reportedChanges_;
};
