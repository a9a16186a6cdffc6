/*
 * Assembles the common frames of pages: a title bar with a back button, a scrolling column of
 * limited width, and a capped body that does not scroll. The builders hand back pointers to the
 * parts a page fills or connects, while the widgets belong to the page through their parents.
 * buildPageScaffold and buildCentredColumn install the page's layout themselves, so the page must
 * not have one yet.
 */
#include "ui/page_scaffold.h"

#include "ui/icons.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

PageTitleBar buildPageTitleBar(QWidget* parent, const QString& titleText, const QString& titleName,
                               const QString& actionName, const QString& actionTip)
{
    PageTitleBar t;
    // Only parented, not placed: the caller has to add the bar to a layout.
    t.bar = new QWidget(parent);
    t.bar->setObjectName(QStringLiteral("titleBar"));
    auto* layout = new QHBoxLayout(t.bar);
    layout->setContentsMargins(8, 8, 12, 8);
    t.back = new QToolButton(t.bar);
    t.back->setObjectName(QStringLiteral("backButton"));
    t.back->setIcon(makeIcon(IconName::Back));
    t.back->setIconSize(QSize(22, 22));
    t.back->setToolTip(QStringLiteral("Back"));
    t.back->setAccessibleName(QStringLiteral("Back"));
    t.back->setAutoRaise(true);
    layout->addWidget(t.back);
    t.title = makeLabel(titleText, QStringLiteral("title"), t.bar);
    t.title->setObjectName(titleName);
    // The stretch gives the title all spare width, which pushes the action button to the right
    // edge.
    layout->addWidget(t.title, 1);
    // An empty name means no action button. When there is one, it gets no icon here, so the page
    // sets it.
    if (!actionName.isEmpty()) {
        t.action = new QToolButton(t.bar);
        t.action->setObjectName(actionName);
        t.action->setIconSize(QSize(22, 22));
        t.action->setAutoRaise(true);
        t.action->setToolTip(actionTip);
        t.action->setAccessibleName(actionTip);
        layout->addWidget(t.action);
    }
    return t;
}

PageScaffold buildPageScaffold(QWidget* page, const PageScaffoldSpec& spec)
{
    PageScaffold s;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar bar = buildPageTitleBar(page, QString(), spec.titleName, spec.actionName, spec.actionTip);
    s.back = bar.back;
    s.title = bar.title;
    s.title->setWordWrap(false);
    s.action = bar.action;
    outer->addWidget(bar.bar);

    s.scroll = new QScrollArea(page);
    s.scroll->setObjectName(spec.scrollName);
    // Lets the body follow the width of the viewport; otherwise it would stay at its size hint.
    s.scroll->setWidgetResizable(true);
    s.scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(s.scroll);
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(20, 8, 20, 24);
    auto* column = new QWidget(body);
    // Width beyond the cap is split between both sides. With a cap of 720 and a body 1000 wide,
    // the margins leave 960, so 120 stays free left and right.
    column->setMaximumWidth(spec.maxColumnWidth);
    centre->addWidget(column);
    s.column = new QVBoxLayout(column);
    s.column->setContentsMargins(0, 0, 0, 0);
    s.column->setSpacing(spec.columnSpacing);
    s.scroll->setWidget(body);
    outer->addWidget(s.scroll, 1);
    return s;
}

// Needs a page whose `outer` layout already exists, and returns the empty inner layout for the
// caller to fill.
QVBoxLayout* addCappedBody(QWidget* page, QVBoxLayout* outer, int maxWidth)
{
    auto* body = new QWidget(page);
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(20, 8, 20, 12);
    auto* column = new QWidget(body);
    column->setMaximumWidth(maxWidth);
    centre->addWidget(column);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body, 1);
    return layout;
}

CentredColumn buildCentredColumn(QWidget* page, QWidget* content, const QString& scrollName)
{
    // Needs no parent, since setWidget below hands it to the scroll area.
    auto* centred = new QWidget;
    auto* centring = new QHBoxLayout(centred);
    centring->setContentsMargins(16, 0, 16, 0);
    centring->addStretch();
    // Only the content has a stretch factor, so it grows up to its own maximum width before the
    // stretches beside it share the rest.
    centring->addWidget(content, 1);
    centring->addStretch();

    CentredColumn built;
    built.scroll = new QScrollArea(page);
    built.scroll->setObjectName(scrollName);
    built.scroll->setWidgetResizable(true);
    built.scroll->setFrameShape(QFrame::NoFrame);
    built.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself out of the Tab order, so the focus goes straight to the
    // controls inside.
    built.scroll->setFocusPolicy(Qt::NoFocus);
    built.scroll->setWidget(centred);
    built.outer = new QVBoxLayout(page);
    built.outer->setContentsMargins(0, 0, 0, 0);
    built.outer->addWidget(built.scroll);
    return built;
}
