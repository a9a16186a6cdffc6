/*
 * Builds the editor's text inputs from the working copy held by the state object and hands their
 * contents back as maps. The constructor picks one of two layouts: plants get multi-line edits in
 * collapsible sections, recorded in catalogue_, while the other kinds get two single-line edits
 * and a list of multi-line fields in kindFields_. nameEdit_ stays null for plants, and the later
 * methods use that to tell the layouts apart. Typed text stays in the inputs until a caller reads
 * it, and the name error clears itself as soon as the state accepts the typed name.
 */
#include "entry/editor_fields_widget.h"

#include "entry/entry_field_layout.h"
#include "entry/plant_editor_state.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "ui/collapsible_section.h"
#include "ui/growing_text_edit_widget.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

EditorFieldsWidget::EditorFieldsWidget(PlantEditorState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("editorFieldsWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Created before either builder runs, because both pass it to fieldBlock() for field 2, whose
    // layout then takes it over as a child of that block.
    nameError_ = makeLabel(QString(), QStringLiteral("error"), this);
    nameError_->setObjectName(QStringLiteral("nameErrorLabel"));
    nameError_->hide();
    if (state_.isPlantKind())
        buildPlant();
    else
        buildOther();
}

QLabel* EditorFieldsWidget::inputLabel(const QString& text)
{
    auto* label = makeLabel(text, QStringLiteral("caption"), this);
    label->setObjectName(QStringLiteral("inputLabel"));
    return label;
}

QWidget* EditorFieldsWidget::fieldBlock(QLabel* label, QWidget* input, QWidget* error)
{
    auto* block = new QWidget(this);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);
    layout->addWidget(label);
    layout->addWidget(input);
    if (error)
        layout->addWidget(error);
    return block;
}

// Walks each section's inclusive range of field numbers, so first 3 and last 5 give inputs for 3,
// 4 and 5, less the photo rows, which have no text input. The cast relies on the constructor
// having installed a QVBoxLayout.
void EditorFieldsWidget::buildPlant()
{
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    const Plant& plant = state_.plant();
    for (const auto& section : EntryFieldLayout::plantSections()) {
        auto* box = new CollapsibleSection(section.title, section.startsExpanded, this);
        box->setObjectName(EntryFieldLayout::slug(section.title) + QStringLiteral("FieldsSection"));
        for (int n = section.first; n <= section.last; ++n) {
            if (Plant::isPhotoRow(n))
                continue;
            QLabel* label = inputLabel(Catalog::label(n));
            auto* edit = new GrowingTextEditWidget(plant.field(n), EntryFieldLayout::maxInputLines(n), box);
            edit->setObjectName(QStringLiteral("field%1Edit").arg(n));
            edit->setAccessibleName(Catalog::label(n));
            label->setBuddy(edit);
            box->content()->addWidget(fieldBlock(label, edit, n == 2 ? nameError_ : nullptr));
            catalogue_.insert(n, edit);
            if (n == 2)
                connect(edit, &QPlainTextEdit::textChanged, this, &EditorFieldsWidget::clearNameErrorWhenValid);
        }
        layout->addWidget(box);
    }
}

// Field 2 is the name and carries the error label; field 4 is the second name. Both are set
// together, so a test of nameEdit_ also vouches for commonEdit_.
void EditorFieldsWidget::buildOther()
{
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    const Plant& plant = state_.plant();
    const QString kind = state_.kind();
    auto addLine = [&](int n, const QString& labelText) {
        QLabel* label = inputLabel(labelText);
        auto* edit = new QLineEdit(plant.field(n), this);
        edit->setObjectName(QStringLiteral("field%1Edit").arg(n));
        edit->setAccessibleName(labelText);
        label->setBuddy(edit);
        layout->addWidget(fieldBlock(label, edit, n == 2 ? nameError_ : nullptr));
        return edit;
    };
    nameEdit_ = addLine(2, EntryTypes::titleLabel(kind));
    connect(nameEdit_, &QLineEdit::textChanged, this, &EditorFieldsWidget::clearNameErrorWhenValid);
    commonEdit_ = addLine(4, EntryTypes::secondaryLabel(kind));
    for (const QString& labelText : EntryFieldLayout::kindFieldLabels(kind)) {
        // The same key reads the stored value, names the widget and indexes kindFields_, so
        // kindTexts() returns each text under the key it was loaded from.
        const QString key = EntryFieldLayout::kindFieldKey(labelText);
        QLabel* label = inputLabel(labelText);
        auto* edit = new GrowingTextEditWidget(plant.fields.value(key), 3, this);
        edit->setObjectName(key + QStringLiteral("Edit"));
        edit->setAccessibleName(labelText);
        label->setBuddy(edit);
        layout->addWidget(fieldBlock(label, edit));
        // The size is 1 only right after the first insert, so a single field is watched and sets
        // the height for both name inputs.
        kindFields_.insert(key, edit);
        // The name inputs take the height of a one-line field whenever the style settles, so they line up.
        if (kindFields_.size() == 1)
            edit->installEventFilter(this);
    }
}

QMap<int, QString> EditorFieldsWidget::catalogueTexts() const
{
    QMap<int, QString> out;
    if (nameEdit_) {
        out.insert(2, nameEdit_->text());
        out.insert(4, commonEdit_->text());
        return out;
    }
    for (auto it = catalogue_.begin(); it != catalogue_.end(); ++it)
        out.insert(it.key(), it.value()->toPlainText());
    return out;
}

QMap<QString, QString> EditorFieldsWidget::kindTexts() const
{
    QMap<QString, QString> out;
    for (auto it = kindFields_.begin(); it != kindFields_.end(); ++it)
        out.insert(it.key(), it.value()->toPlainText());
    return out;
}

// Gives an empty string when the plant layout holds no input for field 2.
QString EditorFieldsWidget::nameText() const
{
    if (nameEdit_)
        return nameEdit_->text();
    return catalogue_.value(2) ? catalogue_.value(2)->toPlainText() : QString();
}

// Only an absent message hides the label; an empty but present one would still show it.
void EditorFieldsWidget::setNameError(const std::optional<QString>& message)
{
    nameError_->setText(message.value_or(QString()));
    nameError_->setVisible(message.has_value());
}

// Only observes the field: the event goes on to the base class, so the field still handles its own
// resize, style change or show.
bool EditorFieldsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::StyleChange || event->type() == QEvent::Show)
        if (auto* field = qobject_cast<GrowingTextEditWidget*>(watched))
            for (QLineEdit* name : {nameEdit_, commonEdit_})
                if (name)
                    name->setFixedHeight(field->heightForLines(1));
    return QWidget::eventFilter(watched, event);
}

// isHidden() reports the label's own state, so the message is also cleared while the section
// around it is collapsed.
void EditorFieldsWidget::clearNameErrorWhenValid()
{
    // The message goes as soon as a name is typed; it comes back only with the next save.
    if (!nameError_->isHidden() && !state_.nameError(nameText()))
        setNameError(std::nullopt);
}

// For plants, each collapsible section around the input is expanded first, so the input is on
// display when it takes the focus.
void EditorFieldsWidget::focusName()
{
    if (nameEdit_) {
        nameEdit_->setFocus();
        return;
    }
    if (GrowingTextEditWidget* edit = catalogue_.value(2)) {
        for (QWidget* w = edit->parentWidget(); w; w = w->parentWidget())
            if (auto* section = qobject_cast<CollapsibleSection*>(w))
                section->setExpanded(true);
        edit->setFocus();
    }
}
