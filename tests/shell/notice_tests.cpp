/*
 * Checks the bar that notice() puts on a window: which kind a text gets, what comes with that
 * kind, and how long the bar stays. The table test shows each text in a fresh window and compares
 * the bar's property, button, announcement and accessible role with the row's error flag. The
 * second test takes one error through growth, dismissal and replacement. Both reach the bar by its
 * object name among the window's children.
 */
#include "ui/dialogs.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// Searches direct children only, so a bar nested deeper counts as absent. Null means no bar, which
// the waits below use to see that one has left.
QWidget* noticeBar(QWidget* window)
{
    return window->findChild<QWidget*>(QStringLiteral("noticeBar"), Qt::FindDirectChildrenOnly);
}

struct KindCase {
    const char* name;
    const char* text;
    bool error;
};
class NoticeKinds : public ::testing::TestWithParam<KindCase> {};

// A notice is an error when it carries an error's display text or a flow's failure prefix.
TEST_P(NoticeKinds, AreToldApartByTheirText)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    // No kind is passed, so the text alone has to decide it.
    notice(&window, QString::fromUtf8(GetParam().text));
    QWidget* bar = noticeBar(&window);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->property("kind").toString(), GetParam().error ? "error" : "status");
    EXPECT_EQ(bar->findChild<QPushButton*>("noticeDismissButton") != nullptr, GetParam().error);
    // Assistive technology hears the text as an alert or as the notification's new name.
    EXPECT_EQ(DialogHooks::lastAnnouncement().event, GetParam().error ? QAccessible::Alert : QAccessible::NameChanged);
    EXPECT_EQ(DialogHooks::lastAnnouncement().text, QString::fromUtf8(GetParam().text));
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), GetParam().error ? QAccessible::AlertMessage : QAccessible::Notification);
    EXPECT_EQ(reader->text(QAccessible::Name), QString::fromUtf8(GetParam().text));
}

// The near misses matter most. "Error reporting is off." starts with the word but has no colon
// after it, so it is a status; "Instructor remains locked. Bad state: ..." is an error although
// the error text starts only after a full sentence.
const KindCase Kinds[] = {
    {"Saved", "Entry saved. Photographs can now be attached.", false},
    {"Restored", "Acer rubrum was restored.", false},
    {"ErrorKindInName", "Error reporting is off.", false},
    {"FlowPrefixAndStateError", "Unable to save: Bad state: A name is required.", true},
    {"BareDisplayText", "Format error: The photograph is damaged.", true},
    {"AfterASentence", "Instructor remains locked. Bad state: The password is wrong.", true},
    {"FailedPrefix", "Export failed: Error: Disk full.", true},
    {"InvalidArgument", "Import error: Invalid argument: Unknown kind (kind: \"Tree\").", true},
};
INSTANTIATE_TEST_SUITE_P(Texts, NoticeKinds, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<KindCase>& row) { return row.param.name; });
} // namespace

// An error stays while a status notice shown at the same time has long gone; it leaves when dismissed,
// or when the next notice replaces it.
TEST(SharedNotices, AnErrorStaysUntilDismissedOrReplaced)
{
    QWidget errorWindow, statusWindow;
    for (QWidget* w : {&errorWindow, &statusWindow}) {
        w->resize(600, 400);
        w->show();
    }
    // The text alone would make this a status, as the next call shows, so the explicit kind must
    // win over the text.
    notice(&errorWindow, "Saved.", NoticeKind::Error);
    notice(&statusWindow, "Saved.");
    // The error was shown first, so once the status bar has gone the error has outlasted it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeBar(&statusWindow) == nullptr; }, 8000));
    QWidget* bar = noticeBar(&errorWindow);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());

    // The error follows the window as it grows.
    errorWindow.resize(900, 700);
    // The window was 400 high, so a bottom edge below 500 is possible only if the bar moved after
    // the resize.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->geometry().bottom() > 500; }));
    // Half of 900 is 450. QRect::center() rounds, so a bar at x 300 and 300 wide reports 449,
    // hence the tolerance of 1.
    EXPECT_LE(std::abs(bar->geometry().center().x() - 450), 1);

    QTest::mouseClick(bar->findChild<QPushButton*>("noticeDismissButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeBar(&errorWindow) == nullptr; }));

    notice(&errorWindow, "Unable to save: Bad state: A name is required.");
    ASSERT_NE(noticeBar(&errorWindow), nullptr);
    notice(&errorWindow, "Entry saved.");
    QWidget* replacement = noticeBar(&errorWindow);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->findChild<QLabel*>("noticeLabel")->text(), "Entry saved.");
    // Counts hidden bars too, so the old one must really be gone and not just out of sight.
    EXPECT_EQ(errorWindow.findChildren<QWidget*>(QStringLiteral("noticeBar")).size(), 1);
}
