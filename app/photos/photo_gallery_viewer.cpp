/*
 * Shows a list of photographs one at a time in a fixed-size sheet, with stepping, zooming and an
 * attribution. Two pieces of state drive it: index_ picks the photograph and transform_ holds its
 * zoom and pan. showPhotograph() refreshes everything for index_ and ends in requestImage(), which
 * asks the loader for a decode sized to the zoom; applyImage() then shows the best result held so
 * far, and runs again when the loader reports ready. Zooming and resizing restart sharpenTimer_,
 * so a finer decode is requested once the input pauses. showPhotoGallery() checks the input and
 * opens the dialog.
 */
#include "photos/photo_gallery_viewer.h"

#include "core/errors.h"
#include "photos/photo_image_loader.h"
#include "photos/photo_zoom_widget.h"
#include "ui/busy_indicator.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace {

constexpr int DialogWidth = 900;
// Decoding never goes beyond this many pixels on the long side, however far the user zooms.
constexpr int MaxDecodeSide = 8192;

// These buttons carry no text, so the tooltip doubles as the accessible name for screen readers.
QToolButton* iconButton(IconName icon, const QString& tip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(makeIcon(icon));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* selectableLabel(const QString& text, const QString& name, QWidget* parent)
{
    QLabel* label = makeLabel(text, QString(), parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// The list must hold at least one photograph: the clamp needs an upper bound of 0 or more, and the
// constructor already displays one. showPhotoGallery() turns an empty list away beforehand. index_
// is computed from photos_, not from the moved-from parameter, so photos_ has to be declared
// before index_ in the class.
PhotoGalleryViewer::PhotoGalleryViewer(QWidget* parent, QString title,
                                       std::function<QString(const Photo&)> fileResolver, QList<Photo> photos,
                                       QSet<QString> primaryIds, int initialIndex)
    : SheetDialog(parent), title_(std::move(title)), fileResolver_(std::move(fileResolver)), photos_(std::move(photos)),
      primaryIds_(std::move(primaryIds)), index_(std::clamp(initialIndex, 0, int(photos_.size()) - 1))
{
    Q_ASSERT(!photos_.isEmpty());
    setObjectName(QStringLiteral("photoGalleryViewerDialog"));
    setWindowTitle(title_);

    // The height comes from the parent's window, else from the primary screen, else from a fixed
    // 800.
    const QWidget* window = parent ? parent->window() : nullptr;
    const int windowHeight = window ? window->height()
                             : QGuiApplication::primaryScreen()
                                 ? QGuiApplication::primaryScreen()->availableGeometry().height()
                                 : 800;
    // A window 700 wide gives a dialog of 668, one of 1200 gives 900, and one of 300 still gives
    // 320. The height is 88% of the reference height within 180 to 750: 800 gives 704, while 1000
    // would give 880 and is cut to 750.
    const int width = window ? std::clamp(window->width() - 32, 320, DialogWidth) : DialogWidth;
    setFixedSize(width, std::clamp(int(windowHeight * 0.88), 180, 750));

    loader_ = new PhotoImageLoader(this);
    // Results for other photographs, such as a neighbour or one already stepped past, are ignored
    // here. The neighbours are requested only after the current photograph has arrived, so they
    // are not queued ahead of it.
    connect(loader_, &PhotoImageLoader::ready, this, [this](const QString& key) {
        if (key != photo().id)
            return;
        applyImage();
        prefetchNeighbours();
    });
    // start() on a running timer begins the 150 ms again, so a burst of zoom steps or resize
    // events ends in one request instead of one for each step.
    sharpenTimer_ = new QTimer(this);
    sharpenTimer_->setSingleShot(true);
    sharpenTimer_->setInterval(150);
    connect(sharpenTimer_, &QTimer::timeout, this, &PhotoGalleryViewer::requestImage);

    // The order matters: showPhotograph() writes to the widgets that buildLayout() creates and
    // uses the loader made above, and both the image area's event filter and zoom changes use the
    // timer.
    buildLayout();
    buildShortcuts();
    showPhotograph();
    // The viewer itself holds the keyboard at first: the keys step and zoom, and no control shows a ring yet.
    setFocusPolicy(Qt::StrongFocus);
}

void PhotoGalleryViewer::showEvent(QShowEvent* event)
{
    SheetDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

PhotoGalleryViewer::~PhotoGalleryViewer() = default;

void PhotoGalleryViewer::buildShortcuts()
{
    // Shortcuts rather than key handlers, so the keys work whichever control has the focus.
    auto bind = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* shortcut = new QShortcut(keys, this);
        // Active while the focus is on the viewer or on a widget inside it, and not when it is in
        // another window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    bind(QKeySequence(Qt::Key_Left), [this] { move(-1); });
    bind(QKeySequence(Qt::Key_Right), [this] { move(1); });
    // On many keyboards plus is Shift with the equals key, so the unshifted key zooms in as well.
    // The factors 1.25 and 0.8 are reciprocals: one step in and one step out return to the same
    // scale unless a limit cut one of them short.
    for (const auto key : {Qt::Key_Plus, Qt::Key_Equal})
        bind(QKeySequence(key), [this] { changeZoom(1.25); });
    bind(QKeySequence(Qt::Key_Minus), [this] { changeZoom(0.8); });
    // The standard sequences add the platform's own zoom shortcuts, usually with a modifier,
    // beside the bare keys.
    bind(QKeySequence(QKeySequence::ZoomIn), [this] { changeZoom(1.25); });
    bind(QKeySequence(QKeySequence::ZoomOut), [this] { changeZoom(0.8); });
    bind(QKeySequence(Qt::Key_0), [this] { resetZoom(); });
}

// Creates the controls once, from top to bottom, with the changing labels left empty.
// showPhotograph() and updateZoomControls() fill them in, so stepping to another photograph
// rebuilds nothing here but the zoom surface.
void PhotoGalleryViewer::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 12, 16);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* headings = new QVBoxLayout;
    headings->setSpacing(2);
    QLabel* titleLabel = makeLabel(title_, QStringLiteral("title"), this);
    titleLabel->setObjectName(QStringLiteral("photoViewerTitleLabel"));
    countLabel_ = makeLabel(QString(), QStringLiteral("caption"), this);
    countLabel_->setObjectName(QStringLiteral("photoViewerCountLabel"));
    headings->addWidget(titleLabel);
    headings->addWidget(countLabel_);
    header->addLayout(headings, 1);
    QToolButton* close =
        iconButton(IconName::Close, QStringLiteral("Close photograph"), QStringLiteral("closePhotoViewerButton"), this);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);

    primaryRow_ = new QWidget(this);
    primaryRow_->setObjectName(QStringLiteral("photoViewerPrimaryRow"));
    auto* primaryLayout = new QHBoxLayout(primaryRow_);
    primaryLayout->setContentsMargins(0, 0, 0, 0);
    primaryLayout->setSpacing(6);
    auto* star = new QLabel(primaryRow_);
    star->setPixmap(iconPixmap(IconName::Star, 18, currentScheme().primary, devicePixelRatioF()));
    QLabel* primaryText = makeLabel(QStringLiteral("Primary photograph"), QStringLiteral("subtitle"), primaryRow_);
    primaryText->setObjectName(QStringLiteral("photoViewerPrimaryLabel"));
    primaryLayout->addWidget(star);
    primaryLayout->addWidget(primaryText, 1);
    layout->addWidget(primaryRow_);

    imageArea_ = new QWidget(this);
    imageArea_->setObjectName(QStringLiteral("photoViewerImageArea"));
    imageArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The area's resize events are where eventFilter() learns areaSize_, which both the decode
    // size and the centring of the zoom depend on.
    imageArea_->installEventFilter(this);
    imageStack_ = new QStackedLayout(imageArea_);
    imageStack_->setContentsMargins(0, 0, 0, 0);
    loadingPane_ = new QWidget(imageArea_);
    auto* loadingLayout = new QVBoxLayout(loadingPane_);
    auto* busy = new BusyIndicator(loadingPane_, 28);
    busy->setObjectName(QStringLiteral("photoLoadingIndicator"));
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
    unavailablePane_ = new QWidget(imageArea_);
    unavailablePane_->setObjectName(QStringLiteral("photoUnavailablePane"));
    auto* unavailableLayout = new QVBoxLayout(unavailablePane_);
    unavailableLayout->addStretch();
    auto* broken = new QLabel(unavailablePane_);
    broken->setPixmap(iconPixmap(IconName::BrokenImage, 52, currentScheme().onSurfaceVariant, devicePixelRatioF()));
    unavailableLayout->addWidget(broken, 0, Qt::AlignHCenter);
    QLabel* unavailableText =
        makeLabel(QStringLiteral("Photograph unavailable"), QStringLiteral("caption"), unavailablePane_);
    unavailableText->setObjectName(QStringLiteral("photoUnavailableLabel"));
    unavailableText->setAlignment(Qt::AlignHCenter);
    unavailableLayout->addWidget(unavailableText);
    unavailableLayout->addStretch();
    // A stacked layout makes its first widget current, so the loading pane shows until
    // applyImage() chooses otherwise. The third page, the zoom surface, is added by
    // showPhotograph().
    imageStack_->addWidget(loadingPane_);
    imageStack_->addWidget(unavailablePane_);
    // The only row with a stretch factor: the photograph takes the height the other rows leave
    // over.
    layout->addWidget(imageArea_, 1);

    attributionArea_ = new QScrollArea(this);
    attributionArea_->setObjectName(QStringLiteral("photoAttributionScrollArea"));
    attributionArea_->setWidgetResizable(true);
    attributionArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attributionBody_ = new QWidget(attributionArea_);
    attributionLayout_ = new QVBoxLayout(attributionBody_);
    attributionLayout_->setContentsMargins(0, 0, 8, 0);
    attributionLayout_->setSpacing(4);
    creditLabel_ = selectableLabel(QString(), QStringLiteral("photoCreditLabel"), attributionBody_);
    sourceLabel_ = selectableLabel(QString(), QStringLiteral("photoSourceLabel"), attributionBody_);
    sourceLabel_->setProperty("role", "caption");
    missingLabel_ =
        makeLabel(QStringLiteral("Photograph attribution not recorded"), QStringLiteral("caption"), attributionBody_);
    missingLabel_->setObjectName(QStringLiteral("photoAttributionMissingLabel"));
    attributionLayout_->addWidget(creditLabel_);
    attributionLayout_->addWidget(sourceLabel_);
    attributionLayout_->addWidget(missingLabel_);
    attributionLayout_->addStretch();
    attributionArea_->setWidget(attributionBody_);
    // The viewport's width decides how the text wraps, so a resize has to lead to a new
    // measurement in fitAttribution().
    attributionArea_->viewport()->installEventFilter(this);
    layout->addWidget(attributionArea_);

    layout->addWidget(makeDivider(this));

    auto* navigation = new QHBoxLayout;
    navigation->addStretch();
    previousButton_ = iconButton(IconName::ChevronLeft, QStringLiteral("Previous photograph"),
                                 QStringLiteral("previousPhotoButton"), this);
    positionLabel_ = makeLabel(QString(), QString(), this);
    positionLabel_->setObjectName(QStringLiteral("photoPositionLabel"));
    positionLabel_->setWordWrap(false);
    nextButton_ =
        iconButton(IconName::ChevronRight, QStringLiteral("Next photograph"), QStringLiteral("nextPhotoButton"), this);
    connect(previousButton_, &QToolButton::clicked, this, [this] { move(-1); });
    connect(nextButton_, &QToolButton::clicked, this, [this] { move(1); });
    navigation->addWidget(previousButton_);
    navigation->addWidget(positionLabel_);
    navigation->addWidget(nextButton_);
    navigation->addStretch();
    layout->addLayout(navigation);

    auto* zoom = new QHBoxLayout;
    zoom->addStretch();
    zoomOutButton_ = iconButton(IconName::ZoomOut, QStringLiteral("Zoom out"), QStringLiteral("zoomOutButton"), this);
    zoomLabel_ = makeLabel(QString(), QString(), this);
    zoomLabel_->setObjectName(QStringLiteral("zoomPercentLabel"));
    zoomLabel_->setWordWrap(false);
    zoomLabel_->setAlignment(Qt::AlignCenter);
    // Reserving room for four digits and the sign keeps the buttons on either side from shifting
    // as the number changes.
    zoomLabel_->setMinimumWidth(zoomLabel_->fontMetrics().horizontalAdvance(QStringLiteral("0000%")));
    zoomInButton_ = iconButton(IconName::ZoomIn, QStringLiteral("Zoom in"), QStringLiteral("zoomInButton"), this);
    resetButton_ = makeButton(QStringLiteral("Reset"), QStringLiteral("text"), this);
    resetButton_->setObjectName(QStringLiteral("resetZoomButton"));
    connect(zoomOutButton_, &QToolButton::clicked, this, [this] { changeZoom(0.8); });
    connect(zoomInButton_, &QToolButton::clicked, this, [this] { changeZoom(1.25); });
    connect(resetButton_, &QPushButton::clicked, this, &PhotoGalleryViewer::resetZoom);
    zoom->addWidget(zoomOutButton_);
    zoom->addWidget(zoomLabel_);
    zoom->addWidget(zoomInButton_);
    zoom->addWidget(resetButton_);
    zoom->addStretch();
    layout->addLayout(zoom);
}

// Brings the whole dialog in line with index_. The constructor and move() call it after setting
// index_; the zoom starts again at 100% for each photograph.
void PhotoGalleryViewer::showPhotograph()
{
    const Photo& shown = photo();
    const int count = int(photos_.size());
    countLabel_->setText(QStringLiteral("Photograph %1 of %2").arg(index_ + 1).arg(count));
    positionLabel_->setText(QStringLiteral("%1 / %2").arg(index_ + 1).arg(count));
    // With three photographs, index 0 enables only the next button, 1 enables both and 2 only the
    // previous one. A single photograph disables both.
    previousButton_->setEnabled(index_ >= 1);
    nextButton_->setEnabled(index_ < count - 1);
    primaryRow_->setVisible(primaryIds_.contains(shown.id));
    updateAttribution();

    // A fresh surface per photograph, so no gesture state carries over.
    // Removing the shown surface re-lays the area out at once; nothing may reach the old one meanwhile.
    if (PhotoZoomWidget* old = std::exchange(surface_, nullptr)) {
        // surface_ is already null here, so a resize raised by the layout change that reaches
        // requestImage() or applyImage() returns at their first check.
        imageStack_->setCurrentWidget(loadingPane_);
        imageStack_->removeWidget(old);
        // Deferred deletion lets events still being handled for the old surface finish before it
        // goes.
        old->deleteLater();
    }
    surface_ = new PhotoZoomWidget(imageArea_);
    surface_->setProperty("surfaceKey", QString(QStringLiteral("viewer-image-") + shown.id));
    // Gestures on the surface arrive here. The surface already has this transform, so it is only
    // stored and not sent back as setTransform() would do.
    connect(surface_, &PhotoZoomWidget::viewTransformChanged, this, [this](const QTransform& transform) {
        transform_ = transform;
        updateZoomControls();
        sharpenTimer_->start();
    });
    // Inserting in front of the current page leaves that page showing, so the still empty surface
    // stays hidden until applyImage() switches to it.
    imageStack_->insertWidget(0, surface_);
    transform_ = QTransform();
    surface_->setViewTransform(transform_);
    updateZoomControls();
    // Called directly rather than through the timer, so stepping to a photograph does not wait the
    // 150 ms.
    requestImage();
}

// Text of nothing but spaces counts as absent, but text that is shown keeps its original spacing.
// The "not recorded" note depends on the credit alone: a photograph with a source and no credit
// shows both the source and the note.
void PhotoGalleryViewer::updateAttribution()
{
    const Photo& shown = photo();
    const bool hasCredit = !shown.credit.trimmed().isEmpty();
    const bool hasSource = !shown.source.trimmed().isEmpty();
    creditLabel_->setText(hasCredit ? shown.credit : QString());
    sourceLabel_->setText(hasSource ? shown.source : QString());
    // Shown or hidden explicitly, so the measurement below counts them whether or not the dialog is up yet.
    creditLabel_->setVisible(hasCredit);
    sourceLabel_->setVisible(hasSource);
    missingLabel_->setVisible(!hasCredit);
    fitAttribution();
}

void PhotoGalleryViewer::fitAttribution()
{
    // As high as the text needs at the width it is shown at, at most 100; longer attributions scroll.
    const QMargins margins = attributionLayout_->contentsMargins();
    // Until the area is visible its viewport has no real width, so the width is worked out from
    // the dialog, where 32 is the outer layout's left and right margins, 20 + 12. A dialog of 900
    // with a frame of 1 gives 866, and less the body's right margin of 8 the text gets 858.
    const int bodyWidth = attributionArea_->viewport()->width() > 1 && attributionArea_->isVisible()
                              ? attributionArea_->viewport()->width()
                              : width() - 32 - attributionArea_->frameWidth() * 2;
    const int textWidth = std::max(1, bodyWidth - margins.left() - margins.right());
    int needed = margins.top() + margins.bottom();
    int shownLabels = 0;
    for (QLabel* label : {creditLabel_, sourceLabel_, missingLabel_}) {
        // isHidden() tells what was set on the label itself. isVisible() would be false for all
        // three before the dialog opens, and the height would come to zero.
        if (label->isHidden())
            continue;
        // heightForWidth() returns a negative number for a label that does not wrap; its size hint
        // is used then. Spacing is added before each shown label except the first, so heights of
        // 17 and 15 need 17 + 15 + 4 = 36.
        const int h = label->heightForWidth(textWidth);
        needed += (h > 0 ? h : label->sizeHint().height()) + (shownLabels++ > 0 ? attributionLayout_->spacing() : 0);
    }
    attributionArea_->setFixedHeight(std::min(needed, 100));
}

qreal PhotoGalleryViewer::currentScale() const
{
    return PhotoZoomWidget::scaleOf(transform_);
}

// The path for keys and buttons, where the dialog decides the transform and the surface has to
// follow. The image on screen is scaled at once and a finer decode is requested later by the
// timer.
void PhotoGalleryViewer::setTransform(const QTransform& transform)
{
    transform_ = transform;
    if (surface_)
        surface_->setViewTransform(transform_);
    updateZoomControls();
    sharpenTimer_->start();
}

void PhotoGalleryViewer::updateZoomControls()
{
    const qreal scale = currentScale();
    // The margins of 0.001 absorb rounding left by repeated multiplication, so a scale that has
    // practically reached 1 or 5 disables its button.
    zoomOutButton_->setEnabled(scale > 1.001);
    zoomInButton_->setEnabled(scale < 4.999);
    zoomLabel_->setText(QString::number(qRound(100 * scale)) + u'%');
}

// The offset w * (1 - s) / 2 keeps the middle of the area in place. With a width of 800 and a
// scale of 1.25 it is -100: the centre maps to 400 * 1.25 - 100 = 400, and the edges land at -100
// and 900. At scale 1 it is zero.
void PhotoGalleryViewer::changeZoom(qreal factor)
{
    const qreal s = std::clamp(currentScale() * factor, MinScale, MaxScale);
    const qreal w = areaSize_.width();
    const qreal h = areaSize_.height();
    // Centred on the middle of the image area; earlier panning is dropped.
    setTransform(QTransform(s, 0, 0, s, w * (1 - s) / 2, h * (1 - s) / 2));
}

void PhotoGalleryViewer::resetZoom()
{
    setTransform(QTransform());
}

// Steps past either end are ignored rather than wrapped round. The buttons are disabled there, but
// the arrow keys still call this.
void PhotoGalleryViewer::move(int delta)
{
    const int next = index_ + delta;
    if (next < 0 || next >= photos_.size())
        return;
    index_ = next;
    showPhotograph();
}

// Gives the box to decode into, in device pixels. An area of 868 by 490 on a display with ratio 2
// gives 1736 by 980 at scale 1. At scale 5 it would be 8680 by 4900, which is over the limit and
// shrinks in proportion to 8192 by 4625. A scale below 1 counts as 1, and neither side goes below
// one pixel.
QSize PhotoGalleryViewer::decodeBounds(qreal scale) const
{
    // Before the first layout the area is not measured yet: decode for the space the dialog leaves it.
    const QSize area = areaSize_.isEmpty() ? QSize(width() - 32, std::max(120, height() - 260)) : areaSize_;
    QSizeF bounds = QSizeF(area) * devicePixelRatioF() * std::max<qreal>(1, scale);
    if (std::max(bounds.width(), bounds.height()) > MaxDecodeSide)
        bounds.scale(MaxDecodeSide, MaxDecodeSide, Qt::KeepAspectRatio);
    return bounds.toSize().expandedTo(QSize(1, 1));
}

void PhotoGalleryViewer::requestImage()
{
    if (!surface_)
        return; // still being built
    const QString path = fileResolver_ ? fileResolver_(photo()) : QString();
    loader_->request(photo().id, path, decodeBounds(currentScale()));
    // Shows at once whatever the loader already holds, or the loading pane if it has nothing; the
    // ready signal brings a later result here again.
    applyImage();
}

// Prefers a decode that meets the current bounds, then any other size of the same photograph.
// After zooming in, the coarser image therefore stays on screen until the finer one is ready,
// instead of giving way to the loading pane.
void PhotoGalleryViewer::applyImage()
{
    if (!surface_)
        return;
    const QString& key = photo().id;
    const DecodedPhoto* best = loader_->cached(key, decodeBounds(currentScale()));
    if (!best)
        best = loader_->anyCached(key);
    if (!best) {
        imageStack_->setCurrentWidget(loadingPane_);
        return;
    }
    // No entry means the result is still awaited; an entry that is null means there is no picture
    // to show.
    if (best->isNull()) {
        imageStack_->setCurrentWidget(unavailablePane_);
        return;
    }
    // Equal cache keys mean the same image contents, so repeated calls do not hand the surface
    // what it already shows.
    if (surface_->image().cacheKey() != best->image.cacheKey())
        surface_->setImage(best->image, best->originalSize);
    imageStack_->setCurrentWidget(surface_);
}

// Uses scale 1 because showPhotograph() starts each photograph unzoomed, so while the area keeps
// its size the bounds match those it will ask for. At the first or last photograph only the one
// existing neighbour is requested.
void PhotoGalleryViewer::prefetchNeighbours()
{
    for (int i : {index_ + 1, index_ - 1})
        if (i >= 0 && i < photos_.size())
            loader_->request(photos_[i].id, fileResolver_ ? fileResolver_(photos_[i]) : QString(), decodeBounds(1));
}

bool PhotoGalleryViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imageArea_ && event->type() == QEvent::Resize) {
        // Stored before requestImage(), which sizes the decode from it.
        areaSize_ = imageArea_->size();
        // The first measurement decodes at once; later ones wait until resizing settles.
        if (imageStack_->currentWidget() == loadingPane_)
            requestImage();
        else
            sharpenTimer_->start();
        // Returning false lets the area handle the resize itself, so its stacked layout still fits
        // the pages to the new size.
        return false;
    }
    // The filter is installed on the image area before the attribution area is created, hence the
    // null check.
    if (attributionArea_ && watched == attributionArea_->viewport() && event->type() == QEvent::Resize)
        fitAttribution();
    return SheetDialog::eventFilter(watched, event);
}

// Opens the viewer at firstPhotoId and returns without waiting for it to close. An identifier that
// is not in the list throws, and closed is not called then. For an empty list there is no viewer
// and the result is null, but closed still runs, so a caller can rely on it for its follow-up.
PhotoGalleryViewer* showPhotoGallery(QWidget* over, const QString& title,
                                     std::function<QString(const Photo&)> fileResolver, const QList<Photo>& photos,
                                     const QSet<QString>& primaryIds, const QString& firstPhotoId,
                                     std::function<void()> closed)
{
    if (photos.isEmpty()) {
        // Runs closed from the event loop, after this function has returned, as it would be with a
        // real dialog. With over as the context object, the call is dropped if over is destroyed
        // first.
        if (closed)
            QTimer::singleShot(0, over ? static_cast<QObject*>(over) : qApp, std::move(closed));
        return nullptr;
    }
    const auto first =
        std::find_if(photos.cbegin(), photos.cend(), [&](const Photo& p) { return p.id == firstPhotoId; });
    if (first == photos.cend())
        throw InvalidArgumentError(QStringLiteral("Selected photograph is not in the gallery."));
    auto* viewer = new PhotoGalleryViewer(over ? over->window() : nullptr, title, std::move(fileResolver), photos,
                                          primaryIds, int(first - photos.cbegin()));
    // The viewer deletes itself on closing, so the returned pointer must not be used after that.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted for accepting and rejecting alike, so the close button, which calls
    // reject(), also leads to closed.
    if (closed)
        QObject::connect(viewer, &QDialog::finished, viewer, [closed = std::move(closed)](int) { closed(); });
    viewer->open();
    return viewer;
}
