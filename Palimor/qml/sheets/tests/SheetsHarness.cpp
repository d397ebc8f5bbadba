/*
 * Drives the sheets from QML tests. It builds a fresh model over scripted services, an update feed
 * and a temporary folder, then publishes alerts, results, restore requests and edit requests into
 * that model. It reads back what the sheets did: action counts, revealed files, opened links,
 * archive contents and PDF field values. resetModel must run before any publish call, since every
 * other method uses the model, the folder or the feed it creates.
 */
#include "SheetsHarness.h"

#include "ArchiveFixtures.h"
#include "DocumentFixtures.h"
#include "ModelSteps.h"
#include "PdfFixtures.h"
#include "SheetsSetup.h"
#include "TestSettings.h"
#include "platform/PdfForms.h"

#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <poppler-form.h>
#include <poppler-qt6.h>

namespace palimor::test {

namespace {

// One version of a document: a small archive whose one entry holds the text. A restore only
// installs a backup that reads back as an archive.
const QString versionEntry = QStringLiteral("version.txt");

void writeVersion(const QString& path, const QByteArray& text)
{
    // Removed first, so each version is written into a new archive rather than over the old file.
    QFile::remove(path);
    ArchiveFixtures::write(path, {ArchiveFixtures::file(versionEntry, text)});
}

QVariantMap fieldValues(const QByteArray& pdf)
{
    // Text fields give their text, buttons "On" or "Off", and choices their chosen texts joined by
    // commas: choices A, B, C with 0 and 2 chosen give "A,C". Other field types give an empty
    // string. A name seen again replaces the earlier value, and unreadable data gives an empty
    // map.
    QVariantMap values;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document)
        return values;
    for (int index = 0; index < document->numPages(); ++index) {
        const std::unique_ptr<Poppler::Page> page = document->page(index);
        for (const std::unique_ptr<Poppler::FormField>& field : page->formFields()) {
            QString value;
            if (field->type() == Poppler::FormField::FormText)
                value = static_cast<Poppler::FormFieldText&>(*field).text();
            else if (field->type() == Poppler::FormField::FormButton)
                value = static_cast<Poppler::FormFieldButton&>(*field).state() ? QStringLiteral("On")
                                                                              : QStringLiteral("Off");
            else if (field->type() == Poppler::FormField::FormChoice) {
                const auto& choice = static_cast<Poppler::FormFieldChoice&>(*field);
                QStringList chosen;
                for (int i : choice.currentChoices())
                    chosen << choice.choices().value(i);
                value = chosen.join(QLatin1Char(','));
            }
            values.insert(field->fullyQualifiedName(), value);
        }
    }
    return values;
}

} // namespace

SheetsHarness::SheetsHarness(QObject* parent)
    : QObject(parent)
{
    // Links the sheets open through QDesktopServices come to openLink and are recorded instead of
    // being opened.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openLink");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openLink");
}

SheetsHarness::~SheetsHarness()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // Leaves no shared model behind for bridges made after the harness is gone.
    setupSheets(nullptr);
}

void SheetsHarness::resetModel()
{
    // The shared model is cleared before the old model is destroyed and is set again only once the
    // new model is complete.
    setupSheets(nullptr);
    m_model.reset();
    m_feed.reset();
    clearSettings();

    m_feed = std::make_unique<FeedServer>();
    // The feed answers with an appcast holding one entry, so an update check has something to
    // read.
    m_feed->respond(200, FeedServer::appcast({QStringLiteral("0.1")}));
    AppModel::Services services;
    services.filePanels = std::make_unique<ScriptedFilePanels>();
    auto workspace = std::make_unique<RecordingWorkspace>();
    // Kept as a raw pointer for reading what was revealed; the model owns the object.
    m_workspace = workspace.get();
    services.workspace = std::move(workspace);
    services.updater = new Updater(m_feed->url());
    m_model = std::make_unique<AppModel>(std::move(services));

    // A new folder per reset; QTemporaryDir removes the old one with its files by default.
    m_folder = std::make_unique<QTemporaryDir>();
    m_actionCount = 0;
    m_clearedBeforeActions = true;
    m_openedLinks.clear();
    setupSheets(m_model.get());
}

void SheetsHarness::publishAlert(int genre, const QString& titre, const QString& message,
                                 const QVariant& libelleAction, bool destructive, const QString& action)
{
    AlertMessage alert;
    alert.genre = static_cast<GenreDialogue>(genre);
    alert.titre = titre;
    alert.message = message;
    // A null label leaves the message without an action button label.
    if (!libelleAction.isNull())
        alert.libelleAction = libelleAction.toString();
    alert.actionDestructive = destructive;
    AppModel* model = m_model.get();
    // "count" records whether the alert was still set when the action ran, so a test can check
    // that it was cleared first. "chain" publishes a new alert from inside the action, and any
    // other value gives no action.
    if (action == QLatin1String("count")) {
        alert.action = [this, model] {
            if (model->alerte())
                m_clearedBeforeActions = false;
            ++m_actionCount;
            emit actionCountChanged();
        };
    } else if (action == QLatin1String("chain")) {
        alert.action = [model] {
            AlertMessage next;
            next.genre = GenreDialogue::erreur;
            next.titre = QStringLiteral("Suite");
            next.message = QStringLiteral("Un autre problème.");
            model->setAlerte(next);
        };
    }
    m_model->setAlerte(alert);
}

void SheetsHarness::resetCounters()
{
    m_actionCount = 0;
    m_clearedBeforeActions = true;
    m_openedLinks.clear();
    emit actionCountChanged();
    emit openedLinksChanged();
}

void SheetsHarness::publishResults(const QVariantList& results)
{
    QList<ReplacementResult> list;
    for (const QVariant& value : results) {
        const QVariantMap wanted = value.toMap();
        const QString name = wanted.value(QStringLiteral("name")).toString();
        const QString url = m_folder->filePath(name);
        if (wanted.value(QStringLiteral("ok")).toBool()) {
            // Assumes the name ends with the extension: "a.goodnotes" gives the backup
            // "a.backup.goodnotes".
            const QString backup = url.chopped(QStringLiteral(".goodnotes").size()) + QStringLiteral(".backup.goodnotes");
            list << ReplacementResult(QUuid::createUuid(), url, ReplacementResult::Outcome::succes(backup));
        } else {
            const QString error = wanted.value(QStringLiteral("error")).toString();
            // The error "lectureseule" gives a read-only failure for the file; any other text
            // becomes a system error carrying that text.
            const GoodNotesError failure = error == QLatin1String("lectureseule")
                ? GoodNotesError::fichierEnLectureSeule(name)
                : GoodNotesError::erreurSysteme(error);
            list << ReplacementResult(QUuid::createUuid(), url, ReplacementResult::Outcome::echec(failure));
        }
    }
    m_model->setResults(list);
    m_model->setShowingResults(true);
}

QVariantList SheetsHarness::revealed() const
{
    QVariantList list;
    // Each reveal call becomes one entry holding its list of files.
    for (const QStringList& urls : m_workspace->revealed)
        list << QVariant(urls);
    return list;
}

QStringList SheetsHarness::publishRestoreRequest(const QVariantList& backups)
{
    m_restoreDocument = m_folder->filePath(QStringLiteral("Cahier de bord.goodnotes"));
    // The document starts as "current", so a restore shows in restoreDocumentContent as another
    // content.
    writeVersion(m_restoreDocument, "current");
    RestoreRequest request;
    request.id = QUuid::createUuid();
    request.documentURL = m_restoreDocument;
    QStringList paths;
    int number = 1;
    for (const QVariant& value : backups) {
        const QVariantMap wanted = value.toMap();
        // The first backup has no number and the following ones are numbered from 2:
        // "…backup-2.goodnotes", "…backup-3.goodnotes".
        const QString name = number == 1 ? QStringLiteral("Cahier de bord.backup.goodnotes")
                                         : QStringLiteral("Cahier de bord.backup-%1.goodnotes").arg(number);
        ++number;
        BackupInfo backup;
        backup.url = m_folder->filePath(name);
        const QByteArray content = wanted.value(QStringLiteral("content")).toString().toUtf8();
        writeVersion(backup.url, content);
        // The size recorded is the content's length, not the archive file's size.
        backup.byteSize = quint64(content.size());
        if (wanted.value(QStringLiteral("dated")).toBool())
            backup.creationDate = QDateTime(QDate(2024, 3, 14), QTime(15, 9));
        backup.estOriginalVierge = wanted.value(QStringLiteral("vierge")).toBool();
        request.sauvegardes << backup;
        paths << backup.url;
    }
    m_model->setRestoreRequest(request);
    // The backup paths in the order given, so a test can remove or check a particular one.
    return paths;
}

QString SheetsHarness::restoreDocumentContent() const
{
    try {
        return QString::fromUtf8(GoodNotesArchive::data(versionEntry, m_restoreDocument));
    } catch (const GoodNotesError&) {
        // An empty string when the document cannot be read as an archive, for example after
        // removeFile.
        return QString();
    }
}

bool SheetsHarness::removeFile(const QString& path) const
{
    return QFile::remove(path);
}

bool SheetsHarness::hasRestoreRequest() const
{
    return m_model->restoreRequest().has_value();
}

void SheetsHarness::publishEditRequest(bool withFields)
{
    const QByteArray pdf = withFields ? readBytes(QStringLiteral(SHEETS_TEST_FIXTURES "/form.pdf"))
                                      : PdfFixtures::makeBlankPdf({QSizeF(595, 842), QSizeF(842, 595)});
    m_editDocument = m_folder->filePath(withFields ? QStringLiteral("Formulaire.goodnotes")
                                                   : QStringLiteral("Sans champs.goodnotes"));
    DocumentFixtures::write(m_editDocument, pdf);

    PDFEditRequest request;
    request.id = QUuid::createUuid();
    request.documentURL = m_editDocument;
    request.entryPath = DocumentFixtures::backgroundPath;
    request.pdfDocument = std::shared_ptr<Poppler::Document>(Poppler::Document::loadFromData(pdf));
    // A PDF that does not load gives a request with no document and no fields.
    request.fieldCount = request.pdfDocument ? countWidgetAnnotations(*request.pdfDocument) : 0;
    m_model->setPdfEditRequest(request);
}

bool SheetsHarness::hasEditRequest() const
{
    return m_model->pdfEditRequest().has_value();
}

QVariantMap SheetsHarness::storedFieldValues() const
{
    try {
        // Reads what was written into the document file, as opposed to the edits held in memory.
        return fieldValues(GoodNotesArchive::data(DocumentFixtures::backgroundPath, m_editDocument));
    } catch (const GoodNotesError&) {
        return QVariantMap();
    }
}

QVariantMap SheetsHarness::requestFieldValues() const
{
    if (!m_model->pdfEditRequest() || !m_model->pdfEditRequest()->pdfDocument)
        return QVariantMap();
    // Saved and read back, as the reinjection would write them.
    const std::optional<QByteArray> bytes = pdfDataRepresentation(*m_model->pdfEditRequest()->pdfDocument);
    return bytes ? fieldValues(*bytes) : QVariantMap();
}

QString SheetsHarness::storedLanguageSetting() const
{
    return QSettings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor"))
        .value(QStringLiteral("langueInterface"))
        .toString();
}

void SheetsHarness::setUpdaterAutomaticChecks(bool on)
{
    m_model->misesAJour()->controleur()->setAutomaticallyChecksForUpdates(on);
}

bool SheetsHarness::updaterAutomaticChecks() const
{
    return m_model->misesAJour()->controleur()->automaticallyChecksForUpdates();
}

void SheetsHarness::holdFeed(bool held)
{
    if (held)
        m_feed->setHeld(true);
    else
        m_feed->release();
}

void SheetsHarness::forgetLastCheck()
{
    // Removing the stored time is not noticed on its own, so the controller's signal is emitted by
    // hand to make the last-check text read it again.
    QSettings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor")).remove(QStringLiteral("SULastCheckTime"));
    emit m_model->misesAJour()->controleur()->lastUpdateCheckDateChanged();
}

void SheetsHarness::openLink(const QUrl& url)
{
    m_openedLinks << url.toString();
    emit openedLinksChanged();
}

} // namespace palimor::test
