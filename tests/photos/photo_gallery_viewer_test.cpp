/*
 * Opens the photograph viewer over a real window, drives it with clicks, keys and wheel events,
 * and reads the result from child widgets found by object name. The fixture fills a temporary
 * library, and open() keeps the viewer in a QPointer that turns null once the viewer is destroyed,
 * which is how the tests see it close. Labels are read straight after a click, but the picture may
 * arrive later, so checks on it first wait for imageShown. closedCount records how often the
 * closing callback ran.
 */
#include "core/errors.h"
#include "photos/photo_gallery_viewer.h"
#include "photos/photo_zoom_widget.h"
#include "support/accessible_names.h"
#include "support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// One flat colour is enough, because the tests look at the size and proportions of the picture,
// not at its pixels.
QByteArray jpegBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0x5a, 0x8f, 0x3c));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A library entry with three leaf photographs: one credited, one with only a source, and one whose file
// has gone from disk; shown over a plain window.
class PhotoViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlantStorage& s = lib.storage();
        Plant plant = makePlant(s, "Magnolia grandiflora");
        s.save(plant, "create");
        photos.append(s.addPhoto(plant, "leaf", jpegBytes(1600, 1000), "jpg", "Photo: A. Student", "Campus garden"));
        // The credit is only blanks, so it has to be treated as no credit at all while the source
        // is still shown.
        photos.append(s.addPhoto(plant, "leaf", pngBytes(300, 500), "png", "  ", "https://example.org/leaf"));
        photos.append(s.addPhoto(plant, "leaf", pngBytes(), "png", "Gone"));
        // The file goes after the record was made, so the list still holds a photograph that
        // cannot be loaded.
        QFile::remove(s.photoFile(photos[2]));
        // The viewer's expected height is worked out from this height of 900, so changing it
        // changes the numbers in the tests.
        window.resize(1280, 900);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // Deleting it here, before the members are destroyed, keeps the library, the list and the
        // counter alive for as long as the viewer's callbacks could use them.
        if (viewer)
            delete viewer.data();
    }

    PhotoGalleryViewer* open(const QString& firstId, const QSet<QString>& primary = {})
    {
        PlantStorage& s = lib.storage();
        viewer = showPhotoGallery(
            &window, "Leaf", [&s](const Photo& p) { return s.photoFile(p); }, photos, primary, firstId,
            [this] { ++closedCount; });
        return viewer;
    }
    template <typename T> T* find(const char* name)
    {
        T* widget = viewer->findChild<T*>(QString::fromLatin1(name));
        // A fatal assertion cannot be used in a function that returns a value, so this one only
        // records the name that was not found.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    PhotoZoomWidget* surface() { return viewer->findChild<PhotoZoomWidget*>(); }
    // False while the picture is still loading and also when the surface is hidden, so it can be
    // polled.
    bool imageShown()
    {
        PhotoZoomWidget* s = surface();
        return s && s->isVisible() && !s->image().isNull();
    }

    // Members are destroyed in reverse order, so the window goes before the library behind it.
    TempLibrary lib;
    QList<Photo> photos;
    QWidget window;
    QPointer<PhotoGalleryViewer> viewer;
    int closedCount = 0;
};

} // namespace

TEST_F(PhotoViewerTest, ShowsThePhotographWithItsMarksAndSteppedZoom)
{
    open(photos[0].id, {photos[0].id});
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->width(), 900);
    EXPECT_EQ(viewer->height(), 750); // 0.88 x 900 = 792, limited to 750
    EXPECT_EQ(text("photoViewerTitleLabel"), "Leaf");
    EXPECT_EQ(text("photoViewerCountLabel"), "Photograph 1 of 3");
    EXPECT_EQ(text("photoPositionLabel"), "1 / 3");
    EXPECT_TRUE(find<QWidget>("photoViewerPrimaryRow")->isVisible());
    EXPECT_EQ(text("photoViewerPrimaryLabel"), "Primary photograph");
    EXPECT_EQ(find<QToolButton>("closePhotoViewerButton")->toolTip(), "Close photograph");
    EXPECT_TRUE(unnamedButtons(viewer).isEmpty()) << unnamedButtons(viewer).join(", ").toStdString();
    EXPECT_EQ(text("photoCreditLabel"), "Photo: A. Student");
    EXPECT_EQ(text("photoSourceLabel"), "Campus garden");
    EXPECT_FALSE(find<QLabel>("photoAttributionMissingLabel")->isVisible());
    EXPECT_FALSE(find<QToolButton>("previousPhotoButton")->isEnabled());
    EXPECT_TRUE(find<QToolButton>("nextPhotoButton")->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return imageShown(); }, 5000));
    EXPECT_EQ(surface()->property("surfaceKey").toString(), "viewer-image-" + photos[0].id);
    // Decoded for the space it is shown in, not at its full 1600 x 1000, and fitted without cropping.
    const QRectF fitted = surface()->fittedRect();
    // The surface width is in logical pixels; multiplied by the device pixel ratio it gives the
    // pixels really shown, and the extra 1 allows for rounding.
    EXPECT_LE(surface()->image().width(), qRound(surface()->width() * surface()->devicePixelRatioF()) + 1);
    EXPECT_TRUE(QRectF(surface()->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(fitted));
    // 1600 / 1000 is 1.6, so the fitted picture keeps its proportions.
    EXPECT_NEAR(fitted.width() / fitted.height(), 1.6, 0.01);

    EXPECT_EQ(text("zoomPercentLabel"), "100%");
    EXPECT_FALSE(find<QToolButton>("zoomOutButton")->isEnabled());
    // Each step multiplies the scale by 1.25: 1.25, 1.5625 and 1.953125, shown as rounded
    // percentages.
    for (const char* expected : {"125%", "156%", "195%"}) {
        click("zoomInButton");
        EXPECT_EQ(text("zoomPercentLabel"), expected);
    }
    EXPECT_TRUE(find<QToolButton>("zoomOutButton")->isEnabled());
    // Centred on the middle of the image area.
    const QTransform t = viewer->zoomTransform();
    // Scaling by s about the centre shifts the origin by width * (1 - s) / 2. For a width of 800
    // and s = 1.953125 that is -381.25.
    EXPECT_NEAR(t.dx(), surface()->width() * (1 - t.m11()) / 2, 0.5);
    EXPECT_NEAR(t.dy(), surface()->height() * (1 - t.m22()) / 2, 0.5);
    click("zoomOutButton");
    // One step down divides by 1.25, which leads back to 1.5625.
    EXPECT_EQ(text("zoomPercentLabel"), "156%");
    click("resetZoomButton");
    EXPECT_EQ(text("zoomPercentLabel"), "100%");

    // From 4.0 a single step reaches exactly 5.0, the upper limit, where the button to zoom in is
    // disabled.
    viewer->changeZoom(4.0);
    EXPECT_EQ(text("zoomPercentLabel"), "400%");
    click("zoomInButton");
    EXPECT_EQ(text("zoomPercentLabel"), "500%");
    EXPECT_FALSE(find<QToolButton>("zoomInButton")->isEnabled());
}

TEST_F(PhotoViewerTest, NextPhotographStartsAtFullViewAndShowsUnavailableFiles)
{
    open(photos[0].id, {photos[0].id});
    click("zoomInButton");
    click("zoomInButton");
    EXPECT_EQ(text("zoomPercentLabel"), "156%");

    click("nextPhotoButton");
    // The two zoom steps made on the first photograph must not carry over to the next.
    EXPECT_EQ(text("zoomPercentLabel"), "100%");
    EXPECT_EQ(text("photoViewerCountLabel"), "Photograph 2 of 3");
    EXPECT_FALSE(find<QWidget>("photoViewerPrimaryRow")->isVisible());
    // The key is made from the photograph's id, so it shows that the surface has moved on and is
    // not still set to the first picture.
    EXPECT_EQ(surface()->property("surfaceKey").toString(), "viewer-image-" + photos[1].id);
    EXPECT_FALSE(find<QLabel>("photoCreditLabel")->isVisible()); // blank after trimming
    EXPECT_EQ(text("photoSourceLabel"), "https://example.org/leaf");
    // A source alone does not count as attribution: with the credit blank, the notice carries its
    // sentence beside the source.
    EXPECT_EQ(text("photoAttributionMissingLabel"), "Photograph attribution not recorded");
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageShown(); }, 5000));

    click("nextPhotoButton");
    EXPECT_EQ(text("photoViewerCountLabel"), "Photograph 3 of 3");
    EXPECT_FALSE(find<QToolButton>("nextPhotoButton")->isEnabled());
    // That the file is gone may only come out when loading is tried, so the pane can appear after
    // the label has changed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find<QWidget>("photoUnavailablePane")->isVisible(); }, 5000));
    EXPECT_EQ(text("photoUnavailableLabel"), "Photograph unavailable");
    EXPECT_FALSE(surface()->isVisible());
    click("zoomInButton"); // zoom and navigation still work
    EXPECT_EQ(text("zoomPercentLabel"), "125%");
    // The button is disabled on the last photograph, so the click does nothing. The index counts
    // from 0, hence 2 beside "Photograph 3 of 3".
    click("nextPhotoButton");
    EXPECT_EQ(viewer->index(), 2);

    click("previousPhotoButton");
    EXPECT_EQ(viewer->photo().id, photos[1].id);
    EXPECT_EQ(text("zoomPercentLabel"), "100%");
    // Coming back from the unavailable photograph must bring the surface into view again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageShown(); }, 5000));
}

TEST_F(PhotoViewerTest, WheelZoomStaysWithinItsLimits)
{
    open(photos[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageShown(); }, 5000));
    const QPointF centre = QRectF(surface()->rect()).center();
    const auto wheel = [&](int delta) {
        // The pixel delta is left empty, so only the angle delta can drive the zoom; 120 is one
        // notch of an ordinary mouse wheel.
        QWheelEvent event(centre, surface()->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers before it returns, so the label can be read on the next line.
        QApplication::sendEvent(surface(), &event);
    };
    wheel(120);
    EXPECT_EQ(text("zoomPercentLabel"), "125%");
    // Twenty notches in one event would go far beyond 5 at 1.25 a notch, so the result has to be
    // cut off at the limit.
    wheel(120 * 20);
    EXPECT_EQ(text("zoomPercentLabel"), "500%");
    EXPECT_NEAR(viewer->currentScale(), 5.0, 1e-9);
    wheel(-120 * 40);
    EXPECT_EQ(text("zoomPercentLabel"), "100%");
    // Back at the lower limit no shift may be left over either, or the picture would sit off
    // centre at 100%.
    EXPECT_TRUE(viewer->zoomTransform().isIdentity());
}

TEST_F(PhotoViewerTest, EscapeCloseButtonAndAClickOutsideCloseIt)
{
    open(photos[1].id);
    QTest::keyClick(viewer, Qt::Key_Escape);
    // The viewer may be destroyed only after the key event has returned, so the test runs the
    // event loop until the pointer is null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
    // The callback runs once for each closing; a second call would show up in this count and the
    // two below.
    EXPECT_EQ(closedCount, 1);

    open(photos[1].id);
    click("closePhotoViewerButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
    EXPECT_EQ(closedCount, 2);

    // Through the window system, as a user's click arrives.
    open(photos[1].id);
    // A click sent to the window handle is routed by position, unlike one addressed to a widget.
    // The point lies in the window's corner, outside the viewer.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
    EXPECT_EQ(closedCount, 3);
}

TEST_F(PhotoViewerTest, EveryCreditShowsWholeHoweverThePhotographWasReached)
{
    PlantStorage& s = lib.storage();
    const Plant plant = *s.byId(photos[0].plantId);
    const QString longCredit = "Photograph by a student of the horticulture course, taken in the campus arboretum "
                               "on a clear morning in late spring, used with permission";
    // Placed second, the long credit is first reached by a step from a short one, so the
    // attribution area has to grow after the viewer is already open.
    photos.insert(1, s.addPhoto(plant, "leaf", pngBytes(200, 200), "png", longCredit, "Own photograph"));
    open(photos[0].id);
    // The key presses below go to the focus widget, which exists only while a window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
    auto* area = find<QWidget>("photoAttributionScrollArea");
    const auto creditShownWhole = [&](const QString& expected) {
        auto* credit = find<QLabel>("photoCreditLabel");
        // Changing the text leaves layout work pending, and the heights are only right once that
        // is done.
        QApplication::processEvents();
        // heightForWidth is the height the wrapped text needs at its present width. The label must
        // have at least that, and the area must reach the label's lower edge, so nothing has to be
        // scrolled into view.
        return credit->isVisible() && credit->text() == expected &&
               credit->height() >= credit->heightForWidth(credit->width()) &&
               area->height() >= credit->geometry().bottom();
    };
    EXPECT_TRUE(creditShownWhole("Photo: A. Student"));
    click("nextPhotoButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return creditShownWhole(longCredit); }, 5000));
    // More than two lines of text proves that the credit really wraps; the area may still not grow
    // beyond 100.
    EXPECT_GT(area->height(), 2 * find<QLabel>("photoCreditLabel")->fontMetrics().height());
    EXPECT_LE(area->height(), 100);
    // The keys step and zoom wherever the focus is.
    find<QWidget>("resetZoomButton")->setFocus();
    // Qt's buttons use the arrow keys to move the focus among themselves, so with a button focused
    // this shows that the viewer gets the key first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(viewer->index(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return creditShownWhole("Photo: A. Student"); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return creditShownWhole(longCredit); }, 5000));
    // Two steps up give 1.5625 and one step down gives 1.25, the same steps as the buttons make.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Plus);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Plus);
    EXPECT_EQ(text("zoomPercentLabel"), "156%");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Minus);
    EXPECT_EQ(text("zoomPercentLabel"), "125%");
}

TEST_F(PhotoViewerTest, TheWindowBehindTakesNoInputWhileItIsOpen)
{
    auto* behind = new QToolButton(&window);
    behind->setGeometry(0, 0, 40, 40);
    behind->show();
    int clicks = 0;
    QObject::connect(behind, &QToolButton::clicked, [&] { ++clicks; });
    open(photos[0].id);
    // The click is addressed to the button itself, so it tests that the viewer holds back input
    // even for a widget outside its own area.
    QTest::mouseClick(behind, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    // The same click counts as one outside the viewer and closes it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000));
}

TEST_F(PhotoViewerTest, OpeningRules)
{
    // One photograph: no navigation.
    PlantStorage& s = lib.storage();
    // Called directly because open() passes the whole list of photographs; the closing callback is
    // left out here.
    viewer = showPhotoGallery(
        &window, "Flower", [&s](const Photo& p) { return s.photoFile(p); }, {photos[0]}, {}, photos[0].id);
    EXPECT_EQ(text("photoViewerCountLabel"), "Photograph 1 of 1");
    EXPECT_FALSE(find<QToolButton>("previousPhotoButton")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("nextPhotoButton")->isEnabled());
    // The viewer must be gone before the checks below that the window holds none.
    delete viewer.data();

    // The first photograph must be in the gallery; nothing opens otherwise.
    try {
        // The error is thrown before open() can store a viewer, so the pointer stays null and
        // TearDown has nothing to delete.
        open(QStringLiteral("not-there"));
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgumentError& e) {
        EXPECT_EQ(e.sentence(), "Selected photograph is not in the gallery.");
    }
    EXPECT_TRUE(window.findChildren<PhotoGalleryViewer*>().isEmpty());

    // An empty gallery opens nothing and completes at once.
    bool done = false;
    // The path callback can be empty because there is no photograph to look up. The result is
    // null, yet the closing callback still has to run so that a caller waiting for it can go on.
    EXPECT_EQ(showPhotoGallery(&window, "Leaf", {}, {}, {}, QString(), [&] { done = true; }), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_TRUE(window.findChildren<PhotoGalleryViewer*>().isEmpty());
}
