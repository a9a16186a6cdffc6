/*
 * Connects the home screen's research widgets to the background runner and to the draft kept on
 * disk. A start passes through a name check in the background, an optional question about
 * replacing a waiting draft, and then send(), which hands the job to the runner. Messages from the
 * runner go into the shared ResearchHomeState, whose changed signal makes show() redraw the three
 * widgets. Review and discard take the same route in reverse: file work in the background first,
 * then the state, then the redraw. Flags for a running check or review keep a second click from
 * starting the same work twice.
 */
#include "research/research_flow_view.h"

#include "core/background_task.h"
#include "entry/editor_launch.h"
#include "entry/plant_editor_page.h"
#include "research/api_key_store.h"
#include "research/research_add_page.h"
#include "research/research_background.h"
#include "research/research_home_state.h"
#include "research/research_job.h"
#include "research/research_report_dialog.h"
#include "research/research_settings_widget.h"
#include "research/research_status_widget.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/dialogs.h"

#include <QWidget>

namespace {
// What reviewing found on disk.
struct DraftLookup {
    // Empty when no draft file exists. A draft that cannot be read makes the load throw instead,
    // so the two cases reach the user as different notices.
    std::optional<ResearchDraft> draft;
    bool alreadySaved = false;
};
} // namespace

// The state object is a child of this view, while the three widgets are children of `context`, so
// the page owns them and this class only keeps plain pointers to them.
ResearchFlowView::ResearchFlowView(PlantStorage& storage, QWidget* context)
    : QObject(context), storage_(storage), context_(context), state_(new ResearchHomeState(this)),
      addPage_(new ResearchAddPage(context)), status_(new ResearchStatusWidget(context)),
      indicators_(new ResearchIndicatorsWidget(context))
{
    // Both sources of what is shown, the research state and the stored key, lead to the same full
    // redraw, so code that changes either of them through its signal needs no call to show().
    connect(state_, &ResearchHomeState::changed, this, &ResearchFlowView::show);
    connect(&ApiKeyStore::instance(), &ApiKeyStore::changed, this, &ResearchFlowView::show);
    connect(addPage_, &ResearchAddPage::manualEntryRequested, this, &ResearchFlowView::manualEntryRequested);
    connect(addPage_, &ResearchAddPage::researchRequested, this, &ResearchFlowView::startResearch);
    connect(addPage_, &ResearchAddPage::reviewRequested, this, &ResearchFlowView::_reviewResearchDraft);
    connect(addPage_, &ResearchAddPage::failureCloseRequested, this, &ResearchFlowView::closeFailure);
    connect(status_, &ResearchStatusWidget::reviewRequested, this, &ResearchFlowView::_reviewResearchDraft);
    connect(status_, &ResearchStatusWidget::discardRequested, this, &ResearchFlowView::_discardResearch);
    connect(indicators_, &ResearchIndicatorsWidget::reviewRequested, this, &ResearchFlowView::_reviewResearchDraft);
    ApiKeyStore::instance().load();
    // A successful restore emits changed() and so draws the widgets. When it throws, that signal
    // may never come, and the explicit show() gives them their first state.
    try {
        state_->restore(storage_.root());
    } catch (const std::exception&) {
        show();
    }
}

ResearchFlowView::~ResearchFlowView() = default;

// May be called again with another runner or with null. The old connections are cut first, or
// messages from a replaced runner would still change the state.
void ResearchFlowView::setRunner(ResearchBackground* runner)
{
    if (runner_)
        disconnect(runner_, nullptr, this, nullptr);
    // The pointer is a QPointer, so it turns null by itself if the application destroys the runner
    // before this view.
    runner_ = runner;
    if (runner_) {
        connect(runner_, &ResearchBackground::message, state_, &ResearchHomeState::handle);
        // The typed name stays until its research succeeds, so a failed one can be tried again as it is.
        connect(runner_, &ResearchBackground::message, this, [this](const QVariantMap& message) {
            if (message.value(QStringLiteral("type")).toString() == QLatin1String("complete"))
                addPage_->clearName();
        });
    }
}

void ResearchFlowView::setEntryCount(int count)
{
    entryCount_ = count;
    show();
}

// Blocks new starts only: a research already running goes on, and a waiting draft can still be
// reviewed or discarded.
void ResearchFlowView::setStartBlocked(bool blocked)
{
    startBlocked_ = blocked;
    show();
}

// Each call makes a new widget that belongs to `parent`; the view keeps no pointer to it.
ResearchSettingsWidget* ResearchFlowView::makeSettingsSection(QWidget* parent)
{
    return new ResearchSettingsWidget(storage_, parent);
}

void ResearchFlowView::show()
{
    // A name check in progress is shown to the add page exactly like an outside block, so starting
    // is unavailable until the check has answered.
    addPage_->showState(*state_, ApiKeyStore::instance().hasKey(), entryCount_, startBlocked_ || checkingName_);
    status_->showState(*state_);
    indicators_->showState(*state_);
}

// Checks run from cheapest to slowest, and the library lookup comes last and in the background.
// The name is looked up trimmed, so "  Acer rubrum " is compared as "Acer rubrum", and an empty
// kind is looked up as a plant.
void ResearchFlowView::startResearch(const QString& name, const QString& kind, const QString& typedKey)
{
    if (state_->researching() || state_->auditing() || startBlocked_ || checkingName_)
        return;
    if (name.trimmed().isEmpty()) {
        notice(context_, QStringLiteral("Type a name to research."));
        return;
    }
    // A typed key wins over the stored one. One made of spaces counts as not typed, so the stored
    // key is used.
    const QString key = typedKey.trimmed().isEmpty() ? ApiKeyStore::instance().key() : typedKey.trimmed();
    if (key.isEmpty()) {
        notice(context_, QStringLiteral("Enter your OpenAI API key to research."));
        return;
    }
    if (!runner_) {
        notice(context_, QStringLiteral("Research is not available in this session."));
        return;
    }
    // A name the library already has would be refused at Save: say so before any paid call is made.
    checkingName_ = true;
    show();
    // The worker gets a plain pointer to the storage and copies of the texts, so it never reads
    // this view's members from another thread.
    PlantStorage* storage = &storage_;
    QPointer<ResearchFlowView> self(this);
    runInBackground(
        this,
        [storage, name = name.trimmed(), kind] {
            return storage->latinExists(name, std::nullopt, kind.isEmpty() ? EntryTypes::Plant : kind);
        },
        [self, name, kind, typedKey, key](TaskOutcome<bool> outcome) {
            // Cleared before the outcome is looked at, so a failed lookup or a taken name leaves
            // the page ready for another try.
            self->checkingName_ = false;
            self->show();
            if (!outcome.ok()) {
                notice(self->context_, QStringLiteral("Unable to start the research: ") + outcome.error);
                return;
            }
            if (*outcome.value) {
                notice(self->context_, PlantStorage::nameTakenText());
                return;
            }
            self->startChecked(name, kind, typedKey, key);
        });
}

void ResearchFlowView::startChecked(const QString& name, const QString& kind, const QString& typedKey,
                                    const QString& key)
{
    // Time has passed since startResearch() tested these, and an audit or a transfer may have
    // begun during the lookup. The name check flag is left out because it has just been cleared.
    if (state_->researching() || state_->auditing() || startBlocked_)
        return;
    // The typed key is stored only now, once the name has passed, so an attempt refused earlier
    // does not replace the stored key.
    if (!typedKey.trimmed().isEmpty())
        ApiKeyStore::instance().setKey(typedKey);
    if (!state_->draftReady()) {
        send(name.trimmed(), kind, key);
        return;
    }
    QPointer<ResearchFlowView> self(this);
    confirm(context_, QStringLiteral("Replace pending plant research?"),
            QStringLiteral("A new research replaces the researched entry waiting for review and deletes its "
                           "temporary photographs."),
            QStringLiteral("Replace draft"), [self, name, kind, key](bool yes) {
                // The question can stay open for a while, so the view may be gone or another
                // research may be running by the time it is answered.
                if (!self || !yes || self->state_->researching() || self->startBlocked_)
                    return;
                // The root is copied here so the background job needs nothing from the view.
                const QString root = self->storage_.root();
                runInBackground(
                    self.data(), [root] { ResearchJobs::discard(root); },
                    [self, name, kind, key](TaskOutcome<std::monostate> outcome) {
                        if (!outcome.ok()) {
                            notice(self->context_,
                                   QStringLiteral("Unable to replace the research draft: ") + outcome.error);
                            return;
                        }
                        // The old draft is cleared from the state before the new job is sent,
                        // since its files are already deleted. If the runner then refuses the job,
                        // the screen correctly shows no draft.
                        self->state_->discarded();
                        self->send(name.trimmed(), kind, key);
                    });
            });
}

void ResearchFlowView::closeFailure()
{
    // The card stays closed at the next start only when its file is gone.
    state_->clearFailure();
    const QString root = storage_.root();
    QPointer<ResearchFlowView> self(this);
    runInBackground(
        this, [root] { ResearchJobs::clearFailure(root); },
        [self](TaskOutcome<std::monostate> outcome) {
            if (!outcome.ok())
                notice(self->context_, QStringLiteral("Unable to remove the research failure note: ") + outcome.error);
        });
}

void ResearchFlowView::send(const QString& name, const QString& kind, const QString& key)
{
    // An unset or unreadable model setting falls back to the default, so a settings problem does
    // not stop a research.
    QString model = ResearchModel::Default;
    try {
        model = storage_.setting(ResearchModel::SettingKey).value_or(ResearchModel::Default);
    } catch (const std::exception&) {
    }
    const QVariantMap message{{QStringLiteral("action"), QStringLiteral("research")},
                              {QStringLiteral("root"), storage_.root()},
                              {QStringLiteral("latin"), name},
                              {QStringLiteral("apiKey"), key},
                              {QStringLiteral("model"), model},
                              {QStringLiteral("id"), PlantStorage::randomId()},
                              {QStringLiteral("deviceId"), storage_.deviceId()},
                              {QStringLiteral("kind"), kind}};
    // The runner takes one job at a time and drops the rest. On a refusal the method returns
    // before touching the page or the state, so the typed key stays in its field.
    if (!runner_ || !runner_->send(message)) {
        notice(context_, QStringLiteral("Another research or audit is still running."));
        return;
    }
    addPage_->clearKey();
    // Marks the research as running without waiting for the first progress message, which closes
    // the gap in which a second start could pass the checks.
    state_->started();
}

void ResearchFlowView::_reviewResearchDraft()
{
    // While a research runs its job may replace the draft file, and `reviewing_` stops a double
    // click from opening two editors on one draft.
    if (state_->researching() || reviewing_)
        return;
    reviewing_ = true;
    PlantStorage* storage = &storage_;
    QPointer<ResearchFlowView> self(this);
    runInBackground(
        this,
        [storage] {
            DraftLookup found;
            found.draft = ResearchJobs::load(storage->root());
            // Saved before, but the draft outlived the save: it must not become a second entry.
            if (found.draft && storage->byId(found.draft->plant.id)) {
                found.alreadySaved = true;
                ResearchJobs::discard(storage->root());
            }
            return found;
        },
        [self](TaskOutcome<DraftLookup> outcome) {
            self->reviewing_ = false;
            if (!outcome.ok()) {
                notice(self->context_, QStringLiteral("Unable to open research draft: ") + outcome.error);
                return;
            }
            if (!outcome.value->draft) {
                notice(self->context_, QStringLiteral("No completed draft found."));
                // The screen offered a draft that is no longer on disk, so the offer is withdrawn
                // as well.
                self->state_->draftDone();
                return;
            }
            if (outcome.value->alreadySaved) {
                notice(self->context_, QStringLiteral("This researched entry is already in the library; its draft "
                                                      "was removed."));
                self->state_->draftDone();
                // The library may hold an entry this screen has not listed yet, so listeners are
                // told to reload even though nothing was saved here.
                Q_EMIT self->libraryChanged();
                return;
            }
            const ResearchDraft draft = *outcome.value->draft;
            try {
                auto* editor = new PlantEditorPage(self->storage_, draft.plant, EditorOptions{false, draft.photos, {}});
                // Runs when the editor reports back. An unsaved draft stays on disk and can be
                // reviewed again, and the warnings are shown whether or not it was saved.
                openPlantEditor(self->context_, editor, [self, warnings = draft.warnings](bool saved) {
                    if (!self)
                        return;
                    if (saved) {
                        const QString root = self->storage_.root();
                        runInBackground(
                            self.data(), [root] { ResearchJobs::discard(root); },
                            [self](TaskOutcome<std::monostate> done) {
                                if (!done.ok())
                                    notice(self->context_,
                                           QStringLiteral("Unable to remove the research draft: ") + done.error);
                                // Runs even when the files could not be removed, because the entry
                                // is already saved. If the draft turns up again after a restart,
                                // the id check in the next review catches it.
                                self->state_->draftDone();
                                Q_EMIT self->libraryChanged();
                            });
                    }
                    if (!warnings.isEmpty())
                        showResearchReport(self->context_, warnings);
                });
            } catch (const std::exception& error) {
                notice(self->context_, QStringLiteral("Unable to open research draft: ") + errorDisplayText(error));
            }
        });
}

void ResearchFlowView::_discardResearch()
{
    if (state_->researching())
        return;
    QPointer<ResearchFlowView> self(this);
    confirm(context_, QStringLiteral("Discard pending plant research?"),
            QStringLiteral("The unsaved researched entry and temporary photographs will be deleted."),
            QStringLiteral("Discard draft"), [self](bool yes) {
                // Tested again after the question, since a research started meanwhile could have
                // its own draft deleted by a late yes.
                if (!self || !yes || self->state_->researching())
                    return;
                const QString root = self->storage_.root();
                runInBackground(
                    self.data(), [root] { ResearchJobs::discard(root); },
                    [self](TaskOutcome<std::monostate> outcome) {
                        if (!outcome.ok()) {
                            notice(self->context_,
                                   QStringLiteral("Unable to discard research draft: ") + outcome.error);
                            return;
                        }
                        // Uses discarded() and not draftDone() because the job has removed the
                        // failure note along with the draft, so the shown failure must go too.
                        self->state_->discarded();
                    });
            });
}
