#include "review/review_entries_widget.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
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
        auto* row = new QHBoxLayout(this);
        // The same geometry as the settings tab's other list entries: a leading symbol, text, chevron.
        row->setContentsMargins(12, 10, 8, 10);
        row->setSpacing(16);
        icon_ = new QLabel(this);
        icon_->setFixedSize(24, 24);
        row->addWidget(icon_, 0, Qt::AlignVCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* titleLabel = makeLabel(title, QStringLiteral("subtitle"), this);
        titleLabel->setObjectName(name + QStringLiteral("TitleLabel"));
        auto* subtitleLabel = makeLabel(subtitle, QStringLiteral("caption"), this);
        subtitleLabel->setObjectName(name + QStringLiteral("SubtitleLabel"));
        text->addWidget(titleLabel);
        text->addWidget(subtitleLabel);
        row->addLayout(text, 1);
        chevron_ = new QLabel(this);
        chevron_->setFixedSize(20, 20);
        row->addWidget(chevron_, 0, Qt::AlignVCenter);
        for (QWidget* child : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(titleLabel),
                               static_cast<QWidget*>(subtitleLabel), static_cast<QWidget*>(chevron_)})
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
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
