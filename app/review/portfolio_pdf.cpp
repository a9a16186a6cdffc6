#include "review/portfolio_pdf.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/parallel_for.h"
#include "entry/entry_field_layout.h"
#include "entry/plant_detail_content.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"
#include "storage/photo.h"
#include "storage/storage.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSet>
#include <QTextLayout>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace PortfolioPdf {
namespace {

// Page geometry in points: the writer's resolution is 72 dots per inch, so one unit is one point.
constexpr int Resolution = 72;
constexpr qreal Margin = 54;    // three quarters of an inch
constexpr qreal HeaderGap = 22; // from the top of the text area up to the running header's baseline
constexpr qreal FooterGap = 26; // from the bottom of the text area down to the page number's baseline
constexpr qreal PhotoMaxWidth = 324;
constexpr qreal PhotoMaxHeight = 216;
// A photograph is never printed coarser than this (points per pixel at 150 dots per inch), so a small
// image stays small instead of being blown up, and never decoded finer than 300 dots per inch.
constexpr qreal MaxPointsPerPixel = 72.0 / 150.0;
constexpr qreal DecodeDotsPerPoint = 300.0 / 72.0;

const QString CancelledText = QStringLiteral("The export was cancelled.");

QString nameKey(const QString& latin)
{
    return latin.trimmed().toLower();
}

const QHash<QString, QString>& batchByName()
{
    // Built on first use; the course list is loaded at startup, before any export.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        for (const NcCppEntry& e : NcCppBatches::entries())
            out.insert(nameKey(e.scientificName), e.section);
        return out;
    }();
    return table;
}

// A hybrid's leading "×" does not move it to the end of the list.
QString sortName(const QString& latin)
{
    QString name = latin.trimmed();
    if (name.startsWith(QChar(0x00D7)))
        name = name.mid(1).trimmed();
    return name.toCaseFolded();
}

QString pluralKind(const QString& kind)
{
    if (kind == EntryTypes::Plant)
        return QStringLiteral("Plants");
    if (kind == EntryTypes::Disease)
        return QStringLiteral("Diseases");
    if (kind == EntryTypes::Insect)
        return QStringLiteral("Insects");
    return QStringLiteral("Weeds");
}

QString choiceText(const PortfolioChoice& choice)
{
    switch (choice.scope) {
    case PortfolioChoice::Scope::CourseBatch: return QStringLiteral("Course batch: ") + choice.value;
    case PortfolioChoice::Scope::EntryKind: return QStringLiteral("Entry kind: ") + pluralKind(choice.value);
    case PortfolioChoice::Scope::AllEntries: break;
    }
    return QStringLiteral("All entries");
}

bool hasText(const QString& value)
{
    return !value.trimmed().isEmpty();
}

// Whether the writing side gave up: the document is not finished for nothing.
struct Abandon {
    std::atomic<bool> flag{false};
};
thread_local const Abandon* abandonOfThisThread = nullptr;

void checkCancel(const PortfolioProgress* progress)
{
    if (progress && progress->cancel.load())
        throw StateError(CancelledText);
    if (abandonOfThisThread && abandonOfThisThread->flag.load())
        throw StateError(QStringLiteral("The portfolio could not be written."));
}

// Where and how large a photograph is printed, decided from its header alone so that the measuring pass
// and the drawing pass place every photograph alike.
struct PhotoGeometry {
    QSizeF printed; // points
    QSize decoded;  // pixels asked of the decoder, before the orientation is applied
    bool readable = false;
};

PhotoGeometry photoGeometry(const QString& path)
{
    PhotoGeometry g;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize raw = reader.size();
    if (!raw.isValid() || raw.isEmpty()) {
        g.printed = QSizeF(PhotoMaxWidth, 36);
        return g;
    }
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSizeF shown = turned ? QSizeF(raw.height(), raw.width()) : QSizeF(raw);
    const qreal scale = std::min({PhotoMaxWidth / shown.width(), PhotoMaxHeight / shown.height(), MaxPointsPerPixel});
    g.printed = shown * scale;
    // Never more pixels than the file holds.
    const qreal decodeScale = std::min(1.0, scale * DecodeDotsPerPoint);
    g.decoded = QSize(std::max(1, qRound(raw.width() * decodeScale)), std::max(1, qRound(raw.height() * decodeScale)));
    g.readable = true;
    return g;
}

struct Fonts {
    QFont body, label, heading, section, title, titleItalic, subtitle, small, coverTitle, coverName;
    Fonts()
    {
        // Without shaping no ligatures are formed, so the document's text reads back as typed ("fl", not "ﬂ").
        body.setStyleStrategy(QFont::PreferNoShaping);
        body.setPointSizeF(10);
        label = small = heading = section = title = titleItalic = subtitle = coverTitle = coverName = body;
        label.setBold(true);
        small.setPointSizeF(8.5);
        heading.setPointSizeF(13);
        heading.setBold(true);
        section.setPointSizeF(11);
        section.setBold(true);
        titleItalic.setPointSizeF(20);
        titleItalic.setItalic(true);
        title.setPointSizeF(20);
        subtitle.setPointSizeF(13);
        coverTitle.setPointSizeF(30);
        coverTitle.setBold(true);
        coverName.setPointSizeF(18);
    }
};

// Lays the document out page by page. Run once without a painter to count pages and learn where every
// entry starts, then again with one to draw; both passes take exactly the same decisions.
class Composer {
public:
    Composer(QPdfWriter& writer, QPainter* painter, const Fonts& fonts, QString studentName, int totalPages)
        : writer_(writer), painter_(painter), fonts_(fonts), student_(std::move(studentName)), total_(totalPages)
    {
        const QSizeF page = writer.pageLayout().fullRectPoints().size();
        area_ = QRectF(Margin, Margin, page.width() - 2 * Margin, page.height() - 2 * Margin);
        y_ = area_.top();
    }

    int page() const { return page_; }
    qreal width() const { return area_.width(); }

    // Starts the next page; `header` is shown in its running header.
    void newPage(const QString& header)
    {
        if (painter_)
            writer_.newPage();
        ++page_;
        header_ = header;
        y_ = area_.top();
        decoratePage();
    }
    // The running header for pages an entry continues onto.
    void setHeader(const QString& header) { header_ = header; }

    void space(qreal points)
    {
        y_ += points;
        if (y_ > area_.bottom())
            newPage(header_);
    }

    // Makes sure `height` fits below the current position, starting a new page when not.
    void ensure(qreal height)
    {
        if (y_ + height > area_.bottom() && y_ > area_.top())
            newPage(header_);
    }

    // A wrapped paragraph; lines break across pages. `italicLength` characters from the start are italic.
    // Returns the baseline of its first line on its page (for a page number beside it).
    qreal text(const QString& value, const QFont& font, qreal indent = 0, qreal after = 3, int italicLength = 0,
               qreal rightReserve = 0)
    {
        QString shown = value;
        shown.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
        shown.replace(u'\n', QChar::LineSeparator);
        shown.replace(u'\r', QChar::LineSeparator);
        QTextLayout layout(shown, font, &writer_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        if (italicLength > 0) {
            QTextLayout::FormatRange range;
            range.start = 0;
            range.length = italicLength;
            range.format.setFontItalic(true);
            layout.setFormats({range});
        }
        std::vector<QTextLine> lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area_.width() - indent - rightReserve);
            lines.push_back(line);
        }
        layout.endLayout();
        qreal firstBaseline = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            QTextLine& line = lines[i];
            ensure(line.height());
            if (i == 0)
                firstBaseline = y_ + line.ascent();
            if (painter_)
                line.draw(painter_, QPointF(area_.left() + indent, y_ - line.y()));
            y_ += line.height();
        }
        y_ += after;
        return firstBaseline;
    }

    // Right-aligned text on the baseline `baseline` of the current page.
    void rightText(const QString& value, const QFont& font, qreal baseline)
    {
        if (!painter_)
            return;
        painter_->setFont(font);
        const qreal w = QFontMetricsF(font, &writer_).horizontalAdvance(value);
        painter_->drawText(QPointF(area_.right() - w, baseline), value);
    }

    void rule()
    {
        ensure(8);
        if (painter_) {
            painter_->save();
            painter_->setPen(QPen(QColor(150, 150, 150), 0.5));
            painter_->drawLine(QPointF(area_.left(), y_ + 3), QPointF(area_.right(), y_ + 3));
            painter_->restore();
        }
        y_ += 8;
    }

    // A photograph with its caption lines kept on the same page.
    void photo(const QString& path, const PhotoGeometry& g, const QStringList& caption)
    {
        const QFontMetricsF metrics(fonts_.small, &writer_);
        ensure(g.printed.height() + 4 + caption.size() * metrics.height());
        const QRectF box(QPointF(area_.left(), y_), g.printed);
        if (painter_) {
            QImage image;
            if (g.readable) {
                QImageReader reader(path);
                reader.setAutoTransform(true);
                reader.setScaledSize(g.decoded);
                image = reader.read();
            }
            if (!image.isNull()) {
                painter_->drawImage(box, image);
            } else {
                painter_->save();
                painter_->setPen(QPen(QColor(150, 150, 150), 0.5));
                painter_->drawRect(box);
                painter_->setFont(fonts_.small);
                painter_->drawText(box, Qt::AlignCenter, QStringLiteral("The photograph could not be read."));
                painter_->restore();
            }
        }
        y_ += g.printed.height() + 4;
        for (const QString& line : caption)
            text(line, fonts_.small, 0, 0);
        y_ += 8;
    }

    // The cover sits at a fixed height on page 1.
    void moveTo(qreal fraction) { y_ = area_.top() + area_.height() * fraction; }

private:
    void decoratePage()
    {
        if (!painter_ || page_ == 1)
            return;
        painter_->save();
        painter_->setPen(QColor(90, 90, 90));
        painter_->setFont(fonts_.small);
        const QFontMetricsF metrics(fonts_.small, &writer_);
        const qreal top = area_.top() - HeaderGap;
        const QString left =
            student_.isEmpty() ? QStringLiteral("Plant portfolio") : student_ + QStringLiteral(" · Plant portfolio");
        painter_->drawText(QPointF(area_.left(), top), left);
        const qreal room = area_.width() - metrics.horizontalAdvance(left) - 24;
        const QString right = metrics.elidedText(header_, Qt::ElideRight, std::max<qreal>(room, 0));
        painter_->drawText(QPointF(area_.right() - metrics.horizontalAdvance(right), top), right);
        painter_->setPen(QPen(QColor(170, 170, 170), 0.5));
        painter_->drawLine(QPointF(area_.left(), top + 5), QPointF(area_.right(), top + 5));
        painter_->setPen(QColor(90, 90, 90));
        const QString number = QStringLiteral("Page %1 of %2").arg(page_).arg(total_);
        painter_->drawText(
            QPointF(area_.center().x() - metrics.horizontalAdvance(number) / 2, area_.bottom() + FooterGap), number);
        painter_->restore();
    }

    QPdfWriter& writer_;
    QPainter* painter_;
    const Fonts& fonts_;
    QString student_;
    int total_;
    QRectF area_;
    qreal y_ = 0;
    int page_ = 1;
    QString header_;
};

struct Document {
    PlantStorage& storage;
    const QList<Plant>& entries;
    const QHash<QString, QList<Photo>>& photos;
    QString student;
    QString date;
    QString scope;
};

void composeEntry(Composer& c, const Fonts& f, PlantStorage& storage, const Plant& plant, const QList<Photo>& photos,
                  PortfolioProgress* progress)
{
    const QString kind = EntryTypes::kind(plant);
    c.newPage(plant.latin);
    c.text(plant.latin, f.titleItalic, 0, 2);
    if (hasText(plant.common))
        c.text(plant.common, f.subtitle, 0, 4);
    c.text(QStringLiteral("Kind: ") + kind + QStringLiteral(" · Course batch: ") + courseBatchOf(plant), f.small, 0, 4);
    c.rule();

    auto row = [&](const QString& label, const QString& value) {
        c.ensure(40);
        c.text(label, f.label, 0, 1);
        c.text(value, f.body, 12, 5);
    };
    if (kind == EntryTypes::Plant) {
        for (const EntryFieldLayout::Section& s : EntryFieldLayout::plantSections()) {
            QList<int> filled;
            for (int n = s.first; n <= s.last; ++n)
                if (n != 2 && n != 4 && !Plant::isPhotoRow(n) && hasText(plant.field(n)))
                    filled.append(n);
            if (filled.isEmpty())
                continue;
            c.ensure(60);
            c.text(s.title, f.section, 0, 4);
            for (int n : filled)
                row(Catalog::label(n), plant.field(n));
            c.space(4);
        }
    } else {
        const QList<PlantDetailContent::Row> rows = PlantDetailContent::kindFieldRows(plant);
        if (!rows.isEmpty()) {
            c.ensure(60);
            c.text(QStringLiteral("Details"), f.section, 0, 4);
            for (const PlantDetailContent::Row& r : rows)
                row(r.title, r.body);
            c.space(4);
        }
    }

    const QList<PlantDetailContent::Row> traits = PlantDetailContent::traitRows(plant);
    if (!traits.isEmpty()) {
        c.ensure(60);
        c.text(QStringLiteral("Traits"), f.section, 0, 4);
        for (const PlantDetailContent::Row& r : traits)
            row(r.title, r.body);
        c.space(4);
    }

    if (!photos.isEmpty()) {
        const OrderedMap<QString> labels = EntryTypes::photoLabels(kind);
        c.ensure(60);
        c.text(QStringLiteral("Photographs"), f.section, 0, 4);
        for (const QString& category : PhotoCategories::all()) {
            bool headed = false;
            for (const Photo& p : photos) {
                if (p.category != category)
                    continue;
                checkCancel(progress);
                const QString path = storage.photoFile(p);
                const PhotoGeometry g = photoGeometry(path);
                if (!headed) {
                    c.ensure(g.printed.height() + 40);
                    c.text(labels.value(category, category), f.label, 0, 3);
                    headed = true;
                }
                QStringList caption;
                if (hasText(p.credit))
                    caption.append(QStringLiteral("Credit: ") + p.credit);
                if (hasText(p.source))
                    caption.append(QStringLiteral("Source: ") + p.source);
                c.photo(path, g, caption);
            }
        }
    }

    QStringList citations;
    for (const PlantDetailContent::Row& r : PlantDetailContent::citationRows(plant))
        citations.append(r.title + QStringLiteral(": ") + r.body);
    citations.append(PlantDetailContent::researchSources(plant));
    if (!citations.isEmpty()) {
        c.ensure(60);
        c.text(QStringLiteral("Citations"), f.section, 0, 4);
        for (int i = 0; i < citations.size(); ++i)
            c.text(QString::number(i + 1) + QStringLiteral(". ") + citations[i], f.body, 0, 3);
    }
}

// Lays out (painter null) or draws the whole document; returns the page each entry starts on.
std::vector<int> compose(QPdfWriter& writer, QPainter* painter, const Document& d, const std::vector<int>& startPages,
                         int totalPages, int& pagesOut, PortfolioProgress* progress)
{
    const Fonts f;
    Composer c(writer, painter, f, d.student, totalPages);

    // Cover.
    c.moveTo(0.22);
    c.text(QStringLiteral("Plant portfolio"), f.coverTitle, 0, 14);
    if (hasText(d.student))
        c.text(d.student, f.coverName, 0, 10);
    c.text(d.date, f.body, 0, 4);
    c.text(d.scope, f.body, 0, 18);
    QHash<QString, int> counts;
    for (const Plant& p : d.entries)
        ++counts[EntryTypes::kind(p)];
    for (const QString& kind : EntryTypes::all())
        c.text(pluralKind(kind) + QStringLiteral(": ") + QString::number(counts.value(kind)), f.body, 0, 2);
    c.text(QStringLiteral("Entries in all: ") + QString::number(d.entries.size()), f.label, 0, 2);

    // Contents, by course batch, then Latin name (the entries arrive in that order).
    c.newPage(QStringLiteral("Contents"));
    c.text(QStringLiteral("Contents"), f.heading, 0, 8);
    QString batch;
    const QFont entryFont = f.body;
    for (qsizetype i = 0; i < d.entries.size(); ++i) {
        const Plant& p = d.entries[i];
        const QString b = courseBatchOf(p);
        if (i == 0 || b != batch) {
            batch = b;
            c.ensure(36);
            c.space(4);
            c.text(batch, f.section, 0, 3);
        }
        QString line = p.latin;
        const int italic = int(line.size());
        if (hasText(p.common))
            line += QStringLiteral(" — ") + p.common;
        const qreal baseline = c.text(line, entryFont, 12, 1, italic, 48);
        if (!startPages.empty())
            c.rightText(QString::number(startPages[size_t(i)]), entryFont, baseline);
    }

    std::vector<int> starts;
    starts.reserve(size_t(d.entries.size()));
    for (const Plant& p : d.entries) {
        checkCancel(progress);
        const QList<Photo> none;
        const auto found = d.photos.constFind(p.id);
        // Every entry begins on a page of its own.
        starts.push_back(c.page() + 1);
        composeEntry(c, f, d.storage, p, found == d.photos.constEnd() ? none : *found, progress);
        if (progress)
            progress->done.fetch_add(1, std::memory_order_relaxed);
    }
    pagesOut = c.page();
    return starts;
}

// The document's bytes handed from the thread that makes it to the writer that publishes them, at most
// PipeBytes at a time, so the document is never held whole nor written twice.
class PipeDevice : public QIODevice {
public:
    static constexpr qint64 PipeBytes = qint64(8) << 20;
    // Pieces of at least this much (but for the last) keep the publishing writes few.
    static constexpr qint64 PieceBytes = qint64(1) << 20;

    // Called by the making thread when the document is complete, or when it failed.
    void finish()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    // Called by the publishing side when it gives up: writes are refused from then on.
    void abandon()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }
    // Moves what is queued into `piece`; false once the document is complete and all of it was taken.
    // Raises StateError when the making thread ended without finishing the document.
    bool take(QByteArray& piece, bool& failed)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() >= PieceBytes || finished_; });
        piece += queue_;
        queue_.clear();
        changed_.notify_all();
        failed = finished_ && !complete_;
        return !finished_;
    }
    void markComplete()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        complete_ = true;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < PipeBytes || abandoned_; });
        if (abandoned_)
            return -1;
        queue_.append(data, length);
        changed_.notify_all();
        return length;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QByteArray queue_;
    bool finished_ = false, complete_ = false, abandoned_ = false;
};

} // namespace

QString outsideBatch()
{
    return QStringLiteral("Not on the course list");
}

QString courseBatchOf(const Plant& plant)
{
    if (!EntryTypes::isPlant(plant))
        return outsideBatch();
    return batchByName().value(nameKey(plant.latin), outsideBatch());
}

QStringList courseBatches(const QList<Plant>& plants)
{
    QSet<QString> present;
    for (const Plant& p : plants)
        if (!p.deleted)
            present.insert(courseBatchOf(p));
    QStringList out;
    for (const NcCppEntry& e : NcCppBatches::entries())
        if (present.contains(e.section) && !out.contains(e.section))
            out.append(e.section);
    if (present.contains(outsideBatch()))
        out.append(outsideBatch());
    return out;
}

QList<Plant> selectEntries(const QList<Plant>& plants, const PortfolioChoice& choice)
{
    const QStringList order = courseBatches(plants);
    struct Keyed {
        int batch;
        QString name;
        const Plant* plant;
    };
    std::vector<Keyed> keyed;
    for (const Plant& p : plants) {
        if (p.deleted)
            continue;
        const QString batch = courseBatchOf(p);
        if (choice.scope == PortfolioChoice::Scope::CourseBatch && batch != choice.value)
            continue;
        if (choice.scope == PortfolioChoice::Scope::EntryKind && EntryTypes::kind(p) != choice.value)
            continue;
        keyed.push_back({int(order.indexOf(batch)), sortName(p.latin), &p});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.batch != b.batch)
            return a.batch < b.batch;
        if (a.name != b.name)
            return a.name < b.name;
        if (a.plant->latin != b.plant->latin)
            return a.plant->latin < b.plant->latin;
        return a.plant->id < b.plant->id;
    });
    QList<Plant> out;
    out.reserve(qsizetype(keyed.size()));
    for (const Keyed& k : keyed)
        out.append(*k.plant);
    return out;
}

void write(PlantStorage& storage, const QString& path, const QString& studentName, const QString& dateText,
           const PortfolioChoice& choice, PortfolioProgress* progress)
{
    if (!Catalog::isLoaded())
        Catalog::load();
    const QList<Plant> entries = selectEntries(storage.allPlants(), choice);
    if (entries.isEmpty())
        throw StateError(QStringLiteral("There are no entries to export."));
    QHash<QString, QList<Photo>> photos;
    for (const Photo& p : storage.everyPhoto())
        photos[p.plantId].append(p);
    if (progress) {
        progress->done = 0;
        progress->total = int(entries.size()) * 2;
    }
    const Document doc{storage, entries, photos, studentName.trimmed(), dateText, choiceText(choice)};

    // The document is made on a thread beside this one while writeAtomic publishes its bytes; nothing
    // appears at `path` until the whole document was written and flushed.
    PipeDevice pipe;
    pipe.open(QIODevice::WriteOnly);
    Abandon abandon;
    ThreadBeside maker([&] {
        abandonOfThisThread = &abandon;
        struct Finish {
            PipeDevice& pipe;
            ~Finish() { pipe.finish(); }
        } finish{pipe};
        QPdfWriter writer(&pipe);
        writer.setResolution(Resolution);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(doc.student.isEmpty() ? QStringLiteral("Plant portfolio")
                                              : doc.student + QStringLiteral(" · Plant portfolio"));
        writer.setCreator(QStringLiteral("Sorrelane"));
        // Measuring pass: the page count and every entry's first page, for the contents and the footers.
        int pages = 0;
        const std::vector<int> starts = compose(writer, nullptr, doc, {}, 0, pages, progress);
        QPainter painter;
        if (!painter.begin(&writer))
            throw StateError(QStringLiteral("The portfolio could not be written."));
        painter.setPen(Qt::black);
        int drawnPages = 0;
        compose(writer, &painter, doc, starts, pages, drawnPages, progress);
        if (!painter.end() || abandon.flag.load())
            throw StateError(QStringLiteral("The portfolio could not be written."));
        checkCancel(progress);
        pipe.markComplete();
    });
    try {
        FileOps::writeAtomic(path, [&pipe](QByteArray& piece) {
            bool failed = false;
            const bool more = pipe.take(piece, failed);
            // The maker's own error is raised below, once it has ended.
            if (failed)
                throw StateError(QStringLiteral("The portfolio could not be written."));
            return more;
        });
    } catch (...) {
        abandon.flag = true;
        pipe.abandon();
        maker.wait(); // raises the maker's error (a cancel, a failed read) when it had one
        throw;
    }
    maker.wait();
}

} // namespace PortfolioPdf
