/*
 * Exercises the shell's real widgets and checks what a user would see on the blocked-startup
 * screen, in the main app's theme settings, in the shared dialogs and in drop-down lists. Widgets
 * are reached by object name through findChild, so renaming one in the UI breaks the lookup here.
 * Dialogs answer through callbacks, so the tests keep the answer in an optional and run the event
 * loop with qWaitFor until it is filled. Theme and accent are shared by the whole process, which
 * is why the tests that change them put Light and Green back.
 */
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
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Gives back a marker text when no such label exists, so a comparison fails with a readable
// message instead of dereferencing null.
QString labelText(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// The caller owns the result. The tests hand it to TarnwickApp and later close it through
// app.storage().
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
    // The flags are a bit set, so the mask picks out the one bit that lets the user select the
    // path with the mouse.
    EXPECT_TRUE(withFolder.findChild<QLabel*>("blockedRecoveryFolderLabel")->textInteractionFlags() &
                Qt::TextSelectableByMouse);
    EXPECT_EQ(labelText(&withFolder, "blockedDisabledLabel"), "Apply and Publish remain disabled.");
    EXPECT_TRUE(withFolder.findChildren<QPushButton*>().isEmpty());

    // An empty folder means the label is not created at all. A label that was merely hidden or
    // blank would still be found by findChild.
    StartupRecoveryBlockedApp noFolder(StartupRecoveryDecision::blocked("", "Could not open."));
    EXPECT_EQ(noFolder.findChild<QLabel*>("blockedRecoveryFolderLabel"), nullptr);
}

TEST(RootApplication, ThemeAndAccentApplyAtOnceAndPersist)
{
    TempLibrary lib;
    {
        // The inner scope destroys the first app, with its storage closed, before a second one
        // opens the same folder. What the second app reports must therefore come from stored
        // settings.
        TarnwickApp app(openStorage(lib));
        app.show();
        // A library with no stored settings starts with System and Green.
        EXPECT_EQ(app.themeMode(), ThemeMode::System);
        EXPECT_EQ(app.accent(), "Green");
        app.setTheme(ThemeMode::Dark);
        // Reads the shared theme state rather than the app's own copy, which shows that the setter
        // took effect without a restart.
        EXPECT_TRUE(currentScheme().dark);
        app.setAccent("Teal");
        EXPECT_EQ(currentAccentName(), "Teal");
        app.setAccent("Mauve"); // not in the table: nothing changes, nothing stored
        EXPECT_EQ(app.accent(), "Teal");
        EXPECT_EQ(app.storage().setting("accent"), "Teal");
        // The mode is stored in lower case. The next test relies on this, since it stores the same
        // word with a capital.
        EXPECT_EQ(app.storage().setting("theme"), "dark");
        app.storage().close();
    }
    TarnwickApp again(openStorage(lib));
    again.show();
    EXPECT_EQ(again.themeMode(), ThemeMode::Dark);
    EXPECT_EQ(again.accent(), "Teal");
    again.storage().close();
    // Later tests in the same process would otherwise inherit Dark and Teal.
    applyTheme(ThemeMode::Light, "Green");
}

TEST(RootApplication, UnknownStoredValuesFallBack)
{
    TempLibrary lib;
    // Matching is exact: "Dark" differs from the stored form "dark" only by its capital and is
    // still treated as unknown, so the mode falls back to System.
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
    // Only the confirm button may answer true. The other three ways out must still answer, with
    // false, so the caller is not left waiting. Each round ends by waiting for the old dialog to
    // go, because the next one has the same object name and findChild could return the wrong one.
    for (const char* action : {"accept", "cancel", "escape", "outside"}) {
        // Empty means not answered yet, which a plain bool could not tell apart from a refusal.
        std::optional<bool> answer;
        confirm(&page, "Delete entry", "Delete this entry?", "Delete", [&](bool yes) { answer = yes; });
        QDialog* dialog = nullptr;
        // The lookup is repeated inside the wait, so the test does not depend on the dialog
        // existing as soon as confirm returns.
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
    // Comparing with the starting value keeps the check independent of notices raised by earlier
    // tests.
    const int before = DialogHooks::noticeCount();
    {
        // Never shown, so it stands for a screen that is no longer visible when the message
        // arrives.
        QWidget closed;
        notice(&closed, "Saved.");
    }
    notice(nullptr, "Saved.");
    EXPECT_EQ(DialogHooks::noticeCount(), before);
    QWidget shown;
    shown.resize(500, 300);
    shown.show();
    notice(&shown, "Saved.");
    // Looked up without waiting, so the label has to exist by the time notice returns.
    auto* label = shown.findChild<QLabel*>("noticeLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Saved.");
}

TEST(SharedDialogs, AClickOutsideDismissesWithoutReachingTheWindowBehind)
{
    QWidget page;
    page.resize(600, 400);
    auto* behind = new QPushButton("Behind", &page);
    // Covers x 0 to 119 and y 0 to 39, so the clicks at (20, 20) below land on this button unless
    // something stops them.
    behind->setGeometry(0, 0, 120, 40);
    int behindClicks = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++behindClicks; });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The outer optional tells whether the callback ran, the inner one whether text was given.
    // Assigning an empty t still fills the outer one, so a dismissed prompt reads as answered with
    // no text.
    std::optional<std::optional<QString>> typed;
    askText(&page, TextPrompt{"Photo citation / source", "Photographer"}, [&](std::optional<QString> t) { typed = t; });
    auto* prompt = page.findChild<QDialog*>("textPromptDialog");
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }));
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.has_value(); }));
    EXPECT_EQ(*typed, std::nullopt);
    EXPECT_EQ(behindClicks, 0);
    // Once the prompt is gone the window takes clicks again.
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    // The same point now counts one click, which proves that the earlier zero came from the prompt
    // and not from a click that missed the button.
    EXPECT_EQ(behindClicks, 1);
}

TEST(SharedDialogs, EnterConfirmsOnlyWhatCannotDestroyAnything)
{
    QWidget page;
    page.resize(600, 400);
    page.show();
    // The destructive flag is only the expected result and is not passed to confirm. The label is
    // the one argument that differs between the rows, so the dialog has to tell the two kinds
    // apart by it.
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
        // Asks the dialog for its own focus child, which Qt reports even if the dialog is not the
        // active window.
        EXPECT_EQ(dialog->focusWidget(), c.destructive ? cancel : accept) << c.label;
        // Return goes to whichever button has the focus. For "Delete entry" that is cancel, giving
        // false; for "Start quiz" it is accept, giving true.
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
    // QApplication::focusWidget() returns null while no window of the application is active, so
    // the focus check below has to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt));
    auto* input = prompt->findChild<QPlainTextEdit*>("textPromptEdit");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), input);
    EXPECT_EQ(input->placeholderText(), hint);
    // Width left for text once the document margin is taken off both sides: a 400 pixel viewport
    // with a margin of 4 leaves 392. The hint must fit into that on one line.
    const int room = input->viewport()->width() - 2 * int(input->document()->documentMargin());
    EXPECT_GE(room, input->fontMetrics().horizontalAdvance(hint));

    // The run of 120 letters has no space to wrap at, so the input has to break inside a word and
    // grow taller to show all 177 characters.
    const QString address = "https://plants.example.org/collections/" + QString(120, 'a') + "/photographs?id=42";
    QTest::keyClicks(input, address);
    // Nothing hidden above or below once the prompt has laid itself out again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return input->verticalScrollBar()->maximum() == 0; }))
        << input->verticalScrollBar()->maximum() << " " << input->viewport()->height();
    // A scroll range of zero alone could also mean that the text never wrapped. A height above two
    // lines shows that the box really grew.
    EXPECT_GT(input->height(), 2 * input->fontMetrics().lineSpacing());
    // A plain text edit would normally insert a line break here. In the prompt Return submits, and
    // the comparison below shows that no break ends up in the answer.
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.has_value(); }));
    EXPECT_EQ(*typed, std::optional<QString>(address));
}

// Under the application's style a short drop-down list opens whole, with every choice visible and no
// scrolling.
TEST(AppStyle, ShortDropDownListsOpenWhole)
{
    // Set here so that the result does not depend on which theme an earlier test left behind.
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
    // Gives pending layout work time to run after the list turns visible, so the sizes below are
    // read from a settled list.
    QTest::qWait(50);
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
    for (int row = 0; row < combo->count(); ++row) {
        // visualRect is in viewport coordinates, so a row cut off at an edge fails here even if
        // the scroll range is zero.
        const QRect shown = list->visualRect(combo->model()->index(row, 0));
        EXPECT_TRUE(list->viewport()->rect().contains(shown)) << row;
    }
    combo->hidePopup();
}
