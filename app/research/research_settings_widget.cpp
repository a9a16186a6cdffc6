/*
 * Shows the state of the API key and an editable model name in the settings. The key lives in the
 * shared ApiKeyStore: the buttons change it there, and the store's changed signal leads back to
 * refresh(), which rewrites the labels and buttons. The model name goes to PlantStorage instead,
 * read once in the constructor and written whenever editing of the field ends.
 */
#include "research/research_settings_widget.h"

#include "core/errors.h"
#include "research/api_key_store.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

ResearchSettingsWidget::ResearchSettingsWidget(PlantStorage& storage, QWidget* parent)
    : QWidget(parent), storage_(storage)
{
    setObjectName(QStringLiteral("researchSettingsWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    addHeading(layout, QStringLiteral("AI research"), QStringLiteral("researchSettingsHeadingLabel"));
    keeping_ = makeLabel(QString(), QString(), this);
    keeping_->setObjectName(QStringLiteral("apiKeyKeepingLabel"));
    keeping_->setWordWrap(true);
    layout->addWidget(keeping_);
    status_ = makeLabel(QString(), QStringLiteral("caption"), this);
    status_->setObjectName(QStringLiteral("apiKeyStatusLabel"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    set_ = makeButton(QString(), QStringLiteral("outlined"), this);
    set_->setObjectName(QStringLiteral("setApiKeyButton"));
    remove_ = makeButton(QStringLiteral("Remove API key"), QStringLiteral("text"), this);
    remove_->setObjectName(QStringLiteral("removeApiKeyButton"));
    buttons->addWidget(set_);
    buttons->addWidget(remove_);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* modelRow = new QHBoxLayout;
    auto* modelLabel = makeLabel(QStringLiteral("Model"), QString(), this);
    modelRow->addWidget(modelLabel);
    model_ = new QLineEdit(this);
    model_->setObjectName(QStringLiteral("researchModelEdit"));
    model_->setMaxLength(100);
    model_->setAccessibleName(QStringLiteral("Research model"));
    model_->setPlaceholderText(ResearchModel::Default);
    // The field must end up with a usable name: a missing setting and a failed read both fall back
    // to the default, so the settings still open when storage cannot be read. Text longer than the
    // 100 character limit set above is cut by setText.
    try {
        model_->setText(storage_.setting(ResearchModel::SettingKey).value_or(ResearchModel::Default));
    } catch (const std::exception&) {
        model_->setText(ResearchModel::Default);
    }
    modelRow->addWidget(model_, 1);
    layout->addLayout(modelRow);

    ApiKeyStore& store = ApiKeyStore::instance();
    // Connected before load() below, so a change signalled during loading already reaches
    // refresh(). With this widget as receiver, Qt drops the connection when the widget is
    // destroyed, while the store lives on.
    connect(&store, &ApiKeyStore::changed, this, &ResearchSettingsWidget::refresh);
    connect(set_, &QPushButton::clicked, this, [this] {
        askText(this, TextPrompt{QStringLiteral("OpenAI API key"), QStringLiteral("API key"), true},
                [](std::optional<QString> key) {
                    // A prompt that ends without text, or with blanks alone, leaves the present
                    // key in place. The callback captures nothing, so it does not depend on this
                    // widget still existing when the answer arrives.
                    if (key && !key->trimmed().isEmpty())
                        ApiKeyStore::instance().setKey(*key);
                });
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        confirm(this, QStringLiteral("Remove API key?"),
                QStringLiteral("Research needs a key again before it can run."), QStringLiteral("Remove key"),
                [](bool yes) {
                    if (yes)
                        ApiKeyStore::instance().removeKey();
                });
    });
    // Qt emits editingFinished on Return or when the field loses focus, so storage is not written
    // at every keystroke.
    connect(model_, &QLineEdit::editingFinished, this, &ResearchSettingsWidget::saveModel);
    store.load();
    // Fills the labels even if load() signalled no change; until now they and the set button have
    // no text.
    refresh();
}

// Rewrites every part that depends on the key from the store's present state, so it can be called
// at any time and any number of times. Only the store's description texts and hasKey() are used,
// which keeps the key itself out of the widgets.
void ResearchSettingsWidget::refresh()
{
    const ApiKeyStore& store = ApiKeyStore::instance();
    keeping_->setText(QStringLiteral("Research of new entries uses your OpenAI API key. ") + store.keepingText());
    status_->setText(store.statusText());
    set_->setText(store.hasKey() ? QStringLiteral("Replace API key") : QStringLiteral("Set API key"));
    remove_->setVisible(store.hasKey());
}

void ResearchSettingsWidget::saveModel()
{
    QString model = model_->text().trimmed();
    // A blank field means the default, which is also put back on screen so that the field shows
    // what is stored.
    if (model.isEmpty()) {
        model = ResearchModel::Default;
        model_->setText(model);
    }
    try {
        storage_.putSetting(ResearchModel::SettingKey, model);
    } catch (const std::exception& error) {
        notice(this, QStringLiteral("Unable to save the model: ") + errorDisplayText(error));
    }
}
