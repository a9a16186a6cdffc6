/*
 * Builds a window with a page stack over a temporary library, fills that library with entries and
 * photographs, and drives widgets by simulated clicks. The waits go through waitFor, which runs
 * the event loop until a condition holds or time runs out, so queued work and newly shown widgets
 * get their turn. The destructor closes dialogs and lets workers finish before the library goes
 * away.
 */
#include "editor_ui_support.h"

#include "entry/image_picker_dialog.h"
#include "ui/dialogs.h"

#include <QFile>
#include <QVBoxLayout>

EditorHarness::EditorHarness()
{
    loadReferenceAssets();
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new PageStack(&window);
    layout->addWidget(stack);
    home = new QWidget(stack);
    home->setObjectName(QStringLiteral("homeScreen"));
    stack->push(home);
    window.resize(1000, 800);
    window.show();
    storage();
}

// Members are destroyed after this body in reverse order, so the window and the pages it owns go
// before the library they work on.
EditorHarness::~EditorHarness()
{
    DialogHooks::clear();
    ImagePicker::clearQueue();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible())
            w->close();
    // Lets workers hand back their results before the library closes.
    waitFor([this] { return lib.storage().activeOperations() == 0; });
    // Widgets waiting in deleteLater are destroyed here, while the window and the library still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Plant EditorHarness::addEntry(const QString& latin, const QString& kind, const std::function<void(Plant&)>& fill)
{
    Plant plant = makePlant(storage(), latin, kind);
    // The callback runs before the save, so its changes belong to the single "create" save.
    if (fill)
        fill(plant);
    storage().save(plant, QStringLiteral("create"));
    return plant;
}

Photo EditorHarness::addPhoto(const Plant& plant, const QString& category, const QString& credit, const QString& source)
{
    return storage().addPhoto(plant, category, pngBytes(40, 30), QStringLiteral("png"), credit, source);
}

QString EditorHarness::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(lib.appDir() + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

QStringList texts(QObject* root, const QString& name)
{
    QStringList out;
    for (QLabel* label : children<QLabel>(root, name))
        out.append(label->text());
    return out;
}

void click(QAbstractButton* button)
{
    // A failed ASSERT leaves only this function; the calling test records the failure and carries
    // on.
    ASSERT_NE(button, nullptr);
    // Widgets added to a shown layout appear once the event loop has run.
    waitFor([button] { return button->isVisible(); }, 1000);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Unlike the button overload, this one does not ask whether the widget is enabled.
void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    waitFor([widget] { return widget->isVisible(); }, 1000);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QDialog* dialogNamed(const QString& name)
{
    // Stays null when nothing matches in time; if several dialogs match, the last one listed wins.
    QDialog* found = nullptr;
    waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->objectName() == name)
                found = dialog;
        return found != nullptr;
    });
    return found;
}

::testing::AssertionResult noticeShown(const QString& text, int before)
{
    // Read `before` ahead of the action under test, or its notice is already counted and this wait
    // times out.
    if (!waitFor([&] { return DialogHooks::noticeCount() > before; }))
        return ::testing::AssertionFailure() << "no notice; expected \"" << text.toStdString() << '"';
    if (DialogHooks::lastNotice() != text)
        return ::testing::AssertionFailure() << "notice \"" << DialogHooks::lastNotice().toStdString()
                                             << "\"; expected \"" << text.toStdString() << '"';
    return ::testing::AssertionSuccess();
}
