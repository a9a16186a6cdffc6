/*
 * Builds the question shown between the verified copy and its activation, and turns however the
 * dialog ends into one yes-or-no signal. Both buttons go through QDialog's accept and reject, so
 * `finished` is the single place where the answer is made.
 */
#include "migration/load_library_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

LoadLibraryConfirmDialog::LoadLibraryConfirmDialog(const QString& body, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("loadLibraryConfirmDialog"));
    setWindowTitle(QStringLiteral("Load Existing Plant Library?"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    // The dialog deletes itself once closed, so the caller opens it and keeps no pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Load Existing Plant Library?"), this);
    title->setObjectName(QStringLiteral("loadLibraryConfirmTitleLabel"));
    title->setProperty("role", "title");
    layout->addWidget(title);
    // Created without a parent because setWidget below hands it to the scroll area.
    auto* text = new QLabel(body);
    text->setObjectName(QStringLiteral("loadLibraryConfirmBodyLabel"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("loadLibraryConfirmScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With a resizable widget and word wrap, long lines wrap to the viewport instead of needing
    // sideways scrolling.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(text);
    scroll->setMinimumWidth(400);
    // A short body gets its own height plus 8 pixels, and a long one stops at 360 and scrolls: a
    // hint of 200 gives 208, a hint of 600 gives 360.
    scroll->setMinimumHeight(std::min(360, text->sizeHint().height() + 8));
    layout->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("loadLibraryCancelButton"));
    cancel->setProperty("variant", "text");
    auto* load = new QPushButton(QStringLiteral("Load library"), this);
    load->setObjectName(QStringLiteral("loadLibraryAcceptButton"));
    load->setProperty("variant", "filled");
    buttons->addWidget(cancel);
    buttons->addWidget(load);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(load, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and the window's close button end in reject, so they give false like Cancel.
    connect(this, &QDialog::finished, this, [this](int result) { Q_EMIT answered(result == QDialog::Accepted); });
}
