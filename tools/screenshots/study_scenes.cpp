/*
 * Pictures the flashcard study page from its start screen through a card, a typed answer and the
 * summary. A small library is built with drawn photographs and a back-dated grading history, and a
 * pinned clock makes what is due the same on every run. The scenes then drive the page as a user
 * would, with clicks and key events, and capture it between steps. The clock is pinned before the
 * library and the page are made and released after both are gone.
 */
#include "screenshot_registry.h"

#include "core/clock.h"
#include "quiz/quiz_photo_widget.h"
#include "quiz/study_deck.h"
#include "quiz/study_page.h"
#include "quiz/study_store.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimeZone>
#include <memory>

namespace {

// The names are UTF-8 literals and must be decoded as such, or the multiplication sign in the
// Abelia entry would break. The colour is plain RGB; QColor ignores the missing alpha and makes it
// opaque.
struct SceneEntry {
    const char* latin;
    const char* common;
    const char* family;
    QRgb leaf;
};

// Course-list plants, so the batches and the learned shares have something to show.
const QList<SceneEntry> SceneEntries = {
    {"Acer buergerianum", "Trident Maple", "Sapindaceae", 0xB8412F},
    {"Acer griseum", "Paperbark Maple", "Sapindaceae", 0xA0522D},
    {"Acer palmatum", "Japanese Maple", "Sapindaceae", 0x8B1E2B},
    {"Acer rubrum", "Red Maple", "Sapindaceae", 0xC0392B},
    {"Betula nigra", "River Birch", "Betulaceae", 0x6B8E23},
    {"Carpinus betulus", "European Hornbeam", "Betulaceae", 0x4F7F3A},
    {"Aesculus parviflora", "Bottlebrush Buckeye", "Sapindaceae", 0x5C8A3A},
    {"Abelia × grandiflora", "Glossy Abelia", "Caprifoliaceae", 0x7BA05B},
    {"Campsis radicans", "Trumpet Creeper", "Bignoniaceae", 0xD35400},
    {"Bignonia capreolata", "Crossvine", "Bignoniaceae", 0xE67E22},
};

QByteArray sceneImage(QRgb leaf)
{
    QImage image(960, 640, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(0xA8D0EE));
    p.fillRect(QRect(0, 500, 960, 140), QColor(0x6E8B3D));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5A4030));
    p.drawRect(460, 330, 40, 190);
    p.setBrush(QColor(leaf));
    p.drawEllipse(QPoint(480, 270), 210, 170);
    // Painting must end before the image is saved, as the painter still holds the image until
    // then.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

qint64 sceneNow()
{
    // Milliseconds times 1000 gives microseconds, the unit of the study times below. The date is
    // read in the system's time zone, so the local time is 9:30 on any machine.
    return QDateTime(QDate(2027, 3, 10), QTime(9, 30), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
}

// A library of course plants with a photograph each and a week of study behind it.
std::unique_ptr<PlantStorage> sceneLibrary(const ScreenshotContext& ctx)
{
    // The catalogues are loaded before plants are made, so that the course batches are there to
    // match the names against.
    Catalog::load();
    NcCppBatches::load();
    auto storage = std::make_unique<PlantStorage>(ctx.appDir + QStringLiteral("/Library"));
    storage->open();
    QList<Plant> saved;
    for (const SceneEntry& s : SceneEntries) {
        Plant p = Plant::empty(PlantStorage::randomId(), storage->deviceId());
        p.setField(2, QString::fromUtf8(s.latin));
        p.setField(3, QString::fromUtf8(s.family));
        p.setField(4, QString::fromUtf8(s.common));
        // The entry is saved before its photograph is added to it.
        storage->save(p, QStringLiteral("create"));
        storage->addPhoto(p, QStringLiteral("whole"), sceneImage(s.leaf), QStringLiteral("png"),
                          QStringLiteral("Scene"));
        saved.append(p);
    }
    StudyStore store(storage->root());
    const qint64 day = qint64(86400) * 1000000;
    for (int i = 0; i < saved.size(); ++i) {
        // Spreads the first gradings over four days: i = 0 to 3 gives 8, 7, 6 and 5 days before
        // the pinned time, 2 to 5 March, and i = 4 starts again at 8.
        const qint64 first = sceneNow() - (8 - i % 4) * day;
        // All ten plants get a Latin grade, hard for i = 0, 3, 6 and 9. The first six also get a
        // common-name grade and the first four a photograph grade a day later, so the cards stand
        // at different stages.
        store.grade({saved[i].id, StudyCardKinds::Latin}, i % 3 ? StudyGrade::good : StudyGrade::hard, first);
        if (i < 6)
            store.grade({saved[i].id, StudyCardKinds::Common}, StudyGrade::easy, first);
        if (i < 4)
            store.grade({saved[i].id, StudyCardKinds::PhotoPrefix + QStringLiteral("whole")}, StudyGrade::good,
                        first + day);
    }
    return storage;
}

// Delivers press and release straight to the widget, so it does not depend on keyboard focus.
// sendEvent handles the event before returning and does not take ownership, which is why both can
// live on the stack.
void press(QWidget* target, int key, const QString& text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &up);
}

// Gives null when no child has that name and type. The callers use the result at once, so a
// renamed widget must be renamed here too.
template <typename T> T* child(QWidget* page, const char* name)
{
    return page->findChild<T*>(QString::fromLatin1(name));
}

// The page works on the given storage, which must outlive it; the scenes declare the storage
// first, so it is destroyed after the page. If the page is not ready within five seconds it is
// returned as it is.
std::unique_ptr<StudyPage> readyPage(PlantStorage& storage, QSize size)
{
    auto page = std::make_unique<StudyPage>(storage.allPlants(), storage);
    page->resize(size);
    page->show();
    ScreenshotContext::settle(5000, [&] { return page->isReady(); });
    return page;
}

// Holds the clock at the scene time for as long as it lives. Scenes declare it first, so it is
// released last, also on an early return.
struct PinnedClock {
    PinnedClock() { setClockForTesting(sceneNow); }
    ~PinnedClock() { resetClockForTesting(); }
};

} // namespace

SORRELANE_SCREENSHOT("study-start")
{
    PinnedClock clock;
    auto storage = sceneLibrary(ctx);
    auto page = readyPage(*storage, QSize(1000, 900));
    ctx.capture(page.get(), QSize(1000, 900));
    ctx.capture(page.get(), QSize(420, 900), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("study-card")
{
    PinnedClock clock;
    auto storage = sceneLibrary(ctx);
    auto page = readyPage(*storage, QSize(1000, 820));
    child<QAbstractButton>(page.get(), "studyStartButton")->click();
    ScreenshotContext::settle(3000, [&] {
        auto* photo = page->findChild<QuizPhotoWidget*>(QStringLiteral("studyPhotoWidget"));
        // A card without a photograph has no such widget, which counts as ready; otherwise the
        // wait would run its full three seconds.
        return !photo || photo->state() != QuizPhotoWidget::State::Loading;
    });
    ctx.capture(page.get(), QSize(1000, 820));
    press(page.get(), Qt::Key_Space, QStringLiteral(" "));
    ctx.capture(page.get(), QSize(1000, 820), QStringLiteral("answered"));
    ctx.capture(page.get(), QSize(420, 820), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("study-typed")
{
    PinnedClock clock;
    auto storage = sceneLibrary(ctx);
    auto page = readyPage(*storage, QSize(1000, 820));
    // The box is set before the session starts. A click toggles it, so this relies on the box
    // starting unchecked.
    child<QCheckBox>(page.get(), "studyTypeLatinCheckBox")->click();
    child<QAbstractButton>(page.get(), "studyStartButton")->click();
    ScreenshotContext::settle(3000, [&] {
        auto* photo = page->findChild<QuizPhotoWidget*>(QStringLiteral("studyPhotoWidget"));
        return !photo || photo->state() != QuizPhotoWidget::State::Loading;
    });
    ctx.capture(page.get(), QSize(1000, 820));
    // A near miss: the answer with one letter dropped.
    auto* prompt = child<QLabel>(page.get(), "studyPromptLabel");
    QString answer;
    // Finds the plant asked for by its common name in the prompt. A prompt that names none of them
    // leaves the answer empty, and the first entry is used instead.
    for (const SceneEntry& s : SceneEntries)
        if (prompt->text().contains(QString::fromUtf8(s.common)))
            answer = QString::fromUtf8(s.latin);
    if (answer.isEmpty())
        answer = QString::fromUtf8(SceneEntries[0].latin);
    // Drops the last letter but one: "Acer rubrum" has 11 characters, so index 9 goes and "Acer
    // rubrm" is left.
    answer.remove(answer.size() - 2, 1);
    auto* edit = child<QLineEdit>(page.get(), "studyAnswerEdit");
    edit->setText(answer);
    // Return goes to the answer field and not to the page, as it would when typing.
    press(edit, Qt::Key_Return);
    ctx.capture(page.get(), QSize(1000, 820), QStringLiteral("near-miss"));
    ctx.capture(page.get(), QSize(420, 820), QStringLiteral("near-miss-narrow"));
}

SORRELANE_SCREENSHOT("study-summary")
{
    PinnedClock clock;
    auto storage = sceneLibrary(ctx);
    auto page = readyPage(*storage, QSize(1000, 700));
    child<QAbstractButton>(page.get(), "studyStartButton")->click();
    // Each round turns a card with Space and then grades it with a number key: 2, 3 and 4 in turn,
    // so the summary has three different grades to show.
    for (int i = 0; i < 3; ++i) {
        press(page.get(), Qt::Key_Space, QStringLiteral(" "));
        press(page.get(), Qt::Key_1 + 1 + i % 3, QString::number(2 + i % 3));
    }
    // Escape ends the session after three cards, without going through the rest.
    press(page.get(), Qt::Key_Escape);
    ctx.capture(page.get(), QSize(1000, 700));
    ctx.capture(page.get(), QSize(420, 700), QStringLiteral("narrow"));
}
