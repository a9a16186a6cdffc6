/*
 * Captures the quiz from setup to completion over a small library of six plants with painted
 * pictures. sceneLibrary stores the plants, a QuizPage is built on them, and startPictureQuiz
 * switches it to picture questions and waits for the first photo. The scenes then drive the page
 * by clicking its widgets, found by object name. A page is given a reference to the storage, so
 * each scene declares the storage first and it is destroyed last.
 */
#include "screenshot_registry.h"

#include "quiz/quiz_page.h"
#include "quiz/quiz_photo_widget.h"
#include "storage/storage.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <memory>

namespace {

// One row of the table below: the names, a single trait with its values, and the two colours that
// make its picture recognisable.
struct ScenePlant {
    const char* latin;
    const char* common;
    const char* trait;
    QStringList values;
    QRgb sky, leaf;
};

// The colours carry no alpha byte. That is fine because QColor built from a QRgb ignores alpha and
// is opaque.
const QList<ScenePlant> ScenePlants = {
    {"Acer rubrum", "Red maple", "Growth habit", {"Tree"}, 0x9CC6E8, 0xB8412F},
    {"Quercus alba", "White oak", "Foliage habit", {"Deciduous"}, 0xA8D0EE, 0x4F7F3A},
    {"Ilex opaca", "American holly", "Fruit color", {"Red"}, 0xC9DCEB, 0x2F5D34},
    {"Cornus florida", "Flowering dogwood", "Flower season", {"Spring"}, 0xB5D3F0, 0xE9E4D8},
    {"Pinus taeda", "Loblolly pine", "Leaf shape", {"Needle"}, 0x9FC0DE, 0x3C6B3F},
    {"Magnolia grandiflora", "Southern magnolia", "Leaf surface", {"Glossy", "Leathery"}, 0xB0CDE6, 0x355E2E},
};

// A landscape picture of a tree against the sky, so the scaled-to-fit box has something to show.
QByteArray sceneImage(const ScenePlant& plant)
{
    QImage image(960, 640, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 640);
    sky.setColorAt(0, QColor(plant.sky).lighter(115));
    sky.setColorAt(1, QColor(plant.sky).darker(105));
    p.fillRect(image.rect(), sky);
    // The ground fills the lowest 140 rows, from 500 to the bottom edge at 640.
    p.fillRect(QRect(0, 500, 960, 140), QColor(0x6E8B3D));
    p.setBrush(QColor(0x5A4030));
    p.setPen(Qt::NoPen);
    // The trunk spans y = 330 to 520, so it stands 20 pixels into the ground. It is drawn before
    // the crown, which covers its upper end down to y = 440.
    p.drawRect(460, 330, 40, 190);
    p.setBrush(QColor(plant.leaf));
    p.drawEllipse(QPoint(480, 270), 210, 170);
    // Two darker ellipses, off centre, break up the even shape of the crown.
    p.setBrush(QColor(plant.leaf).darker(120));
    p.drawEllipse(QPoint(400, 320), 110, 90);
    p.drawEllipse(QPoint(570, 300), 120, 100);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Creates the library in the scene's folder, with one entry and one PNG for each table row. The
// caller owns the result and must keep it alive as long as a page uses it.
std::unique_ptr<PlantStorage> sceneLibrary(const ScreenshotContext& ctx)
{
    auto storage = std::make_unique<PlantStorage>(ctx.appDir + QStringLiteral("/Library"));
    storage->open();
    for (const ScenePlant& s : ScenePlants) {
        Plant p = Plant::empty(PlantStorage::randomId(), storage->deviceId());
        p.setField(2, QString::fromUtf8(s.latin));
        p.setField(4, QString::fromUtf8(s.common));
        p.traits.set(QString::fromUtf8(s.trait), s.values);
        storage->save(p, QStringLiteral("create"));
        storage->addPhoto(p, QStringLiteral("whole"), sceneImage(s), QStringLiteral("png"), QStringLiteral("Scene"));
    }
    return storage;
}

// Finds a descendant by object name and type. The callers use the result at once, so both must
// match a widget on the page.
template <typename T> T* child(QWidget* page, const char* name)
{
    return page->findChild<T*>(QString::fromLatin1(name));
}

// Ticks exactly the picture mode and waits for the first question with its photograph.
void startPictureQuiz(QuizPage* page)
{
    // A click toggles a box, so this relies on the page starting with these two ticked and the
    // picture mode unticked. Calling it twice on one page would undo the choice.
    for (const char* name : {"latinModeCheckBox", "commonModeCheckBox"})
        child<QCheckBox>(page, name)->click();
    child<QCheckBox>(page, "picturesModeCheckBox")->click();
    child<QAbstractButton>(page, "startQuizButton")->click();
    // Waits for the photo widget to exist and to leave its loading state, whatever state follows,
    // for up to five seconds.
    ScreenshotContext::settle(5000, [&] {
        auto* photo = page->findChild<QuizPhotoWidget*>(QStringLiteral("quizPhotoWidget"));
        return photo && photo->state() != QuizPhotoWidget::State::Loading;
    });
}

} // namespace

SORRELANE_SCREENSHOT("quiz-setup")
{
    auto storage = sceneLibrary(ctx);
    auto page = std::make_unique<QuizPage>(storage->allPlants(), *storage);
    ctx.capture(page.get(), QSize(1000, 720));
    // These ticks remain set, so the narrow picture below shows them as well.
    child<QCheckBox>(page.get(), "picturesModeCheckBox")->click();
    child<QCheckBox>(page.get(), "flowerCategoryCheckBox")->click();
    ctx.capture(page.get(), QSize(1000, 720), QStringLiteral("pictures"));
    ctx.capture(page.get(), QSize(420, 720), QStringLiteral("narrow"));
    // An empty library: the message below the start button.
    auto empty = std::make_unique<QuizPage>(QList<Plant>(), *storage);
    // The page has no plants although the storage does, so pressing start leads to the message and
    // not to a question.
    child<QAbstractButton>(empty.get(), "startQuizButton")->click();
    ScreenshotContext::settle(3000, [&] { return child<QLabel>(empty.get(), "quizMessageLabel")->isVisible(); });
    ctx.capture(empty.get(), QSize(1000, 720), QStringLiteral("message"));
}

SORRELANE_SCREENSHOT("quiz-question")
{
    auto storage = sceneLibrary(ctx);
    auto page = std::make_unique<QuizPage>(storage->allPlants(), *storage);
    page->resize(1000, 760);
    page->show();
    startPictureQuiz(page.get());
    ctx.capture(page.get(), QSize(1000, 760));
    // A fixed choice, so whether the answer is right depends on the question drawn.
    child<QAbstractButton>(page.get(), "quizChoice2Button")->click();
    ctx.capture(page.get(), QSize(1000, 760), QStringLiteral("answered"));
    ctx.capture(page.get(), QSize(420, 760), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("quiz-complete")
{
    auto storage = sceneLibrary(ctx);
    auto page = std::make_unique<QuizPage>(storage->allPlants(), *storage);
    page->resize(1000, 720);
    page->show();
    startPictureQuiz(page.get());
    // Plays until the question view is hidden, with 25 rounds as the upper bound so that the loop
    // must end. isVisible is true only while the page itself is shown, hence the show() above. The
    // answers alternate between choice 2 and choice 1, starting with 2.
    for (int i = 0; i < 25 && child<QWidget>(page.get(), "quizQuestionView")->isVisible(); ++i) {
        child<QAbstractButton>(page.get(), i % 2 ? "quizChoice1Button" : "quizChoice2Button")->click();
        child<QAbstractButton>(page.get(), "nextQuestionButton")->click();
    }
    ctx.capture(page.get(), QSize(1000, 720));
}

// The quiz's share of a 1280 × 720 window (below the title, above the navigation), answered: the feedback and
// "Next question" are in view.
SORRELANE_SCREENSHOT("quiz-question-laptop")
{
    auto storage = sceneLibrary(ctx);
    auto page = std::make_unique<QuizPage>(storage->allPlants(), *storage);
    page->resize(1280, 470);
    page->show();
    startPictureQuiz(page.get());
    // Answered before the capture, since the feedback appears in response to a choice.
    child<QAbstractButton>(page.get(), "quizChoice2Button")->click();
    ScreenshotContext::settle(300);
    ctx.capture(page.get(), QSize(1280, 470));
}
