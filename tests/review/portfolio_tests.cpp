/*
 * Exports a small library to PDF and reads the result back with the command line tools pdftotext
 * and pdfimages, so what is checked is the finished document. The fixture builds a new library for
 * each test: two plants and a disease that must appear, and an erased plant that must not. The
 * tests then narrow the choice of entries, cancel the export or make a write fail, and look in the
 * output folder for an intact earlier file and no leftovers. The last one goes through the window
 * and dialog, from the button to the saved file.
 */
#include "core/errors.h"
#include "core/file_ops.h"
#include "entry/entry_field_layout.h"
#include "review/portfolio_export_dialog.h"
#include "review/portfolio_pdf.h"
#include "shell/home.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "support/test_support.h"
#include "ui/file_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

// GoogleTest finds this by argument-dependent lookup, so it stands in QString's own namespace and
// not in the unnamed one below. Failures then show the text in quotes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

const QString Trees = QStringLiteral("Trees");

// The text of a PDF as pdftotext reads it (UTF-8), in reading order.
QString pdfText(const QString& pdf)
{
    QProcess p;
    // The trailing "-" sends the text to standard output, and the fixed encoding keeps accented
    // names comparable.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// "width height" of every image embedded in a PDF, as pdfimages lists them.
QStringList pdfImageSizes(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    EXPECT_TRUE(p.waitForFinished(120000));
    QStringList out;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    // The first two lines are the column titles and a rule. Cells 2, 3 and 4 hold type, width and
    // height; asking for type "image" leaves out masks, and the size check skips the empty piece
    // after the last line break.
    for (const QString& line : lines.mid(2)) {
        const QStringList cells = line.simplified().split(u' ');
        if (cells.size() > 4 && cells[2] == QStringLiteral("image"))
            out.append(cells[3] + u' ' + cells[4]);
    }
    return out;
}

// The position after `needle` at or after `from`, or -1; a failure names what was missing after what.
qsizetype expectInOrder(const QString& text, const QStringList& needles)
{
    qsizetype at = 0;
    QString previous = QStringLiteral("(start)");
    for (const QString& n : needles) {
        // Each search starts behind the last match, so a text that occurs twice can be asked for
        // twice and an earlier copy does not count.
        const qsizetype found = text.indexOf(n, at);
        EXPECT_GE(found, 0) << "missing after " << previous.toStdString() << ": " << n.toStdString();
        if (found < 0)
            return -1;
        at = found + n.size();
        previous = n;
    }
    return at;
}

class PortfolioPdfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        PlantStorage& s = lib_.storage();

        // On the course list (batch "Trees"), with catalogue fields, traits, photographs and citations.
        Plant maple = makePlant(s, QStringLiteral("Acer griseum"));
        maple.setField(4, QStringLiteral("Paperbark Maple"));
        maple.setField(5, QStringLiteral("Sapindaceae"));
        maple.setField(12, QStringLiteral("Cinnamon bark that peels in thin sheets"));
        maple.setField(20, QStringLiteral("Trifoliate, opposite"));
        maple.setField(9, QStringLiteral("   ")); // blank: left out
        maple.traits.set(QStringLiteral("Leaf arrangement"), {QStringLiteral("Opposite")});
        // These two are expected under Citations, numbered 1 and 2, and not among the labelled
        // fields. The sources are a JSON array kept as text.
        maple.fields.insert(QStringLiteral("_photo_credit_whole"), QStringLiteral("Photo courtesy Arboretum Zürich"));
        maple.fields.insert(QStringLiteral("_research_sources"), QStringLiteral("[\"https://example.org/acer\"]"));
        s.save(maple, QStringLiteral("create"));
        // One photograph is larger than its printed size and the next far smaller, for the scaling
        // test. The second is added without a source, so just its credit is expected.
        big_ = s.addPhoto(maple, QStringLiteral("whole"), jpegPhoto(3000, 2000), QStringLiteral("jpg"),
                          QStringLiteral("Ana Müller"), QStringLiteral("https://example.org/photo/1"));
        small_ = s.addPhoto(maple, QStringLiteral("leaf"), pngBytes(8, 8), QStringLiteral("png"),
                            QStringLiteral("J. Smith"));

        // Outside the course list, with non-ASCII names.
        Plant abelia = makePlant(s, QStringLiteral("× Chitalpa tashkentensis"));
        abelia.setField(4, QStringLiteral("Chitalpa rosé"));
        abelia.setField(12, QStringLiteral("Arching, semi-évergreen"));
        s.save(abelia, QStringLiteral("create"));

        Plant fireBlight = makePlant(s, QStringLiteral("Erwinia amylovora"), EntryTypes::Disease);
        fireBlight.setField(4, QStringLiteral("Fire blight"));
        fireBlight.fields.insert(EntryFieldLayout::kindFieldKey(QStringLiteral("Causal organism / pathogen")),
                                 QStringLiteral("Bacterium"));
        s.save(fireBlight, QStringLiteral("create"));

        // Saved first and then erased, so its absence from the document shows that removed entries
        // are skipped.
        Plant gone = makePlant(s, QStringLiteral("Deletus removendus"));
        s.save(gone, QStringLiteral("create"));
        s.erase(gone);

        out_ = dir_.filePath(QStringLiteral("Portfolio.pdf"));
    }

    // The default choice takes the whole library. Name and date are fixed texts, so the document
    // does not depend on the day of the run. Exceptions pass through to the test, which checks
    // them.
    void write(const PortfolioChoice& choice = {}, PortfolioProgress* progress = nullptr)
    {
        PortfolioPdf::write(lib_.storage(), out_, QStringLiteral("Zoë Ångström"), QStringLiteral("3 January 2027"),
                            choice, progress);
    }

    TempLibrary lib_;
    QTemporaryDir dir_;
    QString out_;
    Photo big_, small_;
};

TEST_F(PortfolioPdfTest, DocumentHoldsEveryEntryInContentsOrderWithLabelsCreditsAndCitations)
{
    write();
    const QString text = pdfText(out_);
    // Set PORTFOLIO_KEEP to a path to look at the document afterwards. QFile::copy does not
    // replace a file, so a copy from an earlier run has to be removed first.
    if (qEnvironmentVariableIsSet("PORTFOLIO_KEEP"))
        QFile::copy(out_, qEnvironmentVariable("PORTFOLIO_KEEP"));
    // Cover, then the contents by course batch then Latin name.
    const qsizetype afterContents = expectInOrder(
        text, {QStringLiteral("Plant portfolio"), QStringLiteral("Zoë Ångström"), QStringLiteral("3 January 2027"),
               QStringLiteral("Plants: 2"), QStringLiteral("Diseases: 1"), QStringLiteral("Insects: 0"),
               QStringLiteral("Weeds: 0"), QStringLiteral("Contents"), Trees, QStringLiteral("Acer griseum"),
               QStringLiteral("Not on the course list"), QStringLiteral("× Chitalpa tashkentensis"),
               QStringLiteral("Erwinia amylovora")});
    // A failed search returns -1, and mid(-1) would give the whole text with the contents page
    // still in it.
    ASSERT_GT(afterContents, 0);
    // Names occur in the contents and again on the entry's page. Cutting after the last name in
    // the contents makes the searches below find the pages.
    const QString body = text.mid(afterContents);
    // Each entry in that order, with its labels in catalogue order, photographs with credits, citations.
    expectInOrder(body,
                  {QStringLiteral("Acer griseum"), QStringLiteral("Paperbark Maple"), QStringLiteral("Kind: Plant"),
                   Catalog::label(5), QStringLiteral("Sapindaceae"), Catalog::label(12),
                   QStringLiteral("Cinnamon bark"), Catalog::label(20), QStringLiteral("Trifoliate, opposite"),
                   QStringLiteral("Traits"), QStringLiteral("Leaf arrangement"), QStringLiteral("Opposite"),
                   QStringLiteral("Photographs"), QStringLiteral("Whole plant"), QStringLiteral("Credit: Ana Müller"),
                   QStringLiteral("Source: https://example.org/photo/1"), QStringLiteral("Leaves"),
                   QStringLiteral("Credit: J. Smith"), QStringLiteral("Citations"),
                   QStringLiteral("1. Whole plant: Photo courtesy Arboretum Zürich"),
                   QStringLiteral("2. https://example.org/acer"),
                   // The next entry.
                   QStringLiteral("× Chitalpa tashkentensis"), QStringLiteral("Chitalpa rosé"), Catalog::label(12),
                   QStringLiteral("Arching, semi-évergreen"), QStringLiteral("Erwinia amylovora"),
                   QStringLiteral("Fire blight"), QStringLiteral("Kind: Disease"),
                   QStringLiteral("Causal organism / pathogen"), QStringLiteral("Bacterium")});
    EXPECT_FALSE(text.contains(QStringLiteral("Deletus")));
    // A blank field is left out, with its label.
    EXPECT_FALSE(body.contains(Catalog::label(9) + u'\n')) << Catalog::label(9).toStdString();
    // Cover, contents, one page per entry; footers count every page.
    EXPECT_TRUE(text.contains(QStringLiteral("Page 2 of 5")));
    // Three entries are left after the erased one, so 1 cover + 1 contents + 3 entries = 5 pages.
    // A sixth would mean that an entry ran on to a second page or that one too many was exported.
    EXPECT_TRUE(text.contains(QStringLiteral("Page 5 of 5")));
    EXPECT_FALSE(text.contains(QStringLiteral("Page 6")));
    EXPECT_TRUE(text.contains(QStringLiteral("Zoë Ångström · Plant portfolio")));
}

// A point is 1/72 inch, so 324 points are 4.5 inches and 4.5 × 300 = 1350 pixels; the height keeps
// the proportions, 1350 × 2000 / 3000 = 900.
TEST_F(PortfolioPdfTest, PhotographsAreScaledDownForPrintAndNeverUp)
{
    write();
    const QStringList sizes = pdfImageSizes(out_);
    ASSERT_EQ(sizes.size(), 2) << sizes.join(u',').toStdString();
    // 3000 × 2000 printed at most 324 points wide: decoded for 300 dots per inch, 1350 × 900.
    EXPECT_EQ(sizes[0], QStringLiteral("1350 900"));
    // An 8 × 8 image keeps its 8 × 8 pixels.
    EXPECT_EQ(sizes[1], QStringLiteral("8 8"));
}

// name becomes the end of the test's name, so it has to be unique and made of letters and digits.
// The two lists are searched for in the full text, cover and contents included.
struct ScopeRow {
    const char* name;
    PortfolioChoice choice;
    QStringList present;
    QStringList absent;
};

class PortfolioScope : public PortfolioPdfTest, public ::testing::WithParamInterface<ScopeRow> {};

TEST_P(PortfolioScope, HoldsOnlyTheChosenEntries)
{
    write(GetParam().choice);
    const QString text = pdfText(out_);
    for (const QString& name : GetParam().present)
        EXPECT_TRUE(text.contains(name)) << name.toStdString();
    for (const QString& name : GetParam().absent)
        EXPECT_FALSE(text.contains(name)) << name.toStdString();
}

// The second row shows that the batch for entries outside the course list is not limited to
// plants: the disease belongs to it too. In the third row the scope line uses the plural name of
// the kind.
INSTANTIATE_TEST_SUITE_P(
    Choices, PortfolioScope,
    ::testing::Values(ScopeRow{"CourseBatch",
                               {PortfolioChoice::Scope::CourseBatch, QStringLiteral("Trees")},
                               {QStringLiteral("Acer griseum"), QStringLiteral("Course batch: Trees")},
                               {QStringLiteral("Chitalpa"), QStringLiteral("Erwinia")}},
                      ScopeRow{"OutsideTheCourseList",
                               {PortfolioChoice::Scope::CourseBatch, QStringLiteral("Not on the course list")},
                               {QStringLiteral("× Chitalpa tashkentensis"), QStringLiteral("Erwinia amylovora")},
                               {QStringLiteral("Acer griseum")}},
                      ScopeRow{"EntryKind",
                               {PortfolioChoice::Scope::EntryKind, EntryTypes::Disease},
                               {QStringLiteral("Erwinia amylovora"), QStringLiteral("Entry kind: Diseases")},
                               {QStringLiteral("Acer"), QStringLiteral("Chitalpa")}}),
    [](const ::testing::TestParamInfo<ScopeRow>& row) { return std::string(row.param.name); });

TEST_F(PortfolioPdfTest, AChoiceWithoutEntriesWritesNothing)
{
    // The fixture holds no weed, so this choice selects nothing; that is an error and not an empty
    // document.
    EXPECT_EQ(failure<StateError>([&] {
                  write({PortfolioChoice::Scope::EntryKind, EntryTypes::Weed});
              }),
              QStringLiteral("There are no entries to export."));
    EXPECT_FALSE(QFile::exists(out_));
}

TEST_F(PortfolioPdfTest, ACancelLeavesNoFileAndTheEarlierOneUnchanged)
{
    PortfolioProgress progress;
    progress.cancel = true;
    EXPECT_EQ(failure<StateError>([&] { write({}, &progress); }), QStringLiteral("The export was cancelled."));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    FileOps::writeAtomic(out_, QByteArray("earlier portfolio"));
    // Cancelled while the pages are being made: on a thread beside, once the first entry is done.
    PortfolioProgress midway;
    // The canceller holds midway by reference and ends once done reaches 1, so it must be joined
    // before midway goes out of scope. The library has three entries, so the first one done still
    // leaves work during which the export can notice the cancel.
    std::thread canceller([&] {
        while (midway.done.load() < 1)
            std::this_thread::yield();
        midway.cancel = true;
    });
    EXPECT_EQ(failure<StateError>([&] { write({}, &midway); }), QStringLiteral("The export was cancelled."));
    canceller.join();
    EXPECT_EQ(readAll(out_), QByteArray("earlier portfolio"));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Portfolio.pdf")});
}

TEST_F(PortfolioPdfTest, AFailedWriteAtAnyStepKeepsTheEarlierFile)
{
    FileOps::writeAtomic(out_, QByteArray("earlier portfolio"));
    // Each round arms the fault one step later, and the loop ends with the first export that does
    // not meet it. The earlier file is written before arming, so its steps are not counted.
    for (int n = 1;; ++n) {
        FileOps::armFault(n, true);
        QString error;
        try {
            write();
        } catch (const AppError& e) {
            error = e.sentence();
        }
        const bool hit = FileOps::faultWasHit();
        FileOps::disarmFault();
        if (!hit) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_TRUE(readAll(out_).startsWith("%PDF"));
            break;
        }
        EXPECT_FALSE(error.isEmpty()) << "fault " << n;
        // Before the rename the earlier file stands; a fault after it (the folder flush) finds the new one whole.
        const QByteArray now = readAll(out_);
        // The start and end marks of a PDF together show that the new file is not cut off. Once a
        // late fault has let a new file through, the following rounds begin with that one in
        // place.
        EXPECT_TRUE(now == QByteArray("earlier portfolio") ||
                    (now.startsWith("%PDF") && now.trimmed().endsWith("%%EOF")))
            << "fault " << n;
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Portfolio.pdf")})
            << "fault " << n;
        // Keeps a fault that is hit in every round from looping without end.
        ASSERT_LT(n, 50);
    }
}

TEST_F(PortfolioPdfTest, DialogExportsWithTheRememberedNameAndReportsWhereItSaved)
{
    // The queues are shared by the whole program, so answers left by another test are dropped
    // first.
    FileDialogs::clearQueues();
    Home home(lib_.storage(), Home::Appearance{});
    home.resize(1100, 800);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded(); }, 5000));
    home.selectTab(Home::SettingsTabIndex);
    auto* entry = home.findChild<QAbstractButton*>(QStringLiteral("exportPortfolioButton"));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    PortfolioExportDialog* dialog = nullptr;
    // The condition also assigns dialog, so the pointer is set for the code below once the wait
    // succeeds. Visibility is part of it because keys and clicks follow.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = home.window()->findChild<PortfolioExportDialog*>()) && dialog->isVisible(); }, 5000));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("portfolioStudentNameEdit"));
    name->clear();
    // Typed in two parts: the test's key events carry ASCII only, the rest comes as an input method would.
    QTest::keyClicks(name, QStringLiteral("Zo"));
    name->insert(QStringLiteral("ë Ångström"));
    // Queued before the click, since the export asks for a file name and nobody is there to
    // answer. The answer has no ending; the file is expected under the same name with .pdf added.
    FileDialogs::queueNextSaveAnswer(dir_.filePath(QStringLiteral("Class hand-in")));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("portfolioExportButton")), Qt::LeftButton);
    auto* status = dialog->findChild<QLabel*>(QStringLiteral("portfolioStatusLabel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith(QStringLiteral("Portfolio saved to")); }, 60000))
        << status->text().toStdString();
    EXPECT_EQ(FileDialogs::lastSuggestedName(), QStringLiteral("Zoë_Ångström_Portfolio.pdf"));
    const QString saved = dir_.filePath(QStringLiteral("Class hand-in.pdf"));
    EXPECT_TRUE(pdfText(saved).contains(QStringLiteral("Zoë Ångström")));
    EXPECT_EQ(lib_.storage().setting(PortfolioPdf::StudentNameSetting), QStringLiteral("Zoë Ångström"));

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("portfolioCloseButton")), Qt::LeftButton);
    // The dialog may be deleted later than the click that closes it. Waiting until it is gone
    // makes the search below find the new dialog, not the old one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home.window()->findChild<PortfolioExportDialog*>(); }, 5000));
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = home.window()->findChild<PortfolioExportDialog*>()); }, 5000));
    // Nothing was typed into this new dialog, so the name must have been remembered from the
    // export before.
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("portfolioStudentNameEdit"))->text(),
              QStringLiteral("Zoë Ångström"));
    dialog->close();
}

} // namespace
