/*
 * Tests for editing the background PDF of a document: reading its form fields, opening the editor
 * on the background, and writing the edited PDF back into the archive. Each test builds an
 * AppModel through test::makeHarness and adds a document whose background is a form PDF or a
 * broken one. It calls editBackgroundPDF to get a PDFEditRequest, then reinjectEditedPDF with that
 * request. Around those calls the tests check the document's PDF watch, the alert the model
 * raises, the state kinds logged for the row, the archive's entries and the backup written beside
 * it. The form is built once in initTestCase and shared by every test.
 */
#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"
#include "platform/PdfForms.h"

#include "ArchiveFixtures.h"
#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/BackupManager.h"
#include "palimor/GoodNotesArchive.h"

#include <poppler-form.h>
#include <poppler-qt6.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace palimor;

namespace {

using Kind = ProcessingState::Kind;

// The form's fields by name, as text: text fields their text, check boxes and radio buttons
// "on"/"off" (one per widget, joined with ","), choices their current item.
QMap<QString, QString> fieldValues(const Poppler::Document& document)
{
    QMap<QString, QString> values;
    // Fields are gathered from every page, so a name used on several pages collects the values of
    // all its widgets.
    for (int index = 0; index < document.numPages(); ++index) {
        for (const auto& field : document.page(index)->formFields()) {
            QString value;
            switch (field->type()) {
            case Poppler::FormField::FormText:
                value = static_cast<const Poppler::FormFieldText&>(*field).text();
                break;
            case Poppler::FormField::FormButton:
                value = static_cast<const Poppler::FormFieldButton&>(*field).state() ? QStringLiteral("on")
                                                                                     : QStringLiteral("off");
                break;
            case Poppler::FormField::FormChoice: {
                const auto& choice = static_cast<const Poppler::FormFieldChoice&>(*field);
                // With no current item, value(0, -1) gives -1, and choices().value(-1) then gives
                // an empty string instead of reading out of range.
                value = choice.choices().value(choice.currentChoices().value(0, -1));
                break;
            }
            default:
                break;
            }
            // Widgets that share a fully qualified name, such as a radio group, land in one entry.
            // The first value is stored as it is and each later one is appended after a comma,
            // which gives "on,off" for a two-widget group whose first button is set.
            QString& entry = values[field->fullyQualifiedName()];
            entry = entry.isEmpty() ? value : entry + QLatin1Char(',') + value;
        }
    }
    return values;
}

// The field values of the form from test::formPdf before any edit. Five fields have one widget
// each and the group "taille" has two, which is why the form counts 7 widgets; "note" starts
// empty.
const QMap<QString, QString> formAsMade{{QStringLiteral("nom"), QStringLiteral("Alice Martin")},
                                        {QStringLiteral("ville"), QStringLiteral("Lyon")},
                                        {QStringLiteral("note"), QString()},
                                        {QStringLiteral("accord"), QStringLiteral("off")},
                                        {QStringLiteral("pays"), QStringLiteral("France")},
                                        {QStringLiteral("taille"), QStringLiteral("on,off")}};

// A watch on the document's background whose folder and "fond.pdf" path lie in `folder`, so a test
// can check whether that folder is removed when the watch ends. deleteLater as the deleter
// destroys the watch from the event loop, not inside the call that drops the last reference.
QSharedPointer<SurveillancePDF> fakeWatch(const GoodNotesDocument& document, const QString& folder)
{
    return QSharedPointer<SurveillancePDF>(new SurveillancePDF(document.id, document.url, DocumentFixtures::backgroundPath,
                                                               folder, folder + QStringLiteral("/fond.pdf"),
                                                               QDateTime::currentDateTimeUtc(), 0),
                                           &QObject::deleteLater);
}

} // namespace

class TestBackgroundEdit : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The form PDF shared by all tests, set once in initTestCase.
    QByteArray m_form;

    // A document holding `pdf` as its background, alone in a new folder, added and analysed.
    QString addDocument(AppModel& model, const QByteArray& pdf)
    {
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString path = folder + QStringLiteral("/Formulaire.goodnotes");
        // Returns an empty string if the folder, the file or the analysis fails, and callers check
        // that with QVERIFY.
        if (!QDir().mkpath(folder) || !DocumentFixtures::write(path, pdf) || !test::addAndAnalyse(model, {path}))
            return {};
        return path;
    }

    // Opens the editor on the model's first document.
    std::optional<PDFEditRequest> openEditor(AppModel& model)
    {
        // editBackgroundPDF returns a future, and the request is read from the model only once it
        // has finished. A wait over 10 seconds yields nullopt, so the test fails instead of
        // hanging.
        QFuture<void> opened = model.editBackgroundPDF(model.documents().constFirst());
        if (!QTest::qWaitFor([&] { return opened.isFinished(); }, 10000))
            return std::nullopt;
        return model.pdfEditRequest();
    }

private slots:
    void initTestCase()
    {
        // Settings go to a temporary store. init clears them before every test, so a language set
        // by one test does not carry into the next.
        test::useTemporarySettings();
        QVERIFY(m_dir.isValid());
        m_form = test::formPdf();
        // A form that failed to build would make every later test fail for the wrong reason, so
        // its header is checked here.
        QVERIFY(m_form.startsWith("%PDF"));
    }

    void init() { test::clearSettings(); }

    void countsWidgets_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<int>("count");
        // Seven widgets: five single fields plus both buttons of the radio group "taille", each
        // counted on its own.
        QTest::newRow("form, radio group counted per widget") << m_form << 7;
        QTest::newRow("drawn page, no field") << PdfFixtures::makePdf({QSizeF(595, 842)}) << 0;
        QTest::newRow("three blank pages") << PdfFixtures::makeBlankPdf({QSizeF(100, 100), QSizeF(100, 100), QSizeF(100, 100)})
                                           << 0;
    }

    void countsWidgets()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(int, count);
        const std::shared_ptr<Poppler::Document> document = openPdfDocument(pdf);
        QVERIFY(document);
        QCOMPARE(countWidgetAnnotations(*document), count);
    }

    void withoutAttachmentOpensThePicker()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // The document is only a path, with no archive behind it and no selected attachment, so
        // the model has no background to open.
        GoodNotesDocument document(m_dir.filePath(QStringLiteral("Sans.goodnotes")));
        model.setDocuments({document});
        QTemporaryDir watchFolder;
        model.setSurveillancesPDF({{document.id, fakeWatch(document, watchFolder.path())}});

        // With nothing to read, editBackgroundPDF finishes at once and raises the attachment
        // choice instead of an edit request.
        QVERIFY(model.editBackgroundPDF(document).isFinished());
        QVERIFY(model.attachmentChoice());
        QCOMPARE(model.attachmentChoice()->id, document.id);
        // Unlike opening the editor, asking for an attachment leaves the watch in the model and
        // its folder on disk.
        QCOMPARE(model.surveillancesPDF().size(), 1);
        QVERIFY(QFileInfo::exists(watchFolder.path()));
        // A short pause lets queued work run, so a late edit request or alert would be caught.
        QTest::qWait(20);
        QVERIFY(!model.pdfEditRequest());
        QVERIFY(!model.alerte());
    }

    void opensTheEditorAndEndsTheWatch_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<int>("fieldCount");
        QTest::newRow("form") << m_form << 7;
        QTest::newRow("without fields") << PdfFixtures::makePdf({QSizeF(595, 842)}) << 0;
    }

    void opensTheEditorAndEndsTheWatch()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(int, fieldCount);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, pdf);
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        // The watch folder is kept apart from the document's folder, so its removal can be checked
        // on its own.
        const QString watchFolder = m_dir.filePath(QStringLiteral("watch-") + QUuid::createUuid().toString(QUuid::Id128));
        QVERIFY(QDir().mkpath(watchFolder));
        model.setSurveillancesPDF({{document.id, fakeWatch(document, watchFolder)}});

        const std::optional<PDFEditRequest> request = openEditor(model);
        QVERIFY(request);
        QCOMPARE(request->id, document.id);
        QCOMPARE(request->documentURL, path);
        QCOMPARE(request->entryPath, DocumentFixtures::backgroundPath);
        QCOMPARE(request->fieldCount, fieldCount);
        QVERIFY(request->pdfDocument);
        QCOMPARE(request->pdfDocument->numPages(), 1);
        // Opening the editor ends the document's watch: the watch leaves the model's list and its
        // folder is deleted.
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(!QFileInfo::exists(watchFolder));
        QVERIFY(!model.alerte());
    }

    void unreadableBackground_data()
    {
        QTest::addColumn<QString>("entryPath");
        QTest::addColumn<QByteArray>("bytes");
        // The selected entry names a path the archive lacks, since the archive holds only
        // "attachments/fond".
        QTest::newRow("entry missing") << QStringLiteral("attachments/absent") << QByteArray("%PDF-1.4");
        QTest::newRow("not a PDF") << QStringLiteral("attachments/fond") << QByteArray("GIF89a, not a PDF at all");
        // The first 600 bytes of the form start like a PDF but cannot be read as one.
        QTest::newRow("truncated PDF") << QStringLiteral("attachments/fond") << m_form.left(600);
    }

    void unreadableBackground()
    {
        QFETCH(QString, entryPath);
        QFETCH(QByteArray, bytes);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // Spanish is set so the alert checks both the localised text and the document's file name
        // inside it.
        model.setLangue(Langue::espagnol);
        const QString path = m_dir.filePath(QStringLiteral("Roto.2.goodnotes"));
        QVERIFY(ArchiveFixtures::write(path, {ArchiveFixtures::file(QStringLiteral("attachments/fond"), bytes)}));
        GoodNotesDocument document(path);
        // The selected attachment decides which entry is read, so the missing-entry row points it
        // at an absent path.
        document.selectedAttachmentPath = entryPath;
        model.setDocuments({document});
        const QString watchFolder = m_dir.filePath(QStringLiteral("watch-") + QUuid::createUuid().toString(QUuid::Id128));
        QVERIFY(QDir().mkpath(watchFolder));
        model.setSurveillancesPDF({{document.id, fakeWatch(document, watchFolder)}});

        // Every row must fail to open: no edit request, and an error alert instead.
        QVERIFY(!openEditor(model));
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Error en la extracción"));
        QCOMPARE(model.alerte()->message, QStringLiteral("No se pudo leer el PDF de fondo de «Roto.2.goodnotes»."));
        // The watch ended before the read, failed or not.
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(!QFileInfo::exists(watchFolder));
    }

    void editedValuesSurviveTheRoundTrip_data()
    {
        QTest::addColumn<QStringList>("edits");
        QTest::newRow("nothing changed") << QStringList{};
        QTest::newRow("a text field and a check box") << QStringList{QStringLiteral("ville"), QStringLiteral("accord")};
        QTest::newRow("text, check box, empty text and choice")
            << QStringList{QStringLiteral("ville"), QStringLiteral("accord"), QStringLiteral("note"), QStringLiteral("pays")};
    }

    void editedValuesSurviveTheRoundTrip()
    {
        QFETCH(QStringList, edits);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, m_form);
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        const QByteArray original = test::readBytes(path);
        const QList<GoodNotesArchive::EntryDigest> digestsBefore = GoodNotesArchive::entryDigests(path);

        const std::optional<PDFEditRequest> request = openEditor(model);
        QVERIFY(request);
        // Starts from the form as built and overwrites only the fields this row edits, so
        // untouched fields must come back unchanged.
        QMap<QString, QString> expected = formAsMade;
        for (const auto& field : request->pdfDocument->page(0)->formFields()) {
            if (!edits.contains(field->name()))
                continue;
            if (field->name() == QStringLiteral("accord")) {
                static_cast<Poppler::FormFieldButton&>(*field).setState(true);
                expected[field->name()] = QStringLiteral("on");
            } else if (field->name() == QStringLiteral("pays")) {
                // Selects item 2 of the choice list, which the expected map records as "Suisse".
                static_cast<Poppler::FormFieldChoice&>(*field).setCurrentChoices({2});
                expected[field->name()] = QStringLiteral("Suisse");
            } else {
                // Accented letters and guillemets check that text survives serialisation, and
                // "note", empty at first, gets a text of its own.
                const QString text = field->name() == QStringLiteral("ville") ? QStringLiteral("Saint-Étienne « centre »")
                                                                              : QStringLiteral("Rendu le 3 mai");
                static_cast<Poppler::FormFieldText&>(*field).setText(text);
                expected[field->name()] = text;
            }
        }
        // Checked before reinjection, so a failure here points at the edit in memory and not at
        // the write back.
        QCOMPARE(fieldValues(*request->pdfDocument), expected);

        // Records each state the document goes through from here on.
        test::StateLog log(model, document.id);
        QFuture<void> done = model.reinjectEditedPDF(*request);
        // Reinjection clears the edit request and marks the row as processing before the future
        // has finished.
        QVERIFY(!model.pdfEditRequest());
        QCOMPARE(model.documents().constFirst().state, ProcessingState::traitement());
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 15000);
        // The write is followed by a new analysis, which brings the row back to ready.
        QCOMPARE(log.kinds, (QList<Kind>{Kind::traitement, Kind::analyse, Kind::pret}));

        // The background read back from the document holds the new values.
        const std::shared_ptr<Poppler::Document> stored =
            openPdfDocument(GoodNotesArchive::data(DocumentFixtures::backgroundPath, path));
        QVERIFY(stored);
        QCOMPARE(fieldValues(*stored), expected);
        // Changing values keeps all 7 widgets.
        QCOMPARE(countWidgetAnnotations(*stored), 7);
        // Every other entry as it was.
        QList<GoodNotesArchive::EntryDigest> digestsAfter = GoodNotesArchive::entryDigests(path);
        QCOMPARE(digestsAfter.size(), digestsBefore.size());
        // Entries are compared by index, so their order must hold too. Only the background entry
        // may change its digest.
        for (qsizetype i = 0; i < digestsBefore.size(); ++i) {
            QCOMPARE(digestsAfter.at(i).path, digestsBefore.at(i).path);
            if (digestsBefore.at(i).path != DocumentFixtures::backgroundPath)
                QCOMPARE(digestsAfter.at(i).digest, digestsBefore.at(i).digest);
        }
        // The document as it was is kept beside it.
        const GoodNotesDocument after = model.documents().constFirst();
        // The backup is named after the document with ".backup" before the extension and sits in
        // the same folder.
        const QString backup = QFileInfo(path).path() + QStringLiteral("/Formulaire.backup.goodnotes");
        QCOMPARE(after.backupURL, std::optional<QString>(backup));
        // The backup holds the bytes read before the editor was opened.
        QCOMPARE(test::readBytes(backup), original);
        // The row's size follows the rewritten file.
        QCOMPARE(after.byteSize, quint64(QFileInfo(path).size()));
        QCOMPARE(after.selectedAttachmentPath, std::optional<QString>(DocumentFixtures::backgroundPath));

        // With no language set, the success alert is the French one and names both the document
        // and its backup.
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::succes);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Champ corrigé"));
        QCOMPARE(model.alerte()->message,
                 QStringLiteral("Le PDF de fond de «\u00A0Formulaire.goodnotes\u00A0» a été remplacé par la version corrigée. "
                                "Sauvegarde\u00A0: Formulaire.backup.goodnotes."));
    }

    void unsavablePdfKeepsTheEditor()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        GoodNotesDocument document(m_dir.filePath(QStringLiteral("Vide.goodnotes")));
        document.state = ProcessingState::pret();
        model.setDocuments({document});
        // The request carries no PDF document, so there is nothing to serialise.
        PDFEditRequest request;
        request.id = document.id;
        request.documentURL = document.url;
        request.entryPath = DocumentFixtures::backgroundPath;
        model.setPdfEditRequest(request);

        // The failure is found before any work starts, so the future is already finished.
        QVERIFY(model.reinjectEditedPDF(request).isFinished());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Réinjection impossible"));
        QCOMPARE(model.alerte()->message, QStringLiteral("Le PDF modifié n'a pas pu être sérialisé."));
        // The request stays, so the editor remains open, and the row keeps its ready state.
        QVERIFY(model.pdfEditRequest());
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
    }

    void refusedReinjectionFails()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // English is set for the title. The message is compared with errorMessage for the
        // read-only error, so it follows whatever the model builds for that error.
        model.setLangue(Langue::anglais);
        const QString path = addDocument(model, m_form);
        QVERIFY(!path.isEmpty());
        const QByteArray original = test::readBytes(path);
        const std::optional<PDFEditRequest> request = openEditor(model);
        QVERIFY(request);
        // The document is made unwritable only after the editor is open, so it is the write back
        // that fails.
        test::Unwritable unwritable;
        if (!unwritable.make(path))
            QSKIP("Cannot make a file unwritable on this filesystem");

        test::StateLog log(model, request->id);
        QFuture<void> done = model.reinjectEditedPDF(*request);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 15000);
        const GoodNotesError readOnly = GoodNotesError::fichierEnLectureSeule(QStringLiteral("Formulaire.goodnotes"));
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::avertissement);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Reinjection refused"));
        QCOMPARE(model.alerte()->message, model.errorMessage(readOnly));
        QVERIFY(model.alerte()->message.contains(QStringLiteral("Formulaire.goodnotes")));
        // No analysis follows: the failure stays on the row.
        QTest::qWait(50);
        // The row goes from processing straight to failed with the read-only error.
        QCOMPARE(log.kinds, (QList<Kind>{Kind::traitement, Kind::echoue}));
        QCOMPARE(model.documents().constFirst().state, ProcessingState::echoue(readOnly));
        // The document stays byte for byte as it was.
        QCOMPARE(test::readBytes(path), original);
    }

    void documentRemovedWhileReinjecting_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("written back") << false;
        QTest::newRow("refused") << true;
    }

    void documentRemovedWhileReinjecting()
    {
        QFETCH(bool, refused);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, m_form);
        QVERIFY(!path.isEmpty());
        const std::optional<PDFEditRequest> request = openEditor(model);
        QVERIFY(request);
        test::Unwritable unwritable;
        if (refused && !unwritable.make(path))
            QSKIP("Cannot make a file unwritable on this filesystem");

        QFuture<void> done = model.reinjectEditedPDF(*request);
        // The row is removed right after reinjection starts, while the work is still running.
        model.removeDocuments({request->id});
        QVERIFY(model.documents().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 15000);
        // Finishing the work does not bring the removed row back.
        QVERIFY(model.documents().isEmpty());
        // The alert is still raised: a success or a warning, depending on whether the write went
        // through.
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, refused ? GenreDialogue::avertissement : GenreDialogue::succes);
        // The replacement itself went through (or not) regardless of the list.
        QCOMPARE(BackupManager::existingBackups(path).size(), refused ? 0 : 1);
    }
};

QTEST_MAIN(TestBackgroundEdit)
#include "tst_backgroundedit.moc"
