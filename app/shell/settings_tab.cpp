/*
 * Builds the settings tab as one vertical column and turns the user's choices into signals;
 * nothing is stored here. The constructor lays out the sections in reading order and leaves three
 * places open, which addSection, addFlowEntry and setExchangeCard fill later, while
 * setPhotoReduction extends the photograph section. State flows in through showAppearance and
 * showPhotoReduction, and out through themeChosen, accentChosen, photoReductionChosen and
 * reviewRequested. The controls are wired to their click signals, which Qt emits for user action
 * and not for setChecked, so showing a stored choice does not send it out again.
 */
#include "shell/settings_tab.h"

#include "core/diagnostics_log.h"
#include "core/external_link.h"
#include "review/review_entries_widget.h"
#include "ui/dialogs.h"
#include "ui/flow_widget.h"
#include "ui/widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Draws the sample disc of an accent chip, 18 logical pixels wide and painted at twice that
// resolution so it stays sharp on a scaled display.
QIcon colourDisc(const QColor& colour)
{
    // 36 x 36 real pixels. With the ratio of 2 set before the painter opens, the drawing below
    // works in 18 x 18 logical coordinates.
    QPixmap pm(QSize(18, 18) * 2);
    pm.setDevicePixelRatio(2);
    // A new QPixmap holds undefined pixels, so the area around the disc has to be cleared first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A mid-grey rim shows the disc on light and dark surfaces alike (black on dark, white on light).
    p.setPen(QPen(QColor(128, 128, 128, 220), 1.2));
    p.setBrush(colour);
    // The circle runs from 1 to 17, and half of the 1.2 pen lies outside it, so the rim spans 0.4
    // to 17.6 and is not clipped by the 18 pixel edge.
    p.drawEllipse(QRectF(1, 1, 16, 16));
    return QIcon(pm);
}

} // namespace

// The order of the calls is the order on screen. The layout must be a QVBoxLayout, because
// addSection casts it back to that type, and the members that the add and set methods use are all
// filled by the time this returns.
SettingsTab::SettingsTab(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsTab"));
    // The tab scrolls; its height follows its width (wrapped texts). Its minimum height, measured with every
    // text wrapped at its narrowest, would otherwise leave a long empty stretch below the last entry.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(14);
    layout->addWidget(buildAppearance());
    layout->addWidget(buildPhotographs());
    layout->addWidget(makeDivider(this));
    // One list: the flow entries of other areas, then the two review entries, evenly spaced.
    flowEntries_ = new QVBoxLayout;
    flowEntries_->setSpacing(4);
    layout->addLayout(flowEntries_);
    // This widget goes in first and stays the last item of the list: addFlowEntry counts back from
    // it, so nothing may be appended after it.
    flowEntries_->addWidget(
        new ReviewEntriesWidget([this](bool instructor) { Q_EMIT reviewRequested(instructor); }, this));
    layout->addWidget(makeDivider(this));
    // Taken here, before the edition heading is added, so it marks the gap between the flow
    // entries and the edition text. Two sections, a divider, the flow list and another divider
    // make it 5. An item added or removed above this line is counted by itself, but one inserted
    // there later would make the index stale.
    nextSectionIndex_ = layout->count();

    addHeading(layout, QStringLiteral("Standalone Edition"), QStringLiteral("editionHeadingLabel"));
    auto* version = makeLabel(QStringLiteral("Version 0.4.8 - Offline plant portfolio. No account or network "
                                             "connection is required."),
                              QString(), this);
    version->setObjectName(QStringLiteral("editionTextLabel"));
    layout->addWidget(version);
    // An empty layout that holds the place of the exchange card between the edition text and the
    // next divider until setExchangeCard is called.
    exchangeSlot_ = new QVBoxLayout;
    layout->addLayout(exchangeSlot_);
    layout->addWidget(makeDivider(this));
    layout->addWidget(buildAbout());
    // Takes up spare height at the bottom, so the sections keep their own heights instead of being
    // spread out.
    layout->addStretch();
}

// Sections appear in call order, because the index moves past both the section and its divider.
// The first call puts them at 5 and 6 and leaves the index at 7, where the next section goes.
void SettingsTab::addSection(QWidget* section)
{
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    section->setParent(this);
    layout->insertWidget(nextSectionIndex_++, section);
    layout->insertWidget(nextSectionIndex_++, makeDivider(this));
}

// Creates themeGroup_ and accentChips_, which showAppearance later sets; until then no theme
// segment is checked here.
QWidget* SettingsTab::buildAppearance()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    addHeading(layout, QStringLiteral("Appearance"), QStringLiteral("appearanceHeadingLabel"));
    auto* text = makeLabel(QStringLiteral("Select system, light or dark appearance and a color scheme. Choices are "
                                          "saved on this device."),
                           QString(), box);
    text->setObjectName(QStringLiteral("appearanceTextLabel"));
    layout->addWidget(text);

    // A segmented three-way selector.
    auto* segments = new QWidget(box);
    segments->setObjectName(QStringLiteral("themeSelector"));
    auto* segLayout = new QHBoxLayout(segments);
    segLayout->setContentsMargins(0, 4, 0, 4);
    segLayout->setSpacing(0);
    // The group only links the buttons and does not own them: it belongs to the tab, the buttons
    // to the segments widget.
    themeGroup_ = new QButtonGroup(this);
    themeGroup_->setExclusive(true);
    const struct {
        const char* label;
        ThemeMode mode;
        const char* name;
        const char* segment;
    } modes[] = {{"System", ThemeMode::System, "themeSystemButton", "first"},
                 {"Light", ThemeMode::Light, "themeLightButton", "middle"},
                 {"Dark", ThemeMode::Dark, "themeDarkButton", "last"}};
    for (const auto& m : modes) {
        auto* b = new QPushButton(QString::fromLatin1(m.label), segments);
        b->setObjectName(QString::fromLatin1(m.name));
        b->setProperty("segment", QString::fromLatin1(m.segment));
        b->setCheckable(true);
        // One of three, so assistive technology presents the segments as radio buttons.
        b->setAutoExclusive(true);
        b->setMinimumWidth(110);
        b->setCursor(Qt::PointingHandCursor);
        // The enum value serves as the button's id. The click handler below casts it back to a
        // ThemeMode and showAppearance finds the button by it, so both rely on this numbering.
        themeGroup_->addButton(b, int(m.mode));
        segLayout->addWidget(b);
    }
    segLayout->addStretch();
    connect(themeGroup_, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT themeChosen(ThemeMode(id)); });
    layout->addWidget(segments);

    auto* accentLabel = makeLabel(QStringLiteral("Accent colors"), QStringLiteral("subtitle"), box);
    accentLabel->setObjectName(QStringLiteral("accentHeadingLabel"));
    layout->addWidget(accentLabel);
    auto* flow = new FlowWidget(box);
    for (const Accent& accent : accentTable()) {
        auto* chip = new Chip(accent.name);
        chip->setObjectName(QStringLiteral("accent%1Chip").arg(accent.name));
        chip->setIconSize(QSize(18, 18));
        chip->setLeadingIcon(colourDisc(accent.color));
        // One accent of several: a radio button to assistive technology, never unchecked by a click.
        chip->setAutoExclusive(true);
        flow->add(chip);
        // The click handler and showAppearance both walk this list, so a chip left out of it would
        // not follow the selection.
        accentChips_.append(chip);
        // The name is captured by value because the handler runs long after the loop's reference
        // to the table entry has ended.
        connect(chip, &Chip::clicked, this, [this, chip, name = accent.name](bool checked) {
            // A chip is deselected only by choosing another one.
            if (!checked) {
                // The click has already changed the chip when this runs, so the check is put back,
                // and returning here keeps accentChosen from being sent.
                chip->setChecked(true);
                return;
            }
            for (Chip* other : accentChips_)
                if (other != chip)
                    other->setChecked(false);
            Q_EMIT accentChosen(name);
        });
    }
    layout->addWidget(flow);
    return box;
}

// The checkbox starts checked and stays so until showPhotoReduction gives it the stored choice.
QWidget* SettingsTab::buildPhotographs()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("photoSettingsWidget"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* heading = makeLabel(QStringLiteral("Photographs"), QStringLiteral("subtitle"), box);
    heading->setObjectName(QStringLiteral("photoSettingsHeadingLabel"));
    layout->addWidget(heading);
    reducePhotos_ = new QCheckBox(QStringLiteral("Reduce large photographs when adding them"), box);
    reducePhotos_->setObjectName(QStringLiteral("reducePhotosCheckBox"));
    reducePhotos_->setChecked(true);
    reducePhotos_->setCursor(Qt::PointingHandCursor);
    // Uses clicked rather than toggled: toggled would also fire from showPhotoReduction and report
    // a stored value as a new choice.
    connect(reducePhotos_, &QCheckBox::clicked, this, [this](bool checked) { Q_EMIT photoReductionChosen(checked); });
    layout->addWidget(reducePhotos_);
    auto* text =
        makeLabel(QStringLiteral("Photographs over 2560 pixels on their long side or over 1.5 MB are stored as "
                                 "JPEG at 2560 pixels, "
                                 "so a whole portfolio fits in a backup. Location and device details are "
                                 "removed from every photograph either way; photographs already stored do "
                                 "not change."),
                  QStringLiteral("caption"), box);
    text->setObjectName(QStringLiteral("reducePhotosTextLabel"));
    layout->addWidget(text);
    // Kept so that setPhotoReduction can append its widget below the caption.
    photoSettings_ = layout;
    return box;
}

// Adding the widget to the layout moves it from the tab into the photograph box, which then owns
// it. A second call adds below the first widget and replaces nothing.
void SettingsTab::setPhotoReduction(QWidget* widget)
{
    widget->setParent(this);
    photoSettings_->addWidget(widget);
}

void SettingsTab::showPhotoReduction(bool reduce)
{
    reducePhotos_->setChecked(reduce);
}

// Holds the about card, with the credits and the log folder button, and the small print below it.
QWidget* SettingsTab::buildAbout()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    addHeading(layout, QStringLiteral("About"), QStringLiteral("aboutHeadingLabel"));
    auto* card = new Card(box);
    auto* title = makeLabel(QStringLiteral("Sorrelane — v0.4.7 development"), QStringLiteral("subtitle"), card);
    title->setObjectName(QStringLiteral("aboutTitleLabel"));
    card->body()->addWidget(title);
    auto* credits = makeLabel(QStringLiteral("A plant-materials portfolio for horticulture students and their "
                                             "instructors.\nBuilt with Qt 6, SQLite, OpenSSL and nlohmann/json. "
                                             "Reference list: NC landscape plant identification courses."),
                              QStringLiteral("caption"), card);
    credits->setObjectName(QStringLiteral("aboutCreditsLabel"));
    card->body()->addWidget(credits);
    // The diagnostics log and crash reports, for a user asked to send them.
    auto* logs = makeButton(QStringLiteral("Open log folder"), QStringLiteral("outlined"), card);
    logs->setObjectName(QStringLiteral("openLogFolderButton"));
    logs->setAccessibleName(QStringLiteral("Open log folder"));
    auto* logsRow = new QHBoxLayout;
    logsRow->addWidget(logs);
    logsRow->addStretch();
    card->body()->addLayout(logsRow);
    connect(logs, &QPushButton::clicked, this, [this] {
        const QString folder = DiagnosticsLog::logFolder();
        // An empty reason means the folder was opened. Otherwise the text, either the one for a
        // session without a log or the one from the failed opening, is shown to the user.
        const QString reason =
            folder.isEmpty() ? QStringLiteral("No log is kept in this session.") : openLocalFolderOrReason(folder);
        if (!reason.isEmpty())
            notice(this, reason);
    });
#ifdef _WIN32
    // The Windows release ships these libraries beside the program, with their notices.
    auto* licenses = makeLabel(
        QStringLiteral("Libraries shipped: Qt 6.4 (GNU LGPL 3), SQLite (public domain), OpenSSL 3 libcrypto "
                       "(Apache 2.0), libcurl (curl licence), libzip (BSD), libxml2 (MIT), zlib (zlib licence), "
                       "nlohmann/json (MIT) and the MinGW-w64 runtime (GPL 3 with the GCC Runtime Library "
                       "Exception; winpthreads MIT). Their licence notices are in the LICENSES folder beside "
                       "Sorrelane.exe."),
        QStringLiteral("caption"), card);
    licenses->setObjectName(QStringLiteral("aboutLicensesLabel"));
    card->body()->addWidget(licenses);
#endif
    layout->addWidget(card);
    auto* small = makeLabel(QStringLiteral("App passwords are action locks, not SQLite encryption. Keep private "
                                           "backups and never share API keys or private library access tokens."),
                            QStringLiteral("smallprint"), box);
    small->setObjectName(QStringLiteral("aboutSmallPrintLabel"));
    layout->addWidget(small);
    return box;
}

void SettingsTab::addFlowEntry(QWidget* entry)
{
    // Inserts just above the review entries. With only those present the count is 1 and the entry
    // goes to 0; the next one finds a count of 2 and goes to 1, which keeps call order.
    flowEntries_->insertWidget(flowEntries_->count() - 1, entry);
}

void SettingsTab::setExchangeCard(QWidget* card)
{
    // Appends to the reserved place, so a second card would stand below the first one.
    exchangeSlot_->addWidget(card);
}

void SettingsTab::showAppearance(ThemeMode mode, const QString& accent)
{
    // button() answers null for an id that has no segment, and the current selection then stays as
    // it is.
    if (auto* b = themeGroup_->button(int(mode)))
        b->setChecked(true);
    // Chips are matched by their text, which was set from the accent's name, so `accent` must be
    // spelt exactly as in the accent table.
    for (Chip* chip : accentChips_)
        chip->setChecked(chip->text() == accent);
}
