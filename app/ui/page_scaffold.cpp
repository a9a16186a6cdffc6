#include "ui/page_scaffold.h"

#include "ui/icons.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

PageScaffold buildPageScaffold(QWidget* page, const PageScaffoldSpec& spec)
{
    PageScaffold s;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(page);
    header->setObjectName(QStringLiteral("titleBar"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 8, 12, 8);
    s.back = new QToolButton(header);
    s.back->setObjectName(QStringLiteral("backButton"));
    s.back->setIcon(makeIcon(IconName::Back));
    s.back->setIconSize(QSize(22, 22));
    s.back->setToolTip(QStringLiteral("Back"));
    s.back->setAccessibleName(QStringLiteral("Back"));
    s.back->setAutoRaise(true);
    headerLayout->addWidget(s.back);
    s.title = makeLabel(QString(), QStringLiteral("title"), header);
    s.title->setObjectName(spec.titleName);
    s.title->setWordWrap(false);
    headerLayout->addWidget(s.title, 1);
    if (!spec.actionName.isEmpty()) {
        s.action = new QToolButton(header);
        s.action->setObjectName(spec.actionName);
        s.action->setIconSize(QSize(22, 22));
        s.action->setAutoRaise(true);
        s.action->setToolTip(spec.actionTip);
        s.action->setAccessibleName(spec.actionTip);
        headerLayout->addWidget(s.action);
    }
    outer->addWidget(header);

    s.scroll = new QScrollArea(page);
    s.scroll->setObjectName(spec.scrollName);
    s.scroll->setWidgetResizable(true);
    s.scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(s.scroll);
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(20, 8, 20, 24);
    auto* column = new QWidget(body);
    column->setMaximumWidth(spec.maxColumnWidth);
    centre->addWidget(column);
    s.column = new QVBoxLayout(column);
    s.column->setContentsMargins(0, 0, 0, 0);
    s.column->setSpacing(spec.columnSpacing);
    s.scroll->setWidget(body);
    outer->addWidget(s.scroll, 1);
    return s;
}

CentredColumn buildCentredColumn(QWidget* page, QWidget* content, const QString& scrollName)
{
    auto* centred = new QWidget;
    auto* centring = new QHBoxLayout(centred);
    centring->setContentsMargins(16, 0, 16, 0);
    centring->addStretch();
    centring->addWidget(content, 1);
    centring->addStretch();

    CentredColumn built;
    built.scroll = new QScrollArea(page);
    built.scroll->setObjectName(scrollName);
    built.scroll->setWidgetResizable(true);
    built.scroll->setFrameShape(QFrame::NoFrame);
    built.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    built.scroll->setFocusPolicy(Qt::NoFocus);
    built.scroll->setWidget(centred);
    built.outer = new QVBoxLayout(page);
    built.outer->setContentsMargins(0, 0, 0, 0);
    built.outer->addWidget(built.scroll);
    return built;
}
