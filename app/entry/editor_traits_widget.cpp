/*
 * Shows the trait options as chips and keeps them in step with PlantEditorState in both
 * directions. A click on a chip goes through its toggled signal into the state, and refresh
 * carries changes made elsewhere in the state back to the chips. Auto-fill is only passed on as a
 * signal; whoever handles it changes the state and then calls refresh.
 */
#include "entry/editor_traits_widget.h"

#include "entry/entry_field_layout.h"
#include "entry/plant_editor_state.h"
#include "ui/collapsible_section.h"
#include "ui/flow_widget.h"
#include "ui/icons.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

EditorTraitsWidget::EditorTraitsWidget(PlantEditorState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("editorTraitsWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* heading = new QHBoxLayout;
    heading->addWidget(makeLabel(QStringLiteral("Simplified identification traits"), QStringLiteral("title"), this), 1);
    autoFill_ = makeButton(QStringLiteral("Auto-fill"), QStringLiteral("tonal"), this);
    autoFill_->setObjectName(QStringLiteral("autoFillButton"));
    autoFill_->setIcon(makeIcon(IconName::Refresh));
    connect(autoFill_, &QPushButton::clicked, this, &EditorTraitsWidget::autoFillRequested);
    heading->addWidget(autoFill_);
    layout->addLayout(heading);
    layout->addWidget(makeLabel(QStringLiteral("Auto-fill uses recognized terms from the corresponding Fernholt "
                                               "fields. Always check the selected traits."),
                                QStringLiteral("caption"), this));
    // Sections and chip lists are appended in group order, so the group number serves as the index
    // into both in refresh.
    for (int group = 0; group < Traits::Count; ++group) {
        const QString name = Traits::names().at(group);
        auto* section = new CollapsibleSection(state_.traitSectionTitle(group), false, this);
        section->setObjectName(QStringLiteral("trait_") + EntryFieldLayout::slug(name) + QStringLiteral("Section"));
        auto* flow = new FlowWidget(section->contentWidget());
        QList<Chip*> chips;
        for (const QString& option : Traits::allowed(group)) {
            auto* chip = new Chip(option);
            chip->setObjectName(QStringLiteral("trait_") + EntryFieldLayout::slug(name) + u'_' +
                                EntryFieldLayout::slug(option) + QStringLiteral("Chip"));
            // Keeps the exact option text on the chip, since the object name holds only its slug,
            // from which the option cannot be recovered.
            chip->setProperty("traitOption", option);
            // Set before the signal is connected, so showing the initial selection does not write
            // it back to the state.
            chip->setChecked(state_.traitSelected(group, option));
            connect(chip, &Chip::toggled, this, [this, group, option, section](bool selected) {
                state_.setTraitSelected(group, option, selected);
                section->setTitle(state_.traitSectionTitle(group));
            });
            flow->add(chip);
            chips.append(chip);
        }
        section->content()->addWidget(flow);
        layout->addWidget(section);
        sections_.append(section);
        chips_.append(chips);
    }
}

void EditorTraitsWidget::refresh()
{
    for (int group = 0; group < Traits::Count; ++group) {
        for (Chip* chip : chips_[group]) {
            // Without the blocker, setChecked would emit toggled and the handler would write to
            // the state while it is being read. That handler also updates the title, so the title
            // is set separately below.
            const QSignalBlocker blocker(chip);
            chip->setChecked(state_.traitSelected(group, chip->property("traitOption").toString()));
        }
        sections_[group]->setTitle(state_.traitSectionTitle(group));
    }
}
