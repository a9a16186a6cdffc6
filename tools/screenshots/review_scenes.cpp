/*
 * Pictures the review and grading screens, from a student's own review to an instructor grading a
 * whole class, with real pages over generated libraries. The review scenes open a page on a stack,
 * unlock it through the password dialog where needed, and go on to an entry's audit. The class
 * scenes export sample libraries as bundles, load them into the grading page and open a student
 * from its table. Loading runs through the event loop, so the helpers wait for a page to report
 * itself ready before it is used or captured. Windows go before the storage their pages refer to.
 */
#include "screenshot_registry.h"

#include "core/file_ops.h"
#include "exchange/sync_service.h"
#include "review/class_grading_page.h"
#include "review/class_table_model.h"
#include "review/grade_marks.h"
#include "review/instructor_password_dialog.h"
#include "review/portfolio_export_dialog.h"
#include "review/portfolio_pdf.h"
#include "review/standalone_plant_audit_page.h"
#include "review/standalone_review_page.h"
#include "review/student_grading_page.h"
#include "sample_library.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"
#include "ui/file_dialogs.h"
#include "ui/page_stack.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <memory>

namespace {

// Owns what a review scene needs. The stack and the page are children of the window, so their
// pointers die with it and must not be deleted separately.
struct Scene {
    std::unique_ptr<PlantStorage> storage;
    QWidget* window = nullptr;
    PageStack* stack = nullptr;
    StandaloneReviewPage* page = nullptr;

    // The window goes first because its page works on a reference to the storage; closing the
    // library before that would leave a live page over a closed one. Running in the destructor,
    // this also covers scenes that return early.
    ~Scene()
    {
        delete window;
        storage->close();
    }
};

// A class library of sample entries with photographs, some checks marked by the instructor.
std::unique_ptr<Scene> openReview(ScreenshotContext& ctx, bool instructor)
{
    Catalog::load();
    NcCppBatches::load();
    auto scene = std::make_unique<Scene>();
    scene->storage = std::make_unique<PlantStorage>(ctx.appDir + QStringLiteral("/Library"));
    scene->storage->open();
    // Fills the library just when it has no entries, so existing entries and marks stay as they
    // are. The marks below index the first two plants and rely on the generator having made at
    // least that many.
    if (scene->storage->allPlants().isEmpty()) {
        generateSampleLibrary(*scene->storage, 18, 4, 11);
        const QList<Plant> plants = scene->storage->allPlants();
        // The marks are set before the page is built, so that its first load can pick them up.
        GradeMarks marks(scene->storage->root());
        marks.set(plants[0].id, QStringLiteral("field:3"), QStringLiteral("missing"));
        marks.set(plants[0].id, QStringLiteral("photo:fruit"), QStringLiteral("na"));
        marks.set(plants[1].id, QStringLiteral("field:12"), QStringLiteral("present"));
    }
    scene->window = new QWidget;
    auto* layout = new QVBoxLayout(scene->window);
    layout->setContentsMargins(0, 0, 0, 0);
    scene->stack = new PageStack(scene->window);
    // An empty page forms the bottom of the stack, so the review page is pushed on top of
    // something, as it would be over a home page.
    scene->stack->push(new QWidget(scene->stack));
    layout->addWidget(scene->stack);
    scene->page = new StandaloneReviewPage(*scene->storage, instructor, {}, scene->stack);
    scene->stack->push(scene->page);
    StandaloneReviewPage* page = scene->page;
    ScreenshotContext::settle(5000, [page] { return !page->isLoading(); });
    return scene;
}

// Starts an unlock and polls for the dialog, which appears as a child of the window while events
// are processed. After two seconds it returns what the last lookup found: null, or a dialog that
// may not be visible yet. Callers must check for null.
InstructorPasswordDialog* passwordDialog(Scene& scene)
{
    scene.window->resize(1280, 800);
    scene.window->show();
    scene.page->unlock();
    InstructorPasswordDialog* dialog = nullptr;
    ScreenshotContext::settle(2000, [&] {
        dialog = scene.window->findChild<InstructorPasswordDialog*>(QStringLiteral("instructorPasswordDialog"));
        return dialog && dialog->isVisible();
    });
    return dialog;
}

// The dialog asking for a password of the instructor's own, after an unlock with the default.
InstructorPasswordDialog* ownPasswordPrompt(Scene& scene)
{
    // Repeats the lookup on every poll, since the prompt may not exist when the wait starts. It
    // finds an open prompt without creating one, so it can be called again after unlock() has left
    // the prompt open.
    InstructorPasswordDialog* prompt = nullptr;
    ScreenshotContext::settle(2000, [&] {
        prompt = scene.window->findChild<InstructorPasswordDialog*>(QStringLiteral("changePasswordDialog"));
        return prompt && prompt->isVisible();
    });
    return prompt;
}

// Unlocks with the default password; `keepPrompt` leaves open the dialog that then asks for an own one.
void unlock(Scene& scene, bool keepPrompt = false)
{
    InstructorPasswordDialog* dialog = passwordDialog(scene);
    if (!dialog)
        return;
    // The text goes in before the click, because the click submits whatever the field holds.
    dialog->findChild<QLineEdit*>(QStringLiteral("instructorPasswordEdit"))->setText(QStringLiteral("Gorvex"));
    dialog->findChild<QAbstractButton*>(QStringLiteral("passwordUnlockButton"))->click();
    StandaloneReviewPage* page = scene.page;
    // Being unlocked is not enough: the page may still be loading its table, and a capture would
    // then show it unfinished.
    ScreenshotContext::settle(8000, [page] { return page->isUnlocked() && !page->isLoading(); });
    if (keepPrompt)
        return;
    // Cancelling the prompt keeps it from covering the pages that later captures show. If it did
    // not appear in time, there is nothing to cancel.
    if (InstructorPasswordDialog* prompt = ownPasswordPrompt(scene))
        prompt->findChild<QAbstractButton*>(QStringLiteral("passwordCancelButton"))->click();
}

} // namespace

SORRELANE_SCREENSHOT("review-student")
{
    auto scene = openReview(ctx, false);
    ctx.capture(scene->window, QSize(1280, 800), QStringLiteral("wide"));
    ctx.capture(scene->window, QSize(420, 820), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("review-instructor-locked")
{
    auto scene = openReview(ctx, true);
    ctx.capture(scene->window, QSize(1280, 800), QStringLiteral("wide"));
    ctx.capture(scene->window, QSize(420, 820), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("review-password-dialog")
{
    auto scene = openReview(ctx, true);
    InstructorPasswordDialog* dialog = passwordDialog(*scene);
    if (!dialog)
        return;
    // The text is typed but not submitted, so the dialog is pictured with a filled field and the
    // page stays locked.
    dialog->findChild<QLineEdit*>(QStringLiteral("instructorPasswordEdit"))->setText(QStringLiteral("typed"));
    ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(420, 220)));
}

SORRELANE_SCREENSHOT("review-own-password-prompt")
{
    auto scene = openReview(ctx, true);
    // Keeps the prompt open; the lookup below then finds that same dialog for the capture.
    unlock(*scene, true);
    InstructorPasswordDialog* prompt = ownPasswordPrompt(*scene);
    if (!prompt)
        return;
    // The larger value wins in each direction: a hint of 380 by 260 gives 420 by 260.
    ctx.capture(prompt, prompt->sizeHint().expandedTo(QSize(420, 220)));
}

SORRELANE_SCREENSHOT("review-instructor-table")
{
    auto scene = openReview(ctx, true);
    unlock(*scene);
    ctx.capture(scene->window, QSize(1280, 800), QStringLiteral("wide"));
    ctx.capture(scene->window, QSize(800, 600), QStringLiteral("800"));
    ctx.capture(scene->window, QSize(420, 820), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("review-plant-audit")
{
    auto scene = openReview(ctx, true);
    unlock(*scene);
    scene->page->openAudit(0);
    // The audit page is expected on top of the stack. The cast gives null for any other page, and
    // the scene then ends without pictures.
    auto* audit = qobject_cast<StandalonePlantAuditPage*>(scene->stack->top());
    if (!audit)
        return;
    // Waits for the first finished reload, because the page is on the stack before its contents
    // are loaded.
    ScreenshotContext::settle(5000, [audit] { return audit->completedReloads() > 0; });
    ctx.capture(scene->window, QSize(1280, 900), QStringLiteral("wide"));
    ctx.capture(scene->window, QSize(420, 900), QStringLiteral("narrow"));
    // The photograph checks with their thumbnails at the end of the page.
    auto* bar = audit->findChild<QScrollArea*>(QStringLiteral("auditScrollArea"))->verticalScrollBar();
    // The scroll range follows the layout, so the maximum is read after the page has been laid out
    // for the captures above. It is set again before the wide picture in case the capture in
    // between moved it.
    bar->setValue(bar->maximum());
    ctx.capture(scene->window, QSize(420, 900), QStringLiteral("photos-narrow"));
    bar->setValue(bar->maximum());
    ctx.capture(scene->window, QSize(1280, 900), QStringLiteral("photos-wide"));
}

namespace {
// The portfolio export over a window of the sample library; `exported` runs one export to a scratch folder first.
void capturePortfolioExport(ScreenshotContext& ctx, bool exported)
{
    // This scene struct has no destructor of its own that closes things, so the function does it
    // at the end.
    PageStackScene scene = openPageStackScene(ctx);
    if (scene.storage->allPlants().isEmpty())
        generateSampleLibrary(*scene.storage, 12, 3, 11);
    // The name must be in the settings before the dialog opens over this storage; its accented
    // letters also show how such names are drawn.
    scene.storage->putSetting(PortfolioPdf::StudentNameSetting, QStringLiteral("Zoë Ångström"));
    scene.window->resize(1280, 800);
    scene.window->show();
    PortfolioExportDialog* dialog = PortfolioExportDialog::openOver(*scene.storage, scene.window);
    if (exported) {
        // The answer is queued before the click, since the export asks for a file name and would
        // otherwise put up a real file dialog with nobody to answer it.
        FileDialogs::queueNextSaveAnswer(ctx.appDir + QStringLiteral("/Portfolio.pdf"));
        dialog->findChild<QAbstractButton*>(QStringLiteral("portfolioExportButton"))->click();
        // The export runs on after the click, so the scene waits up to a minute for it to finish
        // before picturing the result.
        ScreenshotContext::settle(60000, [dialog] { return !dialog->exporting(); });
        ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(420, 300)), QStringLiteral("done"));
    } else {
        ctx.capture(dialog, dialog->sizeHint().expandedTo(QSize(420, 300)), QStringLiteral("wide"));
        // The wrapped texts need more height at the narrow width.
        const int narrow = std::max(340, dialog->minimumSizeHint().width());
        // Takes the taller of the height for that width and the normal height plus 40. With a hint
        // of 300 and a height for width of 410 the result is 410; a layout that reports -1 for no
        // such height gives 340.
        ctx.capture(dialog, QSize(narrow, std::max(dialog->heightForWidth(narrow), dialog->sizeHint().height() + 40)),
                    QStringLiteral("narrow"));
    }
    // The dialog closes first, then its window goes, and the storage closes last because the
    // dialog works on it.
    dialog->close();
    delete scene.window;
    scene.storage->close();
}
} // namespace

SORRELANE_SCREENSHOT("review-portfolio-export")
{
    capturePortfolioExport(ctx, false);
}

SORRELANE_SCREENSHOT("review-portfolio-export-done")
{
    capturePortfolioExport(ctx, true);
}

namespace {
// A class of three students' bundles (made from sample libraries) and a damaged one, graded on the page.
ClassGradingPage* openClassGrading(ScreenshotContext& ctx, PageStackScene& scene)
{
    QStringList bundles;
    const int sizes[] = {14, 6, 9};
    // Two students' exports carry their names; the third is of a version that carried none.
    const QString names[] = {QStringLiteral("Zoë Ångström"), QStringLiteral("Ben Okafor"), QString()};
    // Sizes, names and seeds run in step: the first round makes folder Student0 with 14 entries
    // from seed 21, and exports it as Student-A.tarnwick.zip with the first name.
    for (int i = 0; i < 3; ++i) {
        PlantStorage student(ctx.appDir + QStringLiteral("/Student%1").arg(i));
        student.open();
        generateSampleLibrary(student, sizes[i], i + 1, quint32(21 + i));
        const QString path = ctx.appDir + QStringLiteral("/Student-%1.tarnwick.zip").arg(QChar(u'A' + i));
        // The export reads the student's library, so it comes before the close.
        SyncService(student).exportBundle(path, names[i]);
        student.close();
        bundles.append(path);
    }
    const QString damaged = ctx.appDir + QStringLiteral("/Student-D.tarnwick.zip");
    // 2048 bytes of the letter x carry no zip structure, so the page has a bundle it cannot read
    // beside three good ones.
    FileOps::writeAtomic(damaged, QByteArray(2048, 'x'));
    bundles.append(damaged);
    auto* page = new ClassGradingPage(scene.storage->root(), scene.stack);
    scene.stack->push(page);
    // Loading goes on after this call returns, so the wait below, up to 20 seconds, is needed
    // before the table is complete.
    page->addBundles(bundles);
    ScreenshotContext::settle(20000, [page] { return !page->isLoading(); });
    return page;
}
} // namespace

SORRELANE_SCREENSHOT("review-class-grading")
{
    PageStackScene scene = openPageStackScene(ctx);
    openClassGrading(ctx, scene);
    ctx.capture(scene.window, QSize(1280, 800), QStringLiteral("wide"));
    ctx.capture(scene.window, QSize(420, 820), QStringLiteral("narrow"));
    // The window is deleted before the storage closes, as in the other scenes, so no page outlives
    // the open library.
    delete scene.window;
    scene.storage->close();
}

namespace {
// The grading table of one student of the class.
StudentGradingPage* openStudentGrading(PageStackScene& scene, ClassGradingPage* page)
{
    scene.window->resize(1280, 800);
    scene.window->show();
    // The student with the most entries, wherever the sort has put them.
    QAbstractItemModel* model = page->table()->model();
    // Row 0 stands in when no file name matches. Student-A is the bundle made with 14 entries,
    // against 6 and 9 for the others.
    int row = 0;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, ClassTableModel::FileColumn).data().toString() == QLatin1String("Student-A.tarnwick.zip"))
            row = r;
    page->table()->selectRow(row);
    // Selecting a row does not open it; the page reacts to the activated signal, which is sent
    // here by hand as a double click or Enter would send it.
    Q_EMIT page->table()->activated(page->table()->model()->index(row, 1));
    ScreenshotContext::settle(500);
    // Null when the activation did not bring a student's grading page to the top of the stack, so
    // a caller that uses the page must check it.
    return qobject_cast<StudentGradingPage*>(scene.stack->top());
}
} // namespace

SORRELANE_SCREENSHOT("review-student-grading")
{
    PageStackScene scene = openPageStackScene(ctx);
    ClassGradingPage* page = openClassGrading(ctx, scene);
    openStudentGrading(scene, page);
    ctx.capture(scene.window, QSize(1280, 800), QStringLiteral("wide"));
    ctx.capture(scene.window, QSize(800, 600), QStringLiteral("800"));
    ctx.capture(scene.window, QSize(420, 820), QStringLiteral("narrow"));
    delete scene.window;
    scene.storage->close();
}

// One entry of a student's bundle: its checks with the instructor's mark selectors and its photographs,
// read-only otherwise.
SORRELANE_SCREENSHOT("review-student-entry")
{
    PageStackScene scene = openPageStackScene(ctx);
    ClassGradingPage* page = openClassGrading(ctx, scene);
    StudentGradingPage* student = openStudentGrading(scene, page);
    if (!student)
        return;
    // Opens the first entry from the grading page; it lands on the same stack, where it is picked
    // up as the top page.
    student->openAudit(0);
    auto* audit = qobject_cast<StandalonePlantAuditPage*>(scene.stack->top());
    if (!audit)
        return;
    ScreenshotContext::settle(5000, [audit] { return audit->completedReloads() > 0; });
    // Half a second more for work that goes on after the first reload.
    ScreenshotContext::settle(500);
    ctx.capture(scene.window, QSize(1280, 900), QStringLiteral("wide"));
    ctx.capture(scene.window, QSize(420, 900), QStringLiteral("narrow"));
    auto* bar = audit->findChild<QScrollArea*>(QStringLiteral("auditScrollArea"))->verticalScrollBar();
    bar->setValue(bar->maximum());
    ctx.capture(scene.window, QSize(1280, 900), QStringLiteral("photos-wide"));
    bar->setValue(bar->maximum());
    ctx.capture(scene.window, QSize(420, 900), QStringLiteral("photos-narrow"));
    delete scene.window;
    scene.storage->close();
}
