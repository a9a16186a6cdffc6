/*
 * Shows one entry's audit report and carries the ticked suggestions into the plant editor. The
 * page builds its widgets once from its copy of the report, and the check boxes maintain two sets,
 * of field keys and of photo categories, which decide whether the review button is enabled. Review
 * hands copies of both sets to an apply action and keeps the page busy until that action reports
 * back. The usual action checks the selection in the background, asks about photograph rights if
 * photos are included, and opens the editor. Only a saved result emits applied() and closes the
 * page; any other result leaves the ticks in place for another try.
 */
#include "audit/audit_report_page.h"

#include "audit/audit_apply.h"
#include "core/background_task.h"
#include "core/external_link.h"
#include "entry/editor_launch.h"
#include "entry/plant_editor_page.h"
#include "photos/photo_thumbnail_widget.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

QLabel* iconLabel(IconName name, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The pixmap is drawn once, in the given colour and at the parent's pixel ratio, so the parent
    // must be the widget the icon will sit in.
    label->setPixmap(iconPixmap(name, 22, colour, parent->devicePixelRatioF()));
    return label;
}

// A check line: a box, a bold title and caption lines beneath, with optional widgets on the left and below.
struct CheckLine {
    // These pointers own nothing: the row is the parent of the box and holds the text layout. The
    // caller adds further lines to the texts and must place the row in a layout itself.
    QWidget* row;
    QCheckBox* box;
    QVBoxLayout* texts;
};

CheckLine checkLine(const QString& title, const QString& boxName, QWidget* parent, QWidget* leading = nullptr)
{
    auto* row = new QFrame(parent);
    row->setProperty("card", true);
    row->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 12, 8);
    layout->setSpacing(10);
    auto* box = new QCheckBox(row);
    box->setObjectName(boxName);
    // The box carries no text of its own, because the title is a separate label, so assistive
    // technology needs the name set here.
    box->setAccessibleName(title);
    box->setCursor(Qt::PointingHandCursor);
    layout->addWidget(box, 0, Qt::AlignTop);
    // The leading widget may arrive without a parent; adding it to the row's layout makes the row
    // its parent and owner.
    if (leading)
        layout->addWidget(leading, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = makeLabel(title, QStringLiteral("subtitle"), row);
    // The label's name is derived from the box's name: "photoCheckBox" gives
    // "photoCheckBoxTitleLabel". All lines of one kind share these names, so they do not identify
    // a single line.
    heading->setObjectName(boxName + QStringLiteral("TitleLabel"));
    texts->addWidget(heading);
    layout->addLayout(texts, 1);
    return {row, box, texts};
}

QLabel* caption(const QString& text, QWidget* parent, const QString& name = QString())
{
    auto* label = makeLabel(text, QStringLiteral("caption"), parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString findingTitle(const LibraryAuditFinding& finding)
{
    // The finding's own label wins; the catalogue is asked for the row's label only when that is
    // empty. Any kind other than MissingValue is titled as a potential conflict.
    const QString label = finding.label.isEmpty() ? Catalog::label(finding.row) : finding.label;
    return label + QStringLiteral(" · ") +
           (finding.kind == LibraryAudit::MissingValue ? QStringLiteral("Missing information")
                                                       : QStringLiteral("Potential conflict"));
}

} // namespace

AuditReportPage::AuditReportPage(LibraryAuditReport report, ApplyAction apply, QWidget* parent)
    : QWidget(parent), report_(std::move(report)), apply_(std::move(apply))
{
    setObjectName(QStringLiteral("auditReportPage"));
    // The widgets must be built first, because updateEnablement() dereferences the review button
    // that build() creates.
    build();
    updateEnablement();
}

QString AuditReportPage::researchedText(qint64 checkedAt)
{
    // The time is held in microseconds, while QDateTime takes milliseconds, so the last three
    // digits are cut off here and put back below. A value ending in 123456 gives ".123" from the
    // format and then "456", so the text ends in ".123456".
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(checkedAt / 1000, Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const int micros = int(((checkedAt % 1000) + 1000) % 1000);
    // Whole milliseconds get no extra digits. Otherwise the rest is padded to three places, so 7
    // is appended as "007"; without the padding it would read as 700 microseconds.
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QUrl AuditReportPage::imageSearchUrl(const QString& latin, const QString& categoryLabel)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("www.google.com"));
    url.setPath(QStringLiteral("/search"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("tbm"), QStringLiteral("isch"));
    // The search words are the Latin name and the visible category label, so "Acer rubrum" with
    // the label "Leaf" searches for "Acer rubrum Leaf". The tbm value above selects image results.
    query.addQueryItem(QStringLiteral("q"), latin + QLatin1Char(' ') + categoryLabel);
    url.setQuery(query);
    return url;
}

bool AuditReportPage::openHttpsLink(const QString& address, QWidget* context)
{
    const QUrl url(address, QUrl::StrictMode);
    QString failure;
    // QUrl stores the scheme in lower case, so the comparison also accepts "HTTPS". An http
    // address, a relative one or one that strict parsing rejects never reaches the external
    // opener.
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        failure = QStringLiteral("Only https addresses can be opened from a verification report.");
    else
        failure = openExternalLinkOrReason(url);
    // An empty failure text means success. Without a context widget the failure is not shown, and
    // the caller learns of it only from the return value.
    if (!failure.isEmpty() && context)
        notice(context, failure);
    return failure.isEmpty();
}

void AuditReportPage::build()
{
    const PageScaffold frame = buildPageScaffold(
        this, {QStringLiteral("auditTitleLabel"), QStringLiteral("auditScrollArea"), 900, 10, QString(), QString()});
    connect(frame.back, &QToolButton::clicked, this, &AuditReportPage::close_);
    frame.title->setText(QStringLiteral("Verification: ") + report_.latin);
    QWidget* column = frame.column->parentWidget();
    QVBoxLayout* layout = frame.column;
    const QString kind = report_.entryKind;
    // The labels belong to the entry's kind and are used twice: for the manual search buttons and
    // for the titles of the candidate photographs.
    const OrderedMap<QString> photoLabels = EntryTypes::photoLabels(kind);

    auto* latin = makeLabel(report_.latin, QStringLiteral("headline"), column);
    latin->setObjectName(QStringLiteral("auditLatinLabel"));
    QFont italic = latin->font();
    italic.setItalic(true);
    latin->setFont(italic);
    layout->addWidget(latin);
    layout->addWidget(caption(QStringLiteral("Researched ") + researchedText(report_.checkedAt), column,
                              QStringLiteral("auditResearchedLabel")));

    auto* taxon = new QWidget(column);
    auto* taxonRow = new QHBoxLayout(taxon);
    taxonRow->setContentsMargins(0, 6, 0, 6);
    taxonRow->setSpacing(12);
    // The failed state picks the icon, its colour and the object name together, so the three
    // always agree.
    auto* taxonIcon = iconLabel(report_.failed() ? IconName::Error : IconName::Check,
                                report_.failed() ? currentScheme().error : currentScheme().primary, taxon);
    taxonIcon->setObjectName(report_.failed() ? QStringLiteral("taxonFailedIconLabel")
                                              : QStringLiteral("taxonCheckedIconLabel"));
    taxonRow->addWidget(taxonIcon, 0, Qt::AlignTop);
    auto* taxonTexts = new QVBoxLayout;
    taxonTexts->setSpacing(2);
    taxonTexts->addWidget(makeLabel(QStringLiteral("Taxonomic verification"), QStringLiteral("subtitle"), taxon));
    taxonTexts->addWidget(caption(report_.taxonStatus, taxon, QStringLiteral("taxonStatusLabel")));
    taxonRow->addLayout(taxonTexts, 1);
    layout->addWidget(taxon);

    layout->addWidget(makeLabel(QStringLiteral("Research suggestions are not automatically verified facts. All "
                                               "reports are kept on this device and no changes are sent to the "
                                               "shared library."),
                                QStringLiteral("smallprint"), column));

    auto* fieldsHeading =
        makeLabel(QStringLiteral("Field comparison (") + QString::number(report_.findings.size()) + QLatin1Char(')'),
                  QStringLiteral("title"), column);
    fieldsHeading->setObjectName(QStringLiteral("fieldComparisonHeadingLabel"));
    layout->addWidget(fieldsHeading);
    if (report_.findings.isEmpty())
        layout->addWidget(caption(QStringLiteral("No supported field changes identified."), column,
                                  QStringLiteral("noFindingsLabel")));
    for (const LibraryAuditFinding& finding : report_.findings) {
        CheckLine line = checkLine(findingTitle(finding), QStringLiteral("findingCheckBox"), column);
        // An empty original value is written as "[blank]", so that the line does not look cut off.
        line.texts->addWidget(caption(QStringLiteral("Current: ") +
                                          (finding.original.isEmpty() ? QStringLiteral("[blank]") : finding.original),
                                      line.row, QStringLiteral("findingCurrentLabel")));
        line.texts->addWidget(caption(QStringLiteral("Suggested: ") + finding.proposed, line.row,
                                      QStringLiteral("findingSuggestedLabel")));
        // The finding's selection key is what ends up in the set passed to the apply action, and
        // the lambda below copies it, so the handler does not depend on the loop variable.
        const QString key = finding.selectionKey();
        line.box->setProperty("selectionKey", key);
        connect(line.box, &QCheckBox::toggled, this, [this, key](bool on) {
            if (on)
                selectedFields_.insert(key);
            else
                selectedFields_.remove(key);
            updateEnablement();
        });
        layout->addWidget(line.row);
    }

    auto* photosHeading =
        makeLabel(QStringLiteral("Photo recovery (") + QString::number(report_.photos.size()) + QLatin1Char(')'),
                  QStringLiteral("title"), column);
    photosHeading->setObjectName(QStringLiteral("photoRecoveryHeadingLabel"));
    layout->addWidget(photosHeading);
    if (report_.photos.isEmpty())
        layout->addWidget(
            caption(QStringLiteral("No new photographs were found."), column, QStringLiteral("noPhotosLabel")));

    auto* search = new CollapsibleSection(QStringLiteral("Manual image search for missing photographs"), false, column);
    search->setObjectName(QStringLiteral("manualImageSearchSection"));
    // An explicit minimum width overrides the button's size hint in the layout, so a long heading
    // cannot force the whole column to be wider than the window.
    search->headerButton()->setMinimumWidth(1);
    search->content()->addWidget(caption(QStringLiteral("Search by image part, then add photos through Edit Mode. "
                                                        "Search results may be incorrectly identified or have "
                                                        "restricted rights."),
                                         search->contentWidget()));
    // There is one button for each photo category of the entry's kind, including categories for
    // which the report already has a candidate.
    for (const auto& [category, label] : photoLabels) {
        auto* link = makeButton(label, QStringLiteral("text"), search->contentWidget());
        link->setObjectName(QStringLiteral("imageSearchButton"));
        link->setIcon(makeIcon(IconName::Search));
        link->setStyleSheet(QStringLiteral("text-align: left;"));
        const QUrl url = imageSearchUrl(report_.latin, label);
        link->setToolTip(url.toString());
        connect(link, &QPushButton::clicked, this,
                [this, url] { openHttpsLink(url.toString(QUrl::FullyEncoded), this); });
        search->content()->addWidget(link);
    }
    layout->addWidget(search);

    for (const ResearchPhoto& photo : report_.photos) {
        // The thumbnail is created without a parent; checkLine() gives it one by placing it in the
        // row.
        auto* thumb = new PhotoThumbnailWidget(photo.file, QSize(76, 72), 152, 6);
        thumb->setObjectName(QStringLiteral("candidateThumbnailWidget"));
        // A category that the entry's kind has no label for is shown under its raw key instead of
        // an empty title.
        CheckLine line = checkLine(photoLabels.value(photo.category, photo.category), QStringLiteral("photoCheckBox"),
                                   column, thumb);
        auto* source =
            new ElidedLabel(QStringLiteral("Source: ") + photo.pageUrl, 3, QStringLiteral("caption"), line.row);
        source->setObjectName(QStringLiteral("photoSourceLabel"));
        line.texts->addWidget(source);
        line.texts->addWidget(
            caption(QStringLiteral("Photographer: ") + photo.author + QStringLiteral(" · Rights: ") + photo.license,
                    line.row, QStringLiteral("photoCreditLabel")));
        auto* open = makeButton(QStringLiteral("Open original photograph page"), QStringLiteral("text"), line.row);
        open->setObjectName(QStringLiteral("openPhotoPageButton"));
        open->setIcon(makeIcon(IconName::OpenInNew));
        const QString page = photo.pageUrl;
        connect(open, &QPushButton::clicked, this, [this, page] { openHttpsLink(page, this); });
        line.texts->addWidget(open, 0, Qt::AlignLeft);
        // Photographs are selected by category, not by file or position, so the set holds a
        // category at most once. The apply action receives these same category keys.
        const QString category = photo.category;
        line.box->setProperty("category", category);
        connect(line.box, &QCheckBox::toggled, this, [this, category](bool on) {
            if (on)
                selectedPhotos_.insert(category);
            else
                selectedPhotos_.remove(category);
            updateEnablement();
        });
        layout->addWidget(line.row);
    }

    // The warnings section is left out when there are none, unlike the sources section below,
    // which is built even with a count of zero.
    if (!report_.warnings.isEmpty()) {
        auto* warnings = new CollapsibleSection(QStringLiteral("Warnings and missing information (") +
                                                    QString::number(report_.warnings.size()) + QLatin1Char(')'),
                                                report_.failed(), column);
        warnings->setObjectName(QStringLiteral("warningsSection"));
        warnings->headerButton()->setMinimumWidth(1);
        for (const QString& warning : report_.warnings) {
            auto* row = new QWidget(warnings->contentWidget());
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 2, 0, 2);
            rowLayout->addWidget(iconLabel(IconName::Warning, currentScheme().tertiary, row), 0, Qt::AlignTop);
            rowLayout->addWidget(caption(warning, row, QStringLiteral("warningLabel")), 1);
            warnings->content()->addWidget(row);
        }
        layout->addWidget(warnings);
    }

    auto* sources = new CollapsibleSection(QStringLiteral("Research sources (") +
                                               QString::number(report_.sources.size()) + QLatin1Char(')'),
                                           false, column);
    sources->setObjectName(QStringLiteral("researchSourcesSection"));
    sources->headerButton()->setMinimumWidth(1);
    for (const QString& address : report_.sources) {
        auto* row = new QWidget(sources->contentWidget());
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        // Selectable and wrapped anywhere, since addresses have no spaces to break at; two lines at most.
        auto* text = new QPlainTextEdit(address, row);
        text->setObjectName(QStringLiteral("sourceTextEdit"));
        text->setReadOnly(true);
        text->setFrameShape(QFrame::NoFrame);
        text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // With both scroll bars off, an address longer than two lines is cut off on screen, but
        // the button beside it still opens the full address.
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setStyleSheet(
            QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; font-size: 12px; }"));
        QFont small = text->font();
        // The size from the style sheet is set on the font as well, because the fixed height below
        // is computed from the widget's font metrics and has to match the text actually drawn.
        small.setPixelSize(12);
        text->setFont(small);
        text->document()->setDocumentMargin(0);
        // The height is two lines plus four pixels: a line spacing of 15 gives 34. The document
        // margin is set to zero above so that it takes nothing from this height.
        text->setFixedHeight(text->fontMetrics().lineSpacing() * 2 + 4);
        rowLayout->addWidget(text, 1);
        auto* open = new QToolButton(row);
        open->setObjectName(QStringLiteral("openSourceButton"));
        open->setIcon(makeIcon(IconName::OpenInNew));
        open->setIconSize(QSize(18, 18));
        open->setFixedSize(32, 32);
        open->setToolTip(QStringLiteral("Open in browser"));
        connect(open, &QToolButton::clicked, this, [this, address] { openHttpsLink(address, this); });
        rowLayout->addWidget(open, 0, Qt::AlignTop);
        sources->content()->addWidget(row);
    }
    layout->addWidget(sources);

    reviewButton_ = makeButton(QStringLiteral("Review selected items in Edit Mode"), QStringLiteral("filled"), column);
    reviewButton_->setObjectName(QStringLiteral("reviewSelectedButton"));
    reviewButton_->setIcon(makeIcon(IconName::Edit, currentScheme().onPrimary));
    connect(reviewButton_, &QPushButton::clicked, this, &AuditReportPage::review);
    layout->addSpacing(6);
    layout->addWidget(reviewButton_, 0, Qt::AlignLeft);
    layout->addWidget(makeLabel(QStringLiteral("Photos with unknown or restrictive rights require permission before "
                                               "redistribution. Each proposed edit must be approved in the ordinary "
                                               "editor."),
                                QStringLiteral("smallprint"), column));
    // The stretch takes up spare height, so a short report stays at the top instead of spreading
    // its sections apart.
    layout->addStretch();
}

void AuditReportPage::updateEnablement()
{
    // A tick in either set is enough. While an apply is running the button stays disabled, even
    // though the check boxes can still be changed and call this again.
    reviewButton_->setEnabled(!busy_ && (!selectedFields_.isEmpty() || !selectedPhotos_.isEmpty()));
}

void AuditReportPage::review()
{
    // The conditions are tested again here, together with a missing apply action, so the method
    // does not rely on the button's state alone.
    if (busy_ || (selectedFields_.isEmpty() && selectedPhotos_.isEmpty()) || !apply_)
        return;
    // Busy must be set before the action is called, because the action may call back at once, for
    // example when authorization is refused. Setting it afterwards would leave the page busy for
    // good.
    busy_ = true;
    updateEnablement();
    QPointer<AuditReportPage> guard(this);
    // The action gets copies of the sets, so ticks changed while it runs do not alter what is
    // applied. It has to call back for the button to be enabled again; the guard covers a page
    // destroyed in the meantime.
    apply_(report_, QSet<QString>(selectedFields_), QSet<QString>(selectedPhotos_), [guard](bool saved) {
        if (!guard)
            return;
        guard->busy_ = false;
        guard->updateEnablement();
        if (saved) {
            // The signal goes out before closing, while the page still exists for its listeners.
            Q_EMIT guard->applied();
            guard->close_();
        }
    });
}

void AuditReportPage::close_()
{
    // Inside a page stack the stack removes the page; a page shown as its own window closes
    // itself. A page embedded in some other widget stays where it is.
    if (PageStack* stack = PageStack::of(this))
        stack->closePage(this);
    else if (isWindow())
        close();
}

void applyAuditSelections(QWidget* context, PlantStorage& storage, const LibraryAuditReport& report,
                          const QSet<QString>& fieldKeys, const QSet<QString>& photoCategories,
                          std::function<void(bool)> done)
{
    // The tests run from left to right, so authorization is requested only when something is
    // ticked. The caller still gets its answer through done(false), which lets the report page
    // leave its busy state.
    if ((fieldKeys.isEmpty() && photoCategories.isEmpty()) || !HomeAuthorization::authorize() || !context) {
        done(false);
        return;
    }
    // The lambdas keep a plain pointer, so the storage has to outlive both the background check
    // and the editor.
    PlantStorage* library = &storage;
    QPointer<QWidget> guard(context);
    runInBackground(
        context,
        [library, report, fieldKeys, photoCategories] {
            // The report and both sets were captured by value, because this call runs after the
            // surrounding function may have returned.
            return AuditApply::prepare(*library, report, fieldKeys, photoCategories);
        },
        [guard, library, done](TaskOutcome<AuditApplyCheck> outcome) {
            // There are two separate ways to fail: an error raised while checking, shown with a
            // prefix, and a check that finished but refused, whose sentence is shown as it stands
            // below.
            if (!outcome.ok()) {
                notice(guard, QStringLiteral("Unable to apply audit results: ") + outcome.error);
                done(false);
                return;
            }
            if (!outcome.value->plan) {
                notice(guard, outcome.value->refusal);
                done(false);
                return;
            }
            // The plan is copied out of the outcome, because the confirmation below may be
            // answered after this callback has ended.
            const AuditApplyPlan plan = *outcome.value->plan;
            auto openEditor = [guard, library, plan, done] {
                // The context can disappear while the confirmation is open, so it is tested again
                // just before the editor is created.
                if (!guard) {
                    done(false);
                    return;
                }
                auto* editor = new PlantEditorPage(*library, plan.copy, EditorOptions{true, plan.photos, {}});
                openPlantEditor(guard, editor, [done](bool saved) { done(saved); });
            };
            // Field values alone raise no question of rights, so the editor opens directly; a
            // single photograph is enough to require the confirmation.
            if (plan.photos.isEmpty()) {
                openEditor();
                return;
            }
            confirm(guard, QStringLiteral("Review photograph permissions"),
                    QStringLiteral("Some candidate images may have unknown or restrictive rights. Please verify your "
                                   "permission before sharing or publishing copies. Continue to the editor for "
                                   "individual approval?"),
                    QStringLiteral("Review in editor"), [openEditor, done](bool confirmed) {
                        if (confirmed)
                            openEditor();
                        else
                            done(false);
                    });
        });
}

AuditReportPage* openAuditReport(QWidget* context, PlantStorage& storage, const LibraryAuditReport& report,
                                 std::function<void()> closed)
{
    PlantStorage* library = &storage;
    // The action is handed to the constructor before the page exists, so it captures this shared
    // holder, which is filled in right afterwards. If the page is destroyed, the holder reads null
    // and applyAuditSelections() answers done(false).
    auto self = std::make_shared<QPointer<QWidget>>();
    auto* page =
        new AuditReportPage(report, [self, library](const LibraryAuditReport& r, const QSet<QString>& fields,
                                                    const QSet<QString>& photos, std::function<void(bool)> done) {
            // The editor goes over the report page, so leaving it unsaved comes back to the ticked report.
            applyAuditSelections(self->data(), *library, r, fields, photos, std::move(done));
        });
    *self = page;
    QPointer<QWidget> guard(context);
    // The closed callback hangs on the page's destruction, so it runs however the page goes away.
    // With the context as receiver, it is dropped if the context is destroyed first.
    QObject::connect(page, &QObject::destroyed, context, [guard, closed] {
        if (guard && closed)
            closed();
    });
    if (PageStack* stack = PageStack::of(context)) {
        stack->push(page);
    } else {
        // Without a stack the page is a window of its own, and closing a window normally only
        // hides it. Deleting it on close is what triggers the destroyed connection above, and so
        // the closed callback.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->resize(900, 760);
        page->show();
    }
    return page;
}
