/*
 * Exercises the document side of AppModel: adding batches of GoodNotes files, the analysis that
 * turns each row from waiting into ready, choice-required or an error, the refusal of read-only
 * files, the filtering of duplicate and foreign paths, the open panels, loading the replacement
 * background PDF and its thumbnail, choosing an attachment, and removing or clearing rows. Each
 * test writes its fixtures into a QTemporaryDir, builds a model through test::makeHarness, drives
 * it, then polls with QTRY until every row has settled before it checks states. Settings go to a
 * temporary store once for the whole run and are emptied before every test, so one test's
 * preferences never reach the next. The last two tests check that analyses run on the global
 * thread pool and never on the event loop's thread.
 */
#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"

#include "ArchiveFixtures.h"
#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>

using namespace palimor;

namespace {

// A4 in PDF points; transposed() gives the landscape page used for the banded thumbnail.
const QSizeF a4(595, 842);
// Twenty characters long so the error message can be checked for truncation: analysesABatch
// expects only its first eight characters followed by an ellipsis.
const QString nonPdfPath = QStringLiteral("attachments/ABCDEFGHIJKLMNOPQRST"); // 20 characters

// One PDF attachment, stored where DocumentFixtures puts the background, so analysis can pick it
// alone and the row becomes ready with that entry selected.
bool writeGoodDocument(const QString& path)
{
    return DocumentFixtures::write(path, PdfFixtures::makePdf({a4}));
}

// Two attachments with identical PDF bytes: nothing tells them apart, so analysis leaves the
// choice to the user and the row becomes choice-required.
bool writeTwoAttachments(const QString& path)
{
    const QByteArray pdf = PdfFixtures::makePdf({a4});
    return ArchiveFixtures::write(path, {ArchiveFixtures::file(QStringLiteral("attachments/first"), pdf),
                                         ArchiveFixtures::file(QStringLiteral("attachments/second"), pdf)});
}

// The attachment carries a GIF header, so analysis rejects it as not a PDF and names its entry
// path in the error.
bool writeNonPdfAttachment(const QString& path)
{
    return ArchiveFixtures::write(path, {ArchiveFixtures::file(nonPdfPath, QByteArray("GIF89a, not a PDF"))});
}

// Keeps list order, so the tests can check both which paths were added and the order they were
// added in.
QStringList urlsOf(const AppModel& model)
{
    QStringList urls;
    for (const GoodNotesDocument& document : model.documents())
        urls.append(document.url);
    return urls;
}

// Reads the kernel's per-process status file, which exists only on Linux; the "Threads:" prefix is
// 8 bytes, so mid(8) leaves the count. Gives -1 when the file cannot be opened or has no such
// line, which aLargeBatchSharesThePool treats as a failure.
int threadsOfProcess()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

} // namespace

class TestDocuments : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test function, so every test after it reads and writes the temporary
    // settings.
    void initTestCase()
    {
        test::useTemporarySettings();
    }

    // Runs before each test function and each of its data rows.
    void init()
    {
        test::clearSettings();
    }

    // One batch holding every outcome: a good archive, an ambiguous one, one with a non-PDF
    // attachment and a file that is no archive at all.
    void analysesABatch()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("Cours.goodnotes"));
        const QString two = dir.filePath(QStringLiteral("Deux.goodnotes"));
        const QString nonPdf = dir.filePath(QStringLiteral("Image.goodnotes"));
        const QString notZip = dir.filePath(QStringLiteral("Texte.goodnotes"));
        QVERIFY(writeGoodDocument(good));
        QVERIFY(writeTwoAttachments(two));
        QVERIFY(writeNonPdfAttachment(nonPdf));
        // Text bytes make the file unreadable as an archive, so its row fails with
        // fichierIllisible, which names the file alone and not its folder.
        QVERIFY(test::writeBytes(notZip, "plain text, not an archive"));

        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        QSignalSpy changed(&model, &AppModel::documentsChanged);
        // The call appends synchronously; the checks just below run before any analysis has had a
        // chance to finish.
        model.addDocuments({good, two, nonPdf, notZip});

        // One change appends the whole batch; the archives are read later, elsewhere.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(urlsOf(model), QStringList({good, two, nonPdf, notZip}));
        for (const GoodNotesDocument& document : model.documents()) {
            QCOMPARE(document.state, ProcessingState::enAttente());
            QVERIFY(document.entryPaths.isEmpty());
        }
        // The size is known from the moment the row is appended, before the archive has been read.
        QCOMPARE(model.documents().at(0).byteSize, quint64(QFileInfo(good).size()));

        // Polls while the event loop runs, so analyses finishing on other threads can report back
        // to the model.
        QTRY_VERIFY(test::allSettled(model));
        const QList<GoodNotesDocument> documents = model.documents();

        QCOMPARE(documents.at(0).state, ProcessingState::pret());
        QCOMPARE(documents.at(0).selectedAttachmentPath, std::optional<QString>(DocumentFixtures::backgroundPath));
        // The model's entry paths must match a direct GoodNotesArchive::analyze of the same file.
        QCOMPARE(documents.at(0).entryPaths, GoodNotesArchive::analyze(good).entryPaths);
        QCOMPARE(documents.at(0).attachments.size(), 1);
        QCOMPARE(documents.at(0).currentGeometry()->pageCount, 1);

        QCOMPARE(documents.at(1).state, ProcessingState::choixRequis());
        QVERIFY(!documents.at(1).selectedAttachmentPath);
        QCOMPARE(documents.at(1).attachments.size(), 2);

        QCOMPARE(documents.at(2).state, ProcessingState::erreur(GoodNotesError::pieceJointeNonPDF(nonPdfPath)));
        // The language was left at its default, French, so the text uses guillemets with no-break
        // spaces and shows the entry's name truncated to ABCDEFGH followed by an ellipsis.
        QCOMPARE(model.errorMessage(*documents.at(2).state.error()),
                 QStringLiteral("La pièce jointe «\u00A0ABCDEFGH…\u00A0» n'est pas un PDF."));

        QCOMPARE(documents.at(3).state,
                 ProcessingState::erreur(GoodNotesError::fichierIllisible(QStringLiteral("Texte.goodnotes"))));

        // Failures show in the rows; the analysis raises no dialog.
        QVERIFY(!model.alerte());
    }

    // One row makes the file itself read-only; the other makes only its folder read-only and
    // leaves the file writable.
    void readOnlyDocumentsAreNotOpened_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder, writable file") << true;
    }

    // Both kinds of read-only document must be refused before their content is read.
    void readOnlyDocumentsAreNotOpened()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString inner = dir.filePath(QStringLiteral("dossier"));
        QVERIFY(QDir().mkpath(inner));
        const QString path = inner + QStringLiteral("/Fiche.goodnotes");
        // Not an archive: had it been opened, the error would say so.
        QVERIFY(test::writeBytes(path, "not an archive"));
        // When make returns false the item could not be made read-only here, and the test is
        // skipped instead of failing.
        test::Unwritable unwritable;
        if (!unwritable.make(folder ? inner : path))
            QSKIP("Cannot make an item unwritable on this filesystem");
        // Proves that in the folder row the refusal can only come from the folder, since the file
        // itself still passes isWritable.
        if (folder)
            QVERIFY(FileServices::isWritable(path));

        auto harness = test::makeHarness();
        harness.model->addDocuments({path});
        QTRY_VERIFY(test::allSettled(*harness.model));
        // A read-only error, and not fichierIllisible for the non-archive bytes, shows the content
        // was never read.
        QCOMPARE(harness.model->documents().constFirst().state,
                 ProcessingState::erreur(GoodNotesError::fichierEnLectureSeule(QStringLiteral("Fiche.goodnotes"))));
    }

    // Each row gives the paths added first, a second batch, and which of that batch must be
    // appended.
    void addsOnlyNewGoodNotesFiles_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("batch");
        QTest::addColumn<QStringList>("added");

        const QString a = QStringLiteral("/docs/a.goodnotes");
        // Paths are compared after resolving . and .., so this spelling names the file already in
        // the list.
        QTest::newRow("same file through . and ..")
            << QStringList{a} << QStringList{QStringLiteral("/docs/./sub/../a.goodnotes")} << QStringList{};
        // When one drop holds the same file twice, the first spelling is the one kept, exactly as
        // it was written.
        QTest::newRow("twice in one drop, first kept")
            << QStringList{} << QStringList{QStringLiteral("/docs/x/../b.goodnotes"), QStringLiteral("/docs/b.goodnotes")}
            << QStringList{QStringLiteral("/docs/x/../b.goodnotes")};
        // The extension is matched without regard to case, and the path is kept as written.
        QTest::newRow("extension in capitals")
            << QStringList{} << QStringList{QStringLiteral("/docs/C.GOODNOTES")} << QStringList{QStringLiteral("/docs/C.GOODNOTES")};
        // Only a name ending in .goodnotes counts; a bare "goodnotes" name or a .goodnotes.zip
        // name is ignored.
        QTest::newRow("other files ignored")
            << QStringList{} << QStringList{QStringLiteral("/docs/a.pdf"), QStringLiteral("/docs/goodnotes"),
                                            QStringLiteral("/docs/a.goodnotes.zip")}
            << QStringList{};
        QTest::newRow("order kept, known ones dropped")
            << QStringList{a}
            << QStringList{QStringLiteral("/docs/z.goodnotes"), a, QStringLiteral("/docs/y.goodnotes")}
            << QStringList{QStringLiteral("/docs/z.goodnotes"), QStringLiteral("/docs/y.goodnotes")};
    }

    // None of these paths exist, so their analyses end in errors; only the list content and the
    // change signal matter here.
    void addsOnlyNewGoodNotesFiles()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, batch);
        QFETCH(QStringList, added);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // An empty "before" list adds nothing, and the settle that follows returns at once.
        model.addDocuments(before);
        QTRY_VERIFY(test::allSettled(model));
        // The spy starts after the first batch has settled, so it counts only what the second
        // batch causes.
        QSignalSpy changed(&model, &AppModel::documentsChanged);

        model.addDocuments(batch);
        QCOMPARE(urlsOf(model), before + added);
        // Waits 20 ms so that a queued change, from the append or from an analysis, would have
        // time to arrive; a count of zero then means none was started.
        if (added.isEmpty()) {
            // Nothing added and no analysis started.
            QTest::qWait(20);
            QCOMPARE(changed.count(), 0);
        }
        // Lets the analyses of the added paths finish before the harness is destroyed.
        QTRY_VERIFY(test::allSettled(model));
    }

    // The harness's panels stand in for the system open dialogs: each request takes the next
    // queued answer, and an empty answer means the dialog was cancelled.
    void choosesThroughPanels()
    {
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("a.goodnotes"));
        const QString pdf = dir.filePath(QStringLiteral("fond.pdf"));
        QVERIFY(writeGoodDocument(document));
        QVERIFY(test::writeBytes(pdf, PdfFixtures::makePdf({a4})));

        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // English, so the panel messages and prompts below are the English ones.
        model.setLangue(Langue::anglais);
        // Four answers for the four calls below, taken in order: cancel, the document, cancel, the
        // PDF.
        for (const QStringList& answer : {QStringList(), QStringList{document}, QStringList(), QStringList{pdf}})
            harness.panels->openAnswers.enqueue(answer);

        model.chooseDocuments(); // cancelled
        QVERIFY(model.documents().isEmpty());
        model.chooseDocuments();
        QCOMPARE(urlsOf(model), QStringList{document});
        model.chooseBackgroundPDF(); // cancelled
        QVERIFY(!model.background());
        model.chooseBackgroundPDF();
        QVERIFY(model.background());
        QCOMPARE(model.background()->url, pdf);

        OpenPanelOptions documents;
        documents.allowsMultipleSelection = true;
        documents.allowedExtensions = {QStringLiteral("goodnotes")};
        documents.message = QStringLiteral("Choose one or more GoodNotes files.");
        documents.prompt = QStringLiteral("Add");
        OpenPanelOptions background;
        background.allowedExtensions = {QStringLiteral("pdf")};
        background.message = QStringLiteral("Choose the PDF that will replace the background.");
        background.prompt = QStringLiteral("Choose");
        // Every request is recorded, cancelled ones included; the background panel keeps the
        // default single selection and allows only pdf.
        QCOMPARE(harness.panels->openRequests, QList<OpenPanelOptions>({documents, documents, background, background}));
        QTRY_VERIFY(test::allSettled(model));
    }

    // The chosen PDF's thumbnail shows the first page's whole media box, turned as the page
    // says; a crop box only decides what part of it carries the drawing.
    void thumbnailShowsTheMediaBox_data()
    {
        // Points are in thumbnail pixels; the filled rectangle covers PDF y from 0 to 100, and
        // since PDF y grows upwards that is the page's lower half.
        QTest::addColumn<int>("rotate");
        QTest::addColumn<QRectF>("cropBox");
        QTest::addColumn<QPoint>("paper");   // blank paper of the media box
        QTest::addColumn<QPoint>("drawn");  // inside the crop box
        QTest::addColumn<QPoint>("outside"); // beyond the media box
        // A square media box fits 96 × 96, centred: rows 18 to 113. Its lower half is red.
        QTest::newRow("no crop box") << 0 << QRectF() << QPoint(48, 40) << QPoint(48, 100) << QPoint(48, 10);
        // With the crop box on the lower half, row 25, in the upper half, is plain paper: the
        // media box is still drawn, just not painted there.
        QTest::newRow("lower half cropped") << 0 << QRectF(0, 0, 200, 100) << QPoint(48, 25) << QPoint(48, 100)
                                            << QPoint(48, 10);
        // Turned a quarter clockwise, the page's lower half is on the left.
        QTest::newRow("quarter turn") << 90 << QRectF(0, 0, 200, 100) << QPoint(72, 66) << QPoint(24, 66)
                                      << QPoint(48, 120);
        // A half turn brings the red lower half to the top, so row 25 is red and row 100 white;
        // row 125 lies below the 96-pixel square, which ends at row 113.
        QTest::newRow("half turn") << 180 << QRectF(0, 0, 200, 100) << QPoint(48, 100) << QPoint(48, 25)
                                   << QPoint(48, 125);
    }

    // makeRawPdf is used so that the media box, crop box and Rotate entry are set exactly as each
    // row asks.
    void thumbnailShowsTheMediaBox()
    {
        QFETCH(int, rotate);
        QFETCH(QRectF, cropBox);
        QFETCH(QPoint, paper);
        QFETCH(QPoint, drawn);
        QFETCH(QPoint, outside);
        PdfFixtures::Page page;
        page.mediaBox = QRectF(0, 0, 200, 200);
        page.cropBox = cropBox;
        page.rotate = rotate;
        page.fills = {{QRectF(0, 0, 200, 100), QColor(Qt::red)}};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fond.pdf"));
        QVERIFY(test::writeBytes(path, PdfFixtures::makeRawPdf({page})));
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;

        model.loadBackgroundPDF(path);
        QVERIFY(model.background());
        const QImage thumbnail = model.background()->thumbnail;
        // The thumbnail size stays 96 × 132 whatever the page's shape or turn.
        QCOMPARE(thumbnail.size(), QSize(96, 132));
        QCOMPARE(thumbnail.pixelColor(paper), QColor(Qt::white));
        QCOMPARE(thumbnail.pixelColor(drawn), QColor(Qt::red));
        // Pixels beyond the media box are fully transparent, not painted white.
        QCOMPARE(qAlpha(thumbnail.pixel(outside)), 0);
    }

    // Loads a portrait PDF and then a landscape one; a path with another extension must leave the
    // loaded PDF in place.
    void loadsTheBackgroundPDF()
    {
        QTemporaryDir dir;
        const QString portrait = dir.filePath(QStringLiteral("portrait.pdf"));
        // The upper-case .PDF extension is still accepted.
        const QString landscape = dir.filePath(QStringLiteral("paysage.PDF"));
        // The same bytes are compared below: a PDF made a second later carries another date.
        const QByteArray portraitBytes = PdfFixtures::makePdf({a4, a4});
        QVERIFY(test::writeBytes(portrait, portraitBytes));
        QVERIFY(test::writeBytes(landscape, PdfFixtures::makePdf({a4.transposed()})));
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;

        model.loadBackgroundPDF(portrait);
        QVERIFY(model.background());
        // The background keeps the file's exact bytes, which is why those bytes were made only
        // once.
        QCOMPARE(model.background()->data, portraitBytes);
        QCOMPARE(model.background()->geometry.pageCount, 2);
        QCOMPARE(model.background()->thumbnail.size(), QSize(96, 132));

        // Scaled to fit: a landscape page leaves bands above and below.
        model.loadBackgroundPDF(landscape);
        QCOMPARE(model.background()->url, landscape);
        const QImage thumbnail = model.background()->thumbnail;
        QCOMPARE(thumbnail.size(), QSize(96, 132));
        // A landscape A4 page scaled to 96 pixels wide is about 68 pixels tall, centred between
        // rows 32 and 100: row 4 is in the transparent band, row 66 is on the paper.
        QCOMPARE(qAlpha(thumbnail.pixel(48, 4)), 0);
        QCOMPARE(thumbnail.pixelColor(48, 66), QColor(Qt::white));
        QVERIFY(!model.alerte());

        // Another extension: ignored, the PDF chosen before stays.
        QSignalSpy background(&model, &AppModel::backgroundChanged);
        // notes.txt is never written; it is turned away by its extension alone, with no signal.
        model.loadBackgroundPDF(dir.filePath(QStringLiteral("notes.txt")));
        QCOMPARE(background.count(), 0);
        QCOMPARE(model.background()->url, landscape);
    }

    // Each row gives the UI language, the bad file's bytes and the alert message expected.
    void rejectsAnUnusableBackground_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("message");
        // The message for a missing file ends with the system's description of ENOENT and stays in
        // French even when the language is English or German.
        const QString unreadable = QStringLiteral("Lecture du PDF impossible\u00A0: ")
            + FileServices::FileError::fromErrno(ENOENT).description();
        QTest::newRow("unreadable, French text in English") << Langue::anglais << QByteArray() << unreadable;
        QTest::newRow("unreadable, French text in German") << Langue::allemand << QByteArray() << unreadable;
        // A PDF with no pages is refused just like a broken one, with the same message, here in
        // French.
        QTest::newRow("without pages") << Langue::francais << PdfFixtures::makePdf({})
                                       << QStringLiteral("Le PDF de remplacement est illisible.");
        // A bare header is not a readable PDF; the message follows the English language setting.
        QTest::newRow("not a PDF") << Langue::anglais << QByteArray("%PDF-1.7 but nothing else")
                                   << QStringLiteral("The replacement PDF is unreadable.");
    }

    // A good background is loaded first, so the test can check that a failed load drops it.
    void rejectsAnUnusableBackground()
    {
        QFETCH(Langue, langue);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("bon.pdf"));
        const QString bad = dir.filePath(QStringLiteral("mauvais.pdf"));
        QVERIFY(test::writeBytes(good, PdfFixtures::makePdf({a4})));
        // An empty content means the bad file is never written, so the load fails on a missing
        // file.
        if (!content.isEmpty())
            QVERIFY(test::writeBytes(bad, content));
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(langue);
        model.loadBackgroundPDF(good);
        QVERIFY(model.background());

        model.loadBackgroundPDF(bad);
        // The PDF chosen before is dropped too.
        QVERIFY(!model.background());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        // The title comes from the localization key in the language chosen for the row.
        QCOMPARE(model.alerte()->titre, localized(QStringLiteral("alert.pdfbad.title"), langue));
        QCOMPARE(model.alerte()->message, message);
        // The alert carries no action label, is not marked destructive, and has no action
        // attached.
        QVERIFY(!model.alerte()->libelleAction);
        QVERIFY(!model.alerte()->actionDestructive);
        QVERIFY(!model.alerte()->action);
    }

    // A two-attachment document waits for a choice; the picker opens on it, and a choice made for
    // it makes the row ready.
    void choosingAnAttachment()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Deux.goodnotes"));
        QVERIFY(writeTwoAttachments(path));
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.addDocuments({path});
        QTRY_VERIFY(test::allSettled(model));
        const GoodNotesDocument document = model.documents().constFirst();
        QCOMPARE(document.state, ProcessingState::choixRequis());

        // The picker state copies the row's id, its name without the extension, its url and its
        // attachments.
        model.requestAttachmentChoice(document);
        QVERIFY(model.attachmentChoice());
        QCOMPARE(model.attachmentChoice()->id, document.id);
        QCOMPARE(model.attachmentChoice()->nom, QStringLiteral("Deux"));
        QCOMPARE(model.attachmentChoice()->url, path);
        QCOMPARE(model.attachmentChoice()->attachments, document.attachments);

        // A document that has left the list: the picker stays open, nothing changes.
        QSignalSpy changed(&model, &AppModel::documentsChanged);
        // A fresh UUID matches no row: the choice is ignored and the picker stays open.
        model.chooseAttachment(QStringLiteral("attachments/second"), QUuid::createUuid());
        QVERIFY(model.attachmentChoice());
        QCOMPARE(changed.count(), 0);

        model.chooseAttachment(QStringLiteral("attachments/second"), document.id);
        QVERIFY(!model.attachmentChoice());
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
        QCOMPARE(model.documents().constFirst().selectedAttachmentPath,
                 std::optional<QString>(QStringLiteral("attachments/second")));

        // Analysed again: the choice must be confirmed again, but is remembered.
        QFuture<void> analysed = model.analyzeDocument(document.id);
        QCOMPARE(model.documents().constFirst().state, ProcessingState::analyse());
        QTRY_VERIFY(analysed.isFinished());
        // A new analysis asks for the choice again but keeps the previously chosen attachment
        // path.
        QCOMPARE(model.documents().constFirst().state, ProcessingState::choixRequis());
        QCOMPARE(model.documents().constFirst().selectedAttachmentPath,
                 std::optional<QString>(QStringLiteral("attachments/second")));
    }

    // The document leaves the list either by removal or through clearAll.
    void aDocumentRemovedDuringItsAnalysisIsLeftAlone_data()
    {
        QTest::addColumn<bool>("clearAll");
        QTest::newRow("removed") << false;
        QTest::newRow("list cleared") << true;
    }

    // The analysis result of a row that has left the list must be dropped, and must not land on a
    // row added later.
    void aDocumentRemovedDuringItsAnalysisIsLeftAlone()
    {
        QFETCH(bool, clearAll);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Deux.goodnotes"));
        const QString other = dir.filePath(QStringLiteral("Autre.goodnotes"));
        QVERIFY(writeTwoAttachments(path));
        QVERIFY(writeGoodDocument(other));
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // Installed with setDocuments, so the only analysis running on it is the one started
        // below.
        const GoodNotesDocument document(path);
        model.setDocuments({document});

        QFuture<void> analysed = model.analyzeDocument(document.id);
        QCOMPARE(model.documents().constFirst().state, ProcessingState::analyse());
        if (clearAll)
            model.clearAll();
        else
            model.removeDocuments({document.id});
        // A document added meanwhile is not mistaken for the one that left.
        model.addDocuments({other});
        QTRY_VERIFY(analysed.isFinished());
        QTRY_VERIFY(test::allSettled(model));
        // Only the later document remains, and it got its own ready result.
        QCOMPARE(model.documents().size(), 1);
        QCOMPARE(model.documents().constFirst().url, other);
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
    }

    // A fresh model with three rows, a selection, a background and two watches, which is then
    // emptied by removal and then by clearAll.
    void removingAndClearing()
    {
        QTemporaryDir dir;
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const GoodNotesDocument a(QStringLiteral("/docs/a.goodnotes"));
        const GoodNotesDocument b(QStringLiteral("/docs/b.goodnotes"));
        const GoodNotesDocument c(QStringLiteral("/docs/c.goodnotes"));
        model.setDocuments({a, b, c});
        model.setSelection({a.id, b.id});
        BackgroundPDF background;
        background.url = QStringLiteral("/docs/fond.pdf");
        model.setBackground(background);

        // Watches for a and c, each with a folder of its own holding a copy of the PDF, so the
        // test can see that removal deletes that folder.
        SurveillancesPDF watches;
        QStringList folders;
        for (const GoodNotesDocument& document : {a, c}) {
            const QString folder = dir.filePath(document.nom());
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(test::writeBytes(folder + QStringLiteral("/fond.pdf"), "pdf"));
            folders.append(folder);
            // deleteLater as the deleter hands the QObject to the event loop for deletion instead
            // of deleting it where the last reference drops.
            watches.insert(document.id,
                           QSharedPointer<SurveillancePDF>(new SurveillancePDF(document.id, document.url, QStringLiteral("attachments/x"),
                                                                               folder, folder + QStringLiteral("/fond.pdf"),
                                                                               QDateTime::currentDateTimeUtc(), 3),
                                                           &QObject::deleteLater));
        }
        model.setSurveillancesPDF(watches);

        // During a run nothing is removed.
        model.setIsProcessing(true);
        model.removeDocuments({a.id});
        model.clearAll();
        QCOMPARE(model.documents().size(), 3);
        QCOMPARE(model.surveillancesPDF().size(), 2);
        model.setIsProcessing(false);

        // The unknown id is ignored; removing a also drops it from the selection, ends its watch
        // and deletes its folder.
        model.removeDocuments({a.id, QUuid::createUuid()});
        QCOMPARE(urlsOf(model), QStringList({b.url, c.url}));
        QCOMPARE(model.selection(), QSet<QUuid>{b.id});
        QCOMPARE(model.surveillancesPDF().keys(), QList<QUuid>{c.id});
        QVERIFY(!QFileInfo::exists(folders.at(0)));
        QVERIFY(QFileInfo::exists(folders.at(1)));

        // b was never watched, so the watch on c is untouched.
        model.stopWatching(b.id); // no watch: nothing
        QCOMPARE(model.surveillancesPDF().size(), 1);

        // A result is set so the test can see that clearAll empties the results too.
        model.setResults({ReplacementResult(b.id, b.url, ReplacementResult::Outcome::succes(QStringLiteral("/docs/b.backup.goodnotes")))});
        AlertMessage shown;
        model.setAlerte(shown);
        // clearAll empties rows, selection, results, background and watches, deleting the
        // remaining watch folder, but leaves the pending alert alone.
        model.clearAll();
        QVERIFY(model.documents().isEmpty());
        QVERIFY(model.selection().isEmpty());
        QVERIFY(model.results().isEmpty());
        QVERIFY(!model.background());
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(!QFileInfo::exists(folders.at(1)));
        // Requests are not touched.
        QCOMPARE(model.alerte()->id, shown.id);
    }

    // Twelve copies of one heavy archive: the event loop must keep turning while they are
    // analysed, and several must be analysed at once.
    void aBatchOfLargeDocumentsKeepsTheEventLoopTurning()
    {
        // Each archive holds a PDF whose cross-reference table has to be rebuilt from tens of
        // megabytes: far more work than one turn of the event loop.
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("grand-0.goodnotes"));
        // Forty million spaces after a valid PDF make each attachment slow to parse.
        const QByteArray heavy = PdfFixtures::makePdf({a4}) + QByteArray(40 * 1000 * 1000, ' ');
        QVERIFY(ArchiveFixtures::write(first, {ArchiveFixtures::file(QStringLiteral("attachments/fond"), heavy)}));
        QStringList batch{first};
        for (int i = 1; i < 12; ++i) {
            batch.append(dir.filePath(QStringLiteral("grand-%1.goodnotes").arg(i)));
            QVERIFY(QFile::copy(first, batch.constLast()));
        }

        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // Counts the rows currently being analysed.
        const auto inFlight = [&model] {
            int count = 0;
            for (const GoodNotesDocument& document : model.documents())
                count += document.state.kind() == ProcessingState::Kind::analyse ? 1 : 0;
            return count;
        };
        // A zero timer fires on every turn of the loop that has nothing else to do: its ticks
        // count the turns, whatever the speed of the machine.
        int turnsDuringAnalysis = 0;
        int mostSideBySide = 0;
        QTimer turns;
        turns.setInterval(0);
        connect(&turns, &QTimer::timeout, this, [&] {
            const int analysing = inFlight();
            if (analysing > 0) {
                ++turnsDuringAnalysis;
                // Bounded by the pool's active threads so that only analyses really running on
                // pool threads count towards side-by-side work.
                mostSideBySide = std::max({mostSideBySide, std::min(analysing, QThreadPool::globalInstance()->activeThreadCount())});
            }
        });
        turns.start();
        // The timer is running before the batch is added, so every turn taken during the analyses
        // is counted.
        model.addDocuments(batch);
        // Nothing was analysed inside the call.
        for (const GoodNotesDocument& document : model.documents())
            QCOMPARE(document.state.kind(), ProcessingState::Kind::enAttente);
        // Generous timeout: twelve heavy parses can take long on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(test::allSettled(model), 120000);
        turns.stop();

        // An analysis done on the loop's own thread would leave no turn while any is in flight.
        QVERIFY2(turnsDuringAnalysis >= batch.size(),
                 qPrintable(QStringLiteral("the loop turned %1 times during the analyses").arg(turnsDuringAnalysis)));
        // A pool limited to one thread cannot analyse side by side, so the check applies only when
        // it allows more.
        if (QThreadPool::globalInstance()->maxThreadCount() > 1)
            QVERIFY2(mostSideBySide > 1, "the documents were not analysed side by side");
        for (const GoodNotesDocument& document : model.documents())
            QCOMPARE(document.state, ProcessingState::pret());
    }

    // Two hundred small documents must be analysed without creating one thread per document.
    void aLargeBatchSharesThePool()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("doc-0.goodnotes"));
        QVERIFY(writeGoodDocument(first));
        QStringList batch{first};
        for (int i = 1; i < 200; ++i) {
            batch.append(dir.filePath(QStringLiteral("doc-%1.goodnotes").arg(i)));
            QVERIFY(QFile::copy(first, batch.constLast()));
        }

        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // The baseline is taken after the harness exists, so threads it creates do not count
        // against the pool.
        const int before = threadsOfProcess();
        QVERIFY(before > 0);
        int most = before;
        QTimer sampler;
        // Samples every 5 ms to catch the highest thread count reached during the batch.
        sampler.setInterval(5);
        connect(&sampler, &QTimer::timeout, this, [&] { most = std::max(most, threadsOfProcess()); });
        sampler.start();
        model.addDocuments(batch);
        QTRY_VERIFY_WITH_TIMEOUT(test::allSettled(model), 120000);
        sampler.stop();

        QCOMPARE(model.documents().size(), 200);
        for (const GoodNotesDocument& document : model.documents())
            QCOMPARE(document.state, ProcessingState::pret());
        const int pool = QThreadPool::globalInstance()->maxThreadCount();
        // The process may grow by at most the global pool's maximum, which shows the analyses are
        // queued on that pool instead of each getting a thread.
        QVERIFY2(most <= before + pool, qPrintable(QStringLiteral("%1 threads at most, %2 before, pool of %3")
                                                       .arg(most).arg(before).arg(pool)));
    }
};

// QTEST_MAIN supplies main and runs every private slot as a test; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDocuments)
#include "tst_documents.moc"
