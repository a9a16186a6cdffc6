#include "review/review_entries_widget.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// A list entry: title and explanation at the left, a chevron at the right; the whole row is the button.
class ListEntryButton : public QAbstractButton {
public:
    ListEntryButton(IconName icon, const QString& name, const QString& title, const QString& subtitle, QWidget* parent)
        : QAbstractButton(parent), iconName_(icon)
    {
        setObjectName(name);
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title);
        setAccessibleDescription(subtitle);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        const ListEntryRow labels = addListEntryRow(this, title, subtitle);
        labels.title->setObjectName(name + QStringLiteral("TitleLabel"));
        labels.subtitle->setObjectName(name + QStringLiteral("SubtitleLabel"));
        icon_ = labels.icon;
        chevron_ = labels.chevron;
        drawChevron();
        connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] { drawChevron(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse() && !hasFocus() && !isDown())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor layer = currentScheme().onSurface;
        layer.setAlphaF(isDown() ? 0.12f : 0.08f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        p.fillPath(path, layer);
        if (hasFocus()) {
            p.setPen(QPen(currentScheme().primary, 2));
            p.drawPath(path);
        }
    }

private:
    void drawChevron()
    {
        icon_->setPixmap(iconPixmap(iconName_, 24, currentScheme().primary, devicePixelRatioF()));
        chevron_->setPixmap(iconPixmap(IconName::ChevronRight, 20, QColor(), devicePixelRatioF()));
    }

    IconName iconName_;
    QLabel* icon_;
    QLabel* chevron_;
};
} // namespace

QAbstractButton* makeReviewListEntry(IconName icon, const QString& objectName, const QString& title,
                                     const QString& subtitle, QWidget* parent)
{
    return new ListEntryButton(icon, objectName, title, subtitle, parent);
}

ReviewEntriesWidget::ReviewEntriesWidget(std::function<void(bool)> open, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reviewEntries"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* student = new ListEntryButton(IconName::Checklist, QStringLiteral("studentReviewButton"),
                                        QStringLiteral("Student Pre-Submission Check"),
                                        QStringLiteral("Check required fields and photographs."), this);
    auto* instructor = new ListEntryButton(IconName::Lock, QStringLiteral("instructorGradingButton"),
                                           QStringLiteral("Instructor Grading"),
                                           QStringLiteral("Review, mark and export portfolio grades."), this);
    connect(student, &QAbstractButton::clicked, this, [open] { open(false); });
    connect(instructor, &QAbstractButton::clicked, this, [open] { open(true); });
    layout->addWidget(student);
    layout->addWidget(instructor);
}
