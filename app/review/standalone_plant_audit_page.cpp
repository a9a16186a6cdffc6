/*
 * Shows the checks of one entry and, when unlocked, lets each check be marked and the entry be
 * corrected. A reload reads and inspects the entry on a worker, stores the outcome in the page and
 * calls render, which rebuilds the content from that stored state; marking and correcting both
 * lead to such a reload. busy_ goes up before a mark or correction starts and normally stays up
 * until the reload after it has been applied, so leaving and further changes are refused in
 * between. Selectors are found by object names made from check keys, because a rebuild replaces
 * the widgets themselves.
 */
#include "review/standalone_plant_audit_page.h"

#include "core/background_task.h"
#include "photos/photo_gallery_viewer.h"
#include "photos/photo_thumbnail_widget.h"
#include "review/grade_marks.h"
#include "storage/entry_types.h"
#include "ui/busy_indicator.h"
#include "ui/clear_layout.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/flow_widget.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr QSize ThumbnailSize(106, 90);

// The first of each pair is the text shown in the selector, the second the item data handed to
// mark(). "auto" stands for no mark: mark() turns it into an empty string, and checkCard selects
// it when check.mark is empty.
const QList<QPair<QString, QString>>& markChoices()
{
    static const QList<QPair<QString, QString>> choices = {{QStringLiteral("Auto"), QStringLiteral("auto")},
                                                           {QStringLiteral("Present"), QStringLiteral("present")},
                                                           {QStringLiteral("Missing"), QStringLiteral("missing")},
                                                           {QStringLiteral("N/A"), QStringLiteral("na")}};
    return choices;
}

QString statusText(const CheckField& check)
{
    // N/A is tested before present(), so a check that does not apply reads neither Present nor
    // Missing.
    const QString status = check.isNA() ? QStringLiteral("N/A")
                                        : (check.present() ? QStringLiteral("Present") : QStringLiteral("Missing"));
    return check.mark.isEmpty() ? status : status + QStringLiteral(" - instructor mark");
}

QColor presentColour()
{
    // Looked up at each call, so a render after a theme change gets the shade for the new scheme.
    return currentScheme().dark ? QColor(0x81C784) : QColor(0x2E7D32);
}

// A photograph thumbnail that opens the photo viewer when activated.
class ThumbnailButton : public QAbstractButton {
public:
    ThumbnailButton(const QString& path, QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("auditPhotoThumbnailButton"));
        setFixedSize(ThumbnailSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Open photograph"));
        thumbnail_ = new PhotoThumbnailWidget(path, ThumbnailSize, ThumbnailSize.width() * 2, 8, this);
        // Mouse events skip the picture and land on the button; a child that took them itself
        // would keep the button from being clicked.
        thumbnail_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    PhotoThumbnailWidget* thumbnail() const { return thumbnail_; }
    QSize sizeHint() const override { return ThumbnailSize; }

protected:
    // QAbstractButton leaves painting to its subclass. Only the focus outline is drawn here, since
    // the picture is a child widget that paints itself.
    void paintEvent(QPaintEvent*) override
    {
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(currentScheme().primary, 2));
        // The pen is 2 wide and centred on the line, so the rectangle is inset by 1 on each side
        // to keep the whole stroke inside the button.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

private:
    PhotoThumbnailWidget* thumbnail_;
};

} // namespace

// Keeps only ASCII letters and digits and upper-cases the first one after a dropped character:
// "photo:whole plant" with "PhotoStrip" gives "photoWholePlantPhotoStrip". Keys that differ only
// in the dropped characters, such as "a:b" and "a-b", give the same name.
QString checkWidgetName(const QString& checkKey, const QString& suffix)
{
    QString name;
    bool upper = false;
    for (const QChar c : checkKey) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            // The very first kept character keeps its case even after dropped ones, because name
            // is still empty: ":field" gives "field".
            name += upper && !name.isEmpty() ? c.toUpper() : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name + suffix;
}

// Wraps the library in a LibraryCheckSource and delegates, so the rest of the page deals with an
// EntryCheckSource whichever constructor was used.
StandalonePlantAuditPage::StandalonePlantAuditPage(PlantStorage& storage, const Plant& entry,
                                                   std::shared_ptr<GradeMarks> marks, bool unlocked,
                                                   CorrectAction onCorrect, QWidget* parent)
    : StandalonePlantAuditPage(std::make_shared<LibraryCheckSource>(storage), entry, std::move(marks), unlocked,
                               std::move(onCorrect), parent)
{
}

StandalonePlantAuditPage::StandalonePlantAuditPage(std::shared_ptr<const EntryCheckSource> source, const Plant& entry,
                                                   std::shared_ptr<GradeMarks> marks, bool unlocked,
                                                   CorrectAction onCorrect, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), entry_(entry), marks_(std::move(marks)), unlocked_(unlocked),
      onCorrect_(std::move(onCorrect))
{
    setObjectName(QStringLiteral("plantAuditPage"));
    const PageScaffold frame = buildPageScaffold(
        this, {QStringLiteral("auditTitleLabel"), QStringLiteral("auditScrollArea"), 900, 10, {}, {}});
    back_ = frame.back;
    scroll_ = frame.scroll;
    frame.title->setText(QStringLiteral("Plant Audit - ") + entry_.latin);
    connect(back_, &QToolButton::clicked, this, &StandalonePlantAuditPage::leave);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Limits the keys to the time when the focus is on this page or inside it, so they do not
        // fire for other parts of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &StandalonePlantAuditPage::leave);
    }

    QWidget* column = frame.column->parentWidget();
    states_ = new QStackedWidget(column);
    states_->setObjectName(QStringLiteral("auditStates"));
    auto* loading = new QWidget(states_);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new BusyIndicator(loading, 36);
    spinner->setObjectName(QStringLiteral("auditBusyIndicator"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter | Qt::AlignTop);
    loadingLayout->addStretch();
    // The order in which pages are added here fixes the indexes render() uses: 0 for loading, 1
    // for the error and 2 for the content.
    states_->addWidget(loading);
    errorLabel_ = makeLabel(QString(), QStringLiteral("error"), states_);
    errorLabel_->setObjectName(QStringLiteral("auditErrorLabel"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    states_->addWidget(errorLabel_);
    auto* contentWidget = new QWidget(states_);
    content_ = new QVBoxLayout(contentWidget);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(10);
    states_->addWidget(contentWidget);
    frame.column->addWidget(states_);
    frame.column->addStretch();
    // Icons and colours are worked out while the content is built, so a theme change needs a full
    // rebuild.
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &StandalonePlantAuditPage::render);
    // There is neither a result nor an error yet, so this selects the loading state until the
    // reload below delivers.
    render();
    reload();
}

void StandalonePlantAuditPage::leave()
{
    // Leaving is blocked while a mark or a correction is in progress.
    if (busy_)
        return;
    if (PageStack* stack = PageStack::of(this))
        stack->closePage(this);
    else
        close();
}

// Copies what the worker needs, reads and inspects there, and applies the outcome to the page.
// Neither result_ nor error_ is cleared at the start, so the page keeps showing what it had until
// the new outcome arrives.
void StandalonePlantAuditPage::reload()
{
    // Numbers this reload. If reload 1 finishes after reload 2 has started, it finds generation_
    // at 2 and its outcome is dropped.
    const int generation = ++generation_;
    std::shared_ptr<const EntryCheckSource> source = source_;
    const QString id = entry_.id;
    // The worker inspects with a copy of the marks, so nothing it reads changes under it.
    const GradeMarks marks = *marks_;
    const bool unlocked = unlocked_;
    runInBackground(
        this,
        [source, id, marks, unlocked] {
            // Fetched again by id, so a correction made in the editor shows up; entry_ stays as it
            // was when the page was opened.
            const std::optional<Plant> stored = source->entry(id);
            if (!stored)
                throw StateError(QStringLiteral("Plant no longer exists."));
            Loaded loaded{source->inspect(*stored, marks, unlocked), source->photos(id)};
            return loaded;
        },
        [this, generation](TaskOutcome<Loaded> outcome) {
            // An outdated outcome returns before it reaches clearBusyAfterReload_, which leaves
            // the newest reload to end the busy state.
            if (generation != generation_)
                return;
            // A failure leaves result_ and photos_ as they were. render() tests error_ first, so
            // the old content is not shown until a reload succeeds and clears the error.
            if (outcome.ok()) {
                result_ = std::move(outcome.value->result);
                photos_ = std::move(outcome.value->photos);
                error_.clear();
            } else {
                error_ = outcome.error;
            }
            ++completedReloads_;
            // The flag is set once a mark or correction is done. A reload that is applied while
            // one is still running finds it false and leaves busy_ up.
            if (clearBusyAfterReload_) {
                clearBusyAfterReload_ = false;
                busy_ = false;
            }
            // Rendering comes before setBusy, because setBusy gives the focus back to a selector
            // by name and must find the rebuilt one.
            render();
            setBusy(busy_);
            Q_EMIT reloaded();
        });
}

void StandalonePlantAuditPage::mark(const CheckField& check, const QString& value)
{
    if (!unlocked_ || busy_)
        return;
    setBusy(true);
    const QString mark = value == QLatin1String("auto") ? QString() : value;
    // setMark changes this copy on the worker. The shared object takes it over only after success,
    // and the page below sees the new mark as well because both hold the same GradeMarks.
    GradeMarks copy = *marks_;
    const QString plantId = entry_.id;
    const QString key = check.key;
    std::shared_ptr<const EntryCheckSource> source = source_;
    runInBackground(
        this,
        [source, copy, plantId, key, mark]() mutable {
            source->setMark(copy, plantId, key, mark);
            return copy;
        },
        [this](TaskOutcome<GradeMarks> outcome) {
            // A failed write changed nothing, in memory or on disk.
            if (outcome.ok())
                *marks_ = std::move(*outcome.value);
            else
                notice(this, QStringLiteral("Unable to save mark: ") + outcome.error);
            // Set after success and failure alike. After a failure the reload also rebuilds the
            // selector with the mark still in force instead of the choice that could not be saved.
            clearBusyAfterReload_ = true;
            reload();
        });
}

// Raises busy_, hands over to the editor and relies on finished being called to reload and end the
// busy state. Without an onCorrect_ callback it just reloads.
void StandalonePlantAuditPage::correct(const Plant& entry)
{
    if (!unlocked_ || busy_ || !source_->editable())
        return;
    setBusy(true);
    // The callback may be kept by the editor longer than the page lives, so it holds a guarded
    // pointer and does nothing once the page is gone.
    QPointer<StandalonePlantAuditPage> guard(this);
    auto finished = [guard] {
        if (!guard)
            return;
        guard->clearBusyAfterReload_ = true;
        guard->reload();
    };
    try {
        if (onCorrect_)
            onCorrect_(entry, finished);
        else
            finished();
    } catch (const std::exception& error) {
        // After an error no reload is started here, so the busy state is ended directly.
        notice(this, QStringLiteral("Correction failed: ") + errorDisplayText(error));
        setBusy(false);
    }
}

// Sets the flag and brings the existing widgets in line with it. It also runs after each applied
// reload, where it restores the focus if a selector had it when the work began.
void StandalonePlantAuditPage::setBusy(bool busy)
{
    busy_ = busy;
    // Disabling the focused selector would pass the focus to the next enabled widget far down the page,
    // and the scroll area would follow it there; the page itself keeps the focus meanwhile.
    if (busy) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && isAncestorOf(focused)) {
            // The name is kept rather than the pointer, since the selector is replaced in the
            // rebuild. For key "field:12" it is "field12MarkComboBox", which the new selector gets
            // too.
            if (qobject_cast<QComboBox*>(focused))
                refocus_ = focused->objectName();
            setFocusPolicy(Qt::ClickFocus);
            setFocus(Qt::OtherFocusReason);
        }
    }
    back_->setEnabled(!busy);
    for (auto* combo : findChildren<QComboBox*>())
        combo->setEnabled(!busy);
    if (auto* button = findChild<QPushButton*>(QStringLiteral("correctPlantButton")))
        button->setEnabled(!busy);
    // Back on the rebuilt selector of the same check, so a keyboard user carries on where they were.
    if (!busy && !refocus_.isEmpty()) {
        if (auto* combo = findChild<QComboBox*>(refocus_))
            combo->setFocus(Qt::OtherFocusReason);
        // Cleared even if no such selector was found, so that a later reload does not pull the
        // focus there.
        refocus_.clear();
    }
}

// An error wins over a result, and the loading state appears only while there is neither. Later
// reloads therefore do not go back to the spinner.
void StandalonePlantAuditPage::render()
{
    if (!error_.isEmpty()) {
        errorLabel_->setText(error_);
        states_->setCurrentIndex(1);
        return;
    }
    if (!result_) {
        states_->setCurrentIndex(0);
        return;
    }
    // Read before the content is cleared, since emptying it can shrink the scroll range and cut
    // the position down.
    const int scrolled = scroll_->verticalScrollBar()->value();
    clearLayout(content_);
    QWidget* parent = content_->parentWidget();
    const AuditResult& result = *result_;
    auto* count = makeLabel(QStringLiteral("%1/%2 present").arg(result.completed()).arg(result.checkFields.size()),
                            QStringLiteral("subtitle"), parent);
    count->setObjectName(QStringLiteral("auditCountLabel"));
    content_->addWidget(count);
    if (const QString note = source_->note(); !note.isEmpty()) {
        auto* source = makeLabel(note, QStringLiteral("caption"), parent);
        source->setObjectName(QStringLiteral("auditSourceLabel"));
        source->setWordWrap(true);
        content_->addWidget(source);
    }
    if (unlocked_ && source_->editable()) {
        auto* correctButton = makeButton(QStringLiteral("Correct plant information or photos"), QString(), parent);
        correctButton->setObjectName(QStringLiteral("correctPlantButton"));
        correctButton->setIcon(makeIcon(IconName::Edit, currentScheme().onSecondaryContainer));
        correctButton->setEnabled(!busy_);
        // The plant is chosen at the time of the click, so the editor gets the entry from the
        // latest inspection rather than the one the page was opened with.
        connect(correctButton, &QPushButton::clicked, this, [this] { correct(result_ ? result_->plant : entry_); });
        content_->addWidget(correctButton, 0, Qt::AlignLeft);
    }
    // Titles are collected in order of first appearance. Checks from sections A, B, A give A and
    // B, and the loop below then puts both A checks under A.
    QStringList sections;
    for (const CheckField& f : result.checkFields)
        if (!sections.contains(f.section))
            sections.append(f.section);
    for (const QString& title : sections) {
        // A section starts open unless expanded_ holds another state for its title. Toggles are
        // stored there, so they survive the rebuild.
        auto* section = new CollapsibleSection(title, expanded_.value(title, true), parent);
        section->setObjectName(checkWidgetName(title, QStringLiteral("Section")));
        connect(section, &CollapsibleSection::expandedChanged, this,
                [this, title](bool expanded) { expanded_.insert(title, expanded); });
        for (const CheckField& f : result.checkFields) {
            if (f.section != title)
                continue;
            section->content()->addWidget(checkCard(f, section->contentWidget()));
            // mid(6) drops the six characters of "photo:", so "photo:leaf" gives the category
            // "leaf", which photoStrip compares with the category of each photograph.
            if (f.isPhotoCheck())
                section->content()->addWidget(photoStrip(f.key.mid(6), section->contentWidget()));
        }
        content_->addWidget(section);
    }
    states_->setCurrentIndex(2);
    // The content is rebuilt after each mark; the reader keeps their place.
    QPointer<QScrollArea> area(scroll_);
    // Queued so that the new content can be laid out first; set right away, the value could be
    // clamped to a range that does not fit the new content yet.
    QMetaObject::invokeMethod(
        this,
        [area, scrolled] {
            if (area)
                area->verticalScrollBar()->setValue(scrolled);
        },
        Qt::QueuedConnection);
}

QWidget* StandalonePlantAuditPage::checkCard(const CheckField& check, QWidget* parent)
{
    auto* card = new Card(parent);
    card->setObjectName(checkWidgetName(check.key, QStringLiteral("CheckCard")));
    card->body()->setContentsMargins(12, 8, 12, 8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(12);
    card->body()->addLayout(row);
    const bool present = check.present();
    auto* icon = new QLabel(card);
    icon->setObjectName(checkWidgetName(check.key, QStringLiteral("IconLabel")));
    icon->setPixmap(iconPixmap(present ? IconName::CheckCircle : IconName::Cancel, 24,
                               present ? presentColour() : currentScheme().error, devicePixelRatioF()));
    icon->setProperty("present", present);
    icon->setAccessibleName(present ? QStringLiteral("Present") : QStringLiteral("Missing"));
    icon->setFixedSize(24, 24);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* label = makeLabel(check.label, QStringLiteral("subtitle"), card);
    label->setObjectName(checkWidgetName(check.key, QStringLiteral("CheckLabel")));
    label->setWordWrap(true);
    text->addWidget(label);
    auto* status = makeLabel(statusText(check), QStringLiteral("caption"), card);
    status->setObjectName(checkWidgetName(check.key, QStringLiteral("StatusLabel")));
    text->addWidget(status);
    row->addLayout(text, 1);
    if (unlocked_) {
        auto* combo = new QComboBox(card);
        combo->setObjectName(checkWidgetName(check.key, QStringLiteral("MarkComboBox")));
        combo->setAccessibleName(QStringLiteral("Instructor mark for ") + check.label);
        for (const auto& choice : markChoices())
            combo->addItem(choice.first, choice.second);
        // findData returns -1 for a mark that is not among the choices, and std::max turns that
        // into 0, which is "Auto".
        const int current = combo->findData(check.mark.isEmpty() ? QStringLiteral("auto") : check.mark);
        combo->setCurrentIndex(std::max(0, current));
        // A render can happen in the middle of a mark, for example on a theme change, so a new
        // selector has to take over the current busy state.
        combo->setEnabled(!busy_);
        combo->setMinimumWidth(120);
        // activated is sent for a choice by the user, so setCurrentIndex above starts no write.
        // check is captured by value because a reload replaces result_, and picking the value
        // already in force is ignored.
        connect(combo, &QComboBox::activated, this, [this, combo, check](int index) {
            const QString value = combo->itemData(index).toString();
            if (value != (check.mark.isEmpty() ? QStringLiteral("auto") : check.mark))
                mark(check, value);
        });
        row->addWidget(combo, 0, Qt::AlignVCenter);
    }
    return card;
}

// Picks the photographs of one category in the order of photos_. The viewer gets this same list,
// so it shows only that category.
QWidget* StandalonePlantAuditPage::photoStrip(const QString& category, QWidget* parent)
{
    QList<Photo> gallery;
    for (const Photo& p : photos_)
        if (p.category == category)
            gallery.append(p);
    auto* strip = new FlowWidget(parent, 8);
    strip->setObjectName(checkWidgetName(QStringLiteral("photo:") + category, QStringLiteral("PhotoStrip")));
    if (gallery.isEmpty()) {
        strip->add(makeLabel(QStringLiteral("No photographs."), QStringLiteral("caption"), strip));
        return strip;
    }
    // Falls back to the category itself when the kind of entry has no label for it.
    const QString title = EntryTypes::photoLabels(EntryTypes::kind(entry_)).value(category, category);
    std::shared_ptr<const EntryCheckSource> source = source_;
    for (const Photo& photo : gallery) {
        auto* button = new ThumbnailButton(source_->photoFile(photo), strip);
        // The handler keeps its own copy of the list and a share in the source, so it does not
        // depend on photos_, which a reload replaces.
        connect(button, &QAbstractButton::clicked, this, [this, source, title, gallery, id = photo.id] {
            try {
                showPhotoGallery(
                    this, title, [source](const Photo& p) { return source->photoFile(p); }, gallery, {}, id);
            } catch (const std::exception& error) {
                notice(this, errorDisplayText(error));
            }
        });
        strip->add(button);
    }
    return strip;
}
