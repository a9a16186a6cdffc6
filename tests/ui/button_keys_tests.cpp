// The keyboard habits every page shares (installed by the test main as the module installs them).
#include "ui/focus_order.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A page of a tall column of buttons in a scroll area; "Run" disables itself (and its neighbour) while it works.
struct Page {
    QWidget window;
    QScrollArea* scroll;
    QWidget* row;
    QPushButton* run;
    QPushButton* other;
    QCheckBox* option;
    int runs = 0, others = 0, toggles = 0;

    Page()
    {
        auto* outer = new QVBoxLayout(&window);
        scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* top = new QPushButton(QStringLiteral("Top"));
        top->setObjectName(QStringLiteral("topButton"));
        column->addWidget(top);
        column->addSpacing(900);
        row = new QWidget;
        auto* line = new QHBoxLayout(row);
        run = new QPushButton(QStringLiteral("Run"), row);
        other = new QPushButton(QStringLiteral("Other"), row);
        option = new QCheckBox(QStringLiteral("Option"), row);
        line->addWidget(run);
        line->addWidget(other);
        line->addWidget(option);
        column->addWidget(row);
        column->addSpacing(900);
        scroll->setWidget(content);
        QObject::connect(run, &QPushButton::clicked, [this] {
            ++runs;
            run->setEnabled(false);
            other->setEnabled(false);
        });
        QObject::connect(other, &QPushButton::clicked, [this] { ++others; });
        QObject::connect(option, &QCheckBox::toggled, [this] { ++toggles; });
        window.resize(400, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        scroll->ensureWidgetVisible(row);
        QApplication::processEvents();
    }
};

} // namespace

TEST(ButtonKeys, EnterPressesTheFocusedButtonButNotACheckBox)
{
    Page page;
    page.other->setFocus();
    QTest::keyClick(page.other, Qt::Key_Return);
    QTest::keyClick(page.other, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(page.others, 2);
    // With a modifier, Enter is someone else's shortcut.
    QTest::keyClick(page.other, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(page.others, 2);
    page.option->setFocus();
    QTest::keyClick(page.option, Qt::Key_Return);
    EXPECT_EQ(page.toggles, 0);

    // A dialog presses its own default button once, not twice.
    QDialog dialog(&page.window);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    int oks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++oks; });
    dialog.show();
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_EQ(oks, 1);
}

// A button that disables itself leaves the keyboard with its row, not on a neighbour that the next Enter would
// press, and the page does not scroll away; enabled again, it takes the keyboard back.
TEST(ButtonKeys, AButtonThatDisablesItselfKeepsTheKeyboardNearby)
{
    Page page;
    const int scrolled = page.scroll->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    QTest::mouseClick(page.run, Qt::LeftButton);
    ASSERT_EQ(page.runs, 1);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), page.row);
    EXPECT_EQ(page.scroll->verticalScrollBar()->value(), scrolled);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(page.others, 0);
    EXPECT_EQ(page.toggles, 0);

    page.run->setEnabled(true);
    page.other->setEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), page.run);

    // A page that moves the keyboard on purpose right after keeps its choice.
    auto* top = page.window.findChild<QPushButton*>(QStringLiteral("topButton"));
    QObject::connect(page.run, &QPushButton::clicked, [&] { top->setFocus(); });
    QTest::mouseClick(page.run, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), top);
}

// A file dialog is in front when the flow's callback disables the button its window remembers as focused:
// Qt passes that focus on while the window is inactive and the scroll area jumps to the next control. The
// page keeps its place around such a change.
TEST(ButtonKeys, APageKeepsItsPlaceWhenTheRememberedButtonIsDisabledBehindAnotherWindow)
{
    Page page;
    // As on the app's pages, the scroll area itself is no tab stop.
    page.scroll->setFocusPolicy(Qt::NoFocus);
    const int scrolled = page.scroll->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    page.run->setFocus();
    QWidget front;
    front.resize(200, 100);
    front.show();
    QApplication::setActiveWindow(&front);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    ASSERT_EQ(page.window.focusWidget(), page.run);

    // The last control of the row passes the focus on to the first of the page.
    page.option->setFocus();
    page.option->setEnabled(false); // without the guard the page scrolls to show the next control
    page.option->setEnabled(true);
    ASSERT_NE(page.scroll->verticalScrollBar()->value(), scrolled) << "the jump this guards against";

    page.scroll->verticalScrollBar()->setValue(scrolled);
    page.option->setFocus();
    {
        const ScrollPositionsKept kept(page.option);
        page.option->setEnabled(false);
    }
    EXPECT_EQ(page.scroll->verticalScrollBar()->value(), scrolled);
}
