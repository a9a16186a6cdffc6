/*
 * Drives the application's screens as a user would, with clicks and keys, and reads the results
 * from child widgets found by object name. The tests cover the blocked start screen, stored theme
 * and accent, the shared dialogs, the drop-down style and the notice after a crash. Dialogs answer
 * through callbacks, so tests wait on the event loop until an optional is filled. Theme, URL
 * handlers, executable folder and log are shared by the whole process, so tests that change them
 * put them back or close them before the next one runs.
 */
#include "core/diagnostics_log.h"
#include "core/platform_files.h"
#include "file_url_recorder.h"
#include "shell/home.h"
#include "shell/module_main.h"
#include "shell/startup_recovery_blocked_app.h"
#include "shell/tarnwick_app.h"
#include "storage/storage.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Gives a visible marker instead of a null string, so a failed comparison tells a missing label
// from an empty one.
QString labelText(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Opens a storage of its own on the library's folder. Ownership passes to the TarnwickApp that
// receives it, so the tests close it through app.storage().
std::unique_ptr<PlantStorage> openStorage(const TempLibrary& lib)
{
    auto storage = std::make_unique<PlantStorage>(lib.root());
    storage->open();
    return storage;
}
} // namespace

TEST(BlockedScreen, ShowsTheDecisionAndASelectableFolderOnlyWhenThereIsOne)
{
    StartupRecoveryBlockedApp withFolder(StartupRecoveryDecision::blocked("/srv/Library/NAS", "Evidence found."));
    withFolder.show();
    EXPECT_EQ(labelText(&withFolder, "blockedTitleLabel"), "Recovery required");
    EXPECT_EQ(labelText(&withFolder, "blockedHeadlineLabel"), "The plant library has not been opened.");
    EXPECT_EQ(labelText(&withFolder, "blockedMessageLabel"), "Evidence found.");
    EXPECT_EQ(labelText(&withFolder, "blockedRecoveryFolderLabel"), "Recovery folder: /srv/Library/NAS");
    EXPECT_TRUE(withFolder.findChild<QLabel*>("blockedRecoveryFolderLabel")->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    EXPECT_EQ(labelText(&withFolder, "blockedDisabledLabel"), "Apply and Publish remain disabled.");
    // The screen offers no push button at all, so nothing on it can be pressed to carry on past
    // the block.
    EXPECT_TRUE(withFolder.findChildren<QPushButton*>().isEmpty());

    // With an empty folder the label must not be created at all; an empty "Recovery folder:" line
    // would fail here.
    StartupRecoveryBlockedApp noFolder(StartupRecoveryDecision::blocked("", "Could not open."));
    EXPECT_EQ(noFolder.findChild<QLabel*>("blockedRecoveryFolderLabel"), nullptr);
}

TEST(RootApplication, ThemeAndAccentApplyAtOnceAndPersist)
{
    TempLibrary lib;
    {
        // The inner scope destroys the first application before the second one opens the same
        // folder, so the values checked later can come only from what was stored.
        TarnwickApp app(openStorage(lib));
        app.show();
        EXPECT_EQ(app.themeMode(), ThemeMode::System);
        EXPECT_EQ(app.accent(), "Green");
        app.setTheme(ThemeMode::Dark);
        EXPECT_TRUE(currentScheme().dark);
        app.setAccent("Teal");
        EXPECT_EQ(currentAccentName(), "Teal");
        app.setAccent("Mauve"); // not in the table: nothing changes, nothing stored
        EXPECT_EQ(app.accent(), "Teal");
        EXPECT_EQ(app.storage().setting("accent"), "Teal");
        // The stored form is lower case. The next test relies on this, since "Dark" with a capital
        // must not be recognised.
        EXPECT_EQ(app.storage().setting("theme"), "dark");
        app.storage().close();
    }
    TarnwickApp again(openStorage(lib));
    again.show();
    EXPECT_EQ(again.themeMode(), ThemeMode::Dark);
    EXPECT_EQ(again.accent(), "Teal");
    again.storage().close();
    // The theme belongs to the process and not to a window, so a dark scheme left here would carry
    // over into later tests.
    applyTheme(ThemeMode::Light, "Green");
}

TEST(RootApplication, UnknownStoredValuesFallBack)
{
    TempLibrary lib;
    // Differs from the valid stored value "dark" only in its capital, which shows that the match
    // is exact. The result is System, not Dark.
    lib.storage().putSetting("theme", "Dark");
    lib.storage().putSetting("accent", "Chartreuse");
    lib.reopen();
    TarnwickApp app(openStorage(lib));
    app.show();
    EXPECT_EQ(app.themeMode(), ThemeMode::System);
    EXPECT_EQ(app.accent(), "Green");
    app.storage().close();
    applyTheme(ThemeMode::Light, "Green");
}

TEST(SharedDialogs, ConfirmAnswersOnlyForTheConfirmButton)
{
    QWidget page;
    page.resize(600, 400);
    page.show();
    for (const char* action : {"accept", "cancel", "escape", "outside"}) {
        // Empty means that the callback has not run yet, which a plain bool could not tell from an
        // answer of false. Cancel, Escape and a click outside must each call back with false, not
        // stay silent.
        std::optional<bool> answer;
        confirm(&page, "Delete entry", "Delete this entry?", "Delete", [&](bool yes) { answer = yes; });
        QDialog* dialog = nullptr;
        // The dialog is looked up afresh on each poll, since it may not exist or be visible when
        // confirm() returns. The wait at the end of the loop body lets it go, so that the next
        // round cannot find the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = page.findChild<QDialog*>("confirmDialog");
            return dialog && dialog->isVisible();
        }));
        const QString a = QString::fromLatin1(action);
        if (a == "accept")
            QTest::mouseClick(dialog->findChild<QPushButton*>("confirmAcceptButton"), Qt::LeftButton);
        else if (a == "cancel")
            QTest::mouseClick(dialog->findChild<QPushButton*>("confirmCancelButton"), Qt::LeftButton);
        else if (a == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else // through the window system, which drops clicks on a window that a modal dialog blocks
            QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); })) << action;
        EXPECT_EQ(*answer, a == "accept") << action;
        (void)QTest::qWaitFor([&] { return !page.findChild<QDialog*>("confirmDialog"); });
    }
}

TEST(SharedDialogs, NoticeForAHiddenScreenShowsNothing)
{
    // Compared as a difference, because the count runs on across all tests in the process.
    const int before = DialogHooks::noticeCount();
    {
        // Never shown, so the notice has no visible screen to appear on. The null window below
        // must be ignored in the same way.
        QWidget closed;
        notice(&closed, "Saved.");
    }
    notice(nullptr, "Saved.");
    EXPECT_EQ(DialogHooks::noticeCount(), before);
    QWidget shown;
    shown.resize(500, 300);
    shown.show();
    // The counter-check: the same text on a visible window does appear, so the unchanged count
    // above is not due to a notice() that does nothing.
    notice(&shown, "Saved.");
    auto* label = shown.findChild<QLabel*>("noticeLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Saved.");
}

TEST(SharedDialogs, AClickOutsideDismissesWithoutReachingTheWindowBehind)
{
    QWidget page;
    page.resize(600, 400);
    auto* behind = new QPushButton("Behind", &page);
    // The button covers (0,0) to (119,39), so the clicks at (20,20) below land on it unless the
    // prompt blocks them.
    behind->setGeometry(0, 0, 120, 40);
    int behindClicks = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++behindClicks; });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The outer optional says whether the callback ran, the inner one whether a text was given.
    // Assigning an empty t still fills the outer one, so a dismissed prompt ends as a present
    // value that holds nullopt.
    std::optional<std::optional<QString>> typed;
    askText(&page, TextPrompt{"Photo citation / source", "Photographer"}, [&](std::optional<QString> t) { typed = t; });
    // The prompt must already be a child of the page when askText() returns; only its becoming
    // visible is waited for.
    auto* prompt = page.findChild<QDialog*>("textPromptDialog");
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }));
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.has_value(); }));
    EXPECT_EQ(*typed, std::nullopt);
    EXPECT_EQ(behindClicks, 0);
    // Once the prompt is gone the window takes clicks again.
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    // The same click now counts once, which proves that the point does hit the button and that the
    // zero above came from the prompt.
    EXPECT_EQ(behindClicks, 1);
}

TEST(SharedDialogs, EnterConfirmsOnlyWhatCannotDestroyAnything)
{
    QWidget page;
    page.resize(600, 400);
    page.show();
    // Title and message are the same in each case, so the confirm label alone decides whether the
    // question counts as destructive.
    const struct {
        const char* label;
        bool destructive;
    } cases[] = {{"Delete entry", true}, {"Discard changes", true}, {"Start quiz", false}};
    for (const auto& c : cases) {
        std::optional<bool> answer;
        confirm(&page, "Question", "Message.", c.label, [&](bool yes) { answer = yes; });
        QDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = page.findChild<QDialog*>("confirmDialog");
            return dialog && dialog->isVisible();
        }));
        auto* accept = dialog->findChild<QPushButton*>("confirmAcceptButton");
        auto* cancel = dialog->findChild<QPushButton*>("confirmCancelButton");
        EXPECT_EQ(accept->property("variant").toString(), c.destructive ? "danger" : "filled") << c.label;
        EXPECT_EQ(accept->accessibleName(), c.label);
        // Focus decides what Enter does: on a destructive question it rests on Cancel, otherwise
        // on the confirm button.
        EXPECT_EQ(dialog->focusWidget(), c.destructive ? cancel : accept) << c.label;
        // Sent to the focused button, as a real key press would be. "Delete entry" therefore
        // answers false and "Start quiz" answers true.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); })) << c.label;
        EXPECT_EQ(*answer, !c.destructive) << c.label;
        (void)QTest::qWaitFor([&] { return !page.findChild<QDialog*>("confirmDialog"); });
    }
}

TEST(SharedDialogs, TextPromptShowsItsWholeHintAndALongAnswer)
{
    QWidget page;
    page.resize(1000, 700);
    page.show();
    const QString hint = "Photographer, website URL, or personal photograph";
    std::optional<std::optional<QString>> typed;
    askText(&page, TextPrompt{"Photo citation / source", hint}, [&](std::optional<QString> t) { typed = t; });
    auto* prompt = page.findChild<QDialog*>("textPromptDialog");
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }));
    // QApplication::focusWidget() is set only while one of the application's windows is active, so
    // the focus check below would fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt));
    auto* input = prompt->findChild<QPlainTextEdit*>("textPromptEdit");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), input);
    EXPECT_EQ(input->placeholderText(), hint);
    // The width left for text: the viewport less the document's margin on both sides. The hint
    // must fit into it on one line.
    const int room = input->viewport()->width() - 2 * int(input->document()->documentMargin());
    EXPECT_GE(room, input->fontMetrics().horizontalAdvance(hint));

    // 177 characters with an unbroken run of 120 letters and no space, so the box can show it
    // whole only by wrapping and growing.
    const QString address = "https://plants.example.org/collections/" + QString(120, 'a') + "/photographs?id=42";
    QTest::keyClicks(input, address);
    // Nothing hidden above or below once the prompt has laid itself out again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return input->verticalScrollBar()->maximum() == 0; }))
        << input->verticalScrollBar()->maximum() << " " << input->viewport()->height();
    // Taller than two lines, so the text fits because the box grew and not because it was short.
    EXPECT_GT(input->height(), 2 * input->fontMetrics().lineSpacing());
    // Return submits the prompt and adds no line break; the answer must equal the typed text
    // exactly.
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.has_value(); }));
    EXPECT_EQ(*typed, std::optional<QString>(address));
}

// Under the application's style a short drop-down list opens whole, with every choice visible and no
// scrolling.
TEST(AppStyle, ShortDropDownListsOpenWhole)
{
    // Applied before the combo box is built, so the list opens under the application's style and
    // not under whatever an earlier test left.
    applyTheme(ThemeMode::Light, QStringLiteral("Green"));
    QWidget host;
    auto* combo = new QComboBox(&host);
    combo->addItems(
        {QStringLiteral("Auto"), QStringLiteral("Present"), QStringLiteral("Missing"), QStringLiteral("N/A")});
    combo->move(20, 20);
    host.resize(300, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(combo, Qt::LeftButton);
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    // Visible does not yet mean laid out; this gives the event loop time to settle before the list
    // is measured.
    QTest::qWait(50);
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
    for (int row = 0; row < combo->count(); ++row) {
        // visualRect() is in viewport coordinates, so it can be compared with the viewport's own
        // rectangle directly. A row cut off at either edge fails.
        const QRect shown = list->visualRect(combo->model()->index(row, 0));
        EXPECT_TRUE(list->viewport()->rect().contains(shown)) << row;
    }
    // An open popup grabs the mouse and would take the clicks of later tests.
    combo->hidePopup();
}

namespace {
// The module's start over a library in a temporary folder standing for the executable's folder.
struct ModuleStart {
    // Members are destroyed after the destructor's body has run, so the log is closed and the
    // folder setting reset before the temporary folder is deleted.
    QTemporaryDir dir;
    ModuleStart() { setExecutableDirectoryForTesting(dir.path()); }
    ~ModuleStart()
    {
        DiagnosticsLog::closeLog();
        setExecutableDirectoryForTesting(QString());
    }
    QString logs() const { return dir.path() + "/logs"; }
};

// Returns null on a timeout instead of failing, so it can also prove that a dialog does not
// appear. Visibility is tested again at the end, because a dialog that was found but stayed hidden
// leaves the pointer set.
QDialog* shownDialog(QWidget* window, const char* name, int timeoutMs = 5000)
{
    QDialog* dialog = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            dialog = window->findChild<QDialog*>(QString::fromLatin1(name));
            return dialog && dialog->isVisible();
        },
        timeoutMs);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}
} // namespace

TEST(CrashNotice, TheStartAfterACrashSaysSoOnceAndOpensTheLogFolder)
{
    ModuleStart start;
    QProcess helper;
    // The crash has to happen in another process, or it would end the test run. The helper gets
    // the same log folder that the module uses below, so the next start finds what it left there.
    helper.start(QStringLiteral(SORRELANE_CRASH_HELPER), {start.logs(), QStringLiteral("throw")});
    ASSERT_TRUE(helper.waitForFinished(60000));
    // A helper that ended normally would leave no crash to report, and the rest of the test would
    // prove nothing.
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit);
    // Must exist before the click, since it takes the file URLs that would otherwise open a real
    // file manager.
    FileUrlRecorder fileManager;
    {
        QWidget window;
        window.resize(1000, 700);
        moduleMain(&window);
        window.show();
        QDialog* dialog = shownDialog(&window, "confirmDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, "confirmTitleLabel"), CrashNoticeText);
        auto* open = dialog->findChild<QPushButton*>("confirmAcceptButton");
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->text(), "Open log folder");
        QTest::mouseClick(open, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileManager.opened.size() == 1; }));
        // Canonical paths resolve symbolic links, so a temporary folder reached through a link
        // still compares equal.
        EXPECT_EQ(QDir(fileManager.opened[0].toLocalFile()).canonicalPath(), QDir(start.logs()).canonicalPath());
    }
    DiagnosticsLog::closeLog();
    QFile log(start.logs() + "/" + DiagnosticsLog::LogFileName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(" start: Sorrelane 0.4.8\n"));

    // Told once: the next start shows the library without the question.
    QWidget again;
    again.resize(1000, 700);
    moduleMain(&again);
    again.show();
    // Wait for the library first, so that the missing question is checked on a start that really
    // got through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.findChild<TarnwickApp*>() && again.isVisible(); }));
    // When the test passes, the whole wait is used up, hence 1500 ms instead of the default 5000.
    EXPECT_EQ(shownDialog(&again, "confirmDialog", 1500), nullptr);
}

TEST(CrashNotice, OpenLogFolderInAboutSaysWhereTheFolderIsWhenNoFileManagerStarts)
{
    ModuleStart start;
    QWidget window;
    window.resize(1000, 900);
    moduleMain(&window);
    window.show();
    auto* home = window.findChild<Home*>();
    ASSERT_NE(home, nullptr);
    // The tab is selected only after loading has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->hasLoaded(); }));
    home->selectTab(Home::SettingsTabIndex);
    auto* button = window.findChild<QPushButton*>("openLogFolderButton");
    ASSERT_NE(button, nullptr);
    {
        // The scope ends the recorder before the failing handler is set for the same "file"
        // scheme.
        FileUrlRecorder fileManager;
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked without a wait: the folder is opened during the click itself. That is also why
        // the handler below can be removed right after its click.
        ASSERT_EQ(fileManager.opened.size(), 1);
        EXPECT_EQ(QDir(fileManager.opened[0].toLocalFile()).canonicalPath(), QDir(start.logs()).canonicalPath());
    }
    // A handler whose method does not exist makes every open fail, as when no file manager can be started.
    QObject noFileManager;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &noFileManager, "missingFileManager");
    const int before = DialogHooks::noticeCount();
    QTest::mouseClick(button, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return DialogHooks::noticeCount() > before; }));
    // The notice must carry the path in the platform's own separators, with backslashes on
    // Windows, so that the user can paste it.
    EXPECT_EQ(DialogHooks::lastNotice(),
              "No file manager could be started. Open this folder yourself: " + QDir::toNativeSeparators(start.logs()));
}
