#pragma once
// Helpers for driving the detail page and the editor offscreen over a real temporary library.
#include "storage/storage.h"
#include "support/test_support.h"
#include "ui/page_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Records the addresses handed to the default browser instead of opening them.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// A window with a page stack whose bottom page stands for the home screen.
struct EditorHarness {
    TempLibrary lib;
    QWidget window;
    PageStack* stack;
    QWidget* home;

    EditorHarness();
    ~EditorHarness();
    PlantStorage& storage() { return lib.storage(); }
    // Saves a new entry and returns it as stored.
    Plant addEntry(const QString& latin, const QString& kind = QStringLiteral("Plant"),
                   const std::function<void(Plant&)>& fill = {});
    Photo addPhoto(const Plant& plant, const QString& category, const QString& credit = QString(),
                   const QString& source = QString());
    // Writes a file beside the library and returns its path.
    QString writeFile(const QString& name, const QByteArray& bytes);
    QWidget* top() const { return stack->top(); }
};

bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000);

template <typename T = QWidget> T* child(QObject* root, const QString& name)
{
    return root ? root->findChild<T*>(name) : nullptr;
}

template <typename T = QWidget> QList<T*> children(QObject* root, const QString& name)
{
    return root ? root->findChildren<T*>(name) : QList<T*>();
}

// Labels' texts of the children named `name`, in creation order.
QStringList texts(QObject* root, const QString& name);

// Clicks a button as a user would; fails the test when it is missing, hidden or disabled.
void click(QAbstractButton* button);
void click(QWidget* widget);

// The visible top-level dialog with this object name, waiting for it to appear.
QDialog* dialogNamed(const QString& name);

// Waits until the most recent notice reads `text` (a new notice since `before`).
::testing::AssertionResult noticeShown(const QString& text, int before);
