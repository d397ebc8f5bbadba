/*
 * Exposes the application model to QML as a single object. Read-only properties turn the model's
 * optional requests and structs into QVariantMaps, or null when absent, and turn ids into
 * brace-less UUID strings. Invokable methods turn those strings back into UUIDs and forward to the
 * model. The constructor relays each model signal to the matching bridge signal, sometimes to
 * several. In-memory images go into a mutex-guarded ImageStore shared with an image provider,
 * under names that change with every new image; attach must run before the QML is loaded so that
 * "app" and the provider exist.
 */
#include "AppBridge.h"

#include "AppModel.h"
#include "DocumentListModel.h"
#include "Localization.h"
#include "platform/PdfThumbnail.h"

#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QPair>
#include <QUrl>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QtConcurrent/QtConcurrentRun>

namespace palimor {

namespace {

// The host part must equal the provider name that attach registers; otherwise QML addresses would
// never reach the store.
const QString imageScheme = QStringLiteral("image://palimor/");
// Names under this prefix belong to the attachment picker, and each new thumbnail load drops all
// of them at once.
const QString vignettePrefix = QStringLiteral("vignette/");

// The picker's thumbnails are drawn at about twice their 48 × 64 frame.
const QSize vignetteSize(92, 124);

// Registered as an Image provider, so the engine calls requestImage and never asks for pixmaps or
// textures.
class StoreImageProvider : public QQuickImageProvider {
public:
    explicit StoreImageProvider(std::shared_ptr<ImageStore> store)
        : QQuickImageProvider(QQuickImageProvider::Image)
        , m_store(std::move(store))
    {
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        // An unknown or removed name gives a null QImage, which is returned as it is, with *size
        // reported as 0 × 0.
        QImage image = m_store->image(id);
        // Reports the stored size before any scaling, as the engine expects for the image's
        // implicit size.
        if (size)
            *size = image.size();
        // Scaling happens only when both requested dimensions are positive; a request of 100 × 100
        // for a 92 × 124 thumbnail yields 74 × 100 because the aspect ratio is kept.
        if (!image.isNull() && requestedSize.width() > 0 && requestedSize.height() > 0)
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }

private:
    std::shared_ptr<ImageStore> m_store;
};

// A malformed string gives the null UUID, so the lookups that use it find nothing unless some id
// really is null.
QUuid uuidOf(const QString& documentId)
{
    return QUuid::fromString(documentId);
}

// The brace-less form is what QML receives, and uuidOf parses it back.
QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Every enumerator returns its own name; the empty string is reached only by a value outside the
// enum.
QString genreName(GenreDialogue genre)
{
    switch (genre) {
    case GenreDialogue::information: return QStringLiteral("information");
    case GenreDialogue::succes: return QStringLiteral("succes");
    case GenreDialogue::avertissement: return QStringLiteral("avertissement");
    case GenreDialogue::erreur: return QStringLiteral("erreur");
    case GenreDialogue::question: return QStringLiteral("question");
    }
    return QString();
}

// What QML reads as null.
QVariant absent()
{
    // A QVariant holding nullptr reaches QML as null, whereas an invalid QVariant would arrive as
    // undefined.
    return QVariant::fromValue(nullptr);
}

// A dropped or chosen address as a local path; empty for anything that is not a local file.
QString localPath(const QVariant& value)
{
    const QUrl url = value.toUrl();
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return value.toString();
    return QString();
}

} // namespace

// A second insert under the same name replaces the earlier image.
void ImageStore::insert(const QString& name, const QImage& image)
{
    QMutexLocker lock(&m_mutex);
    m_images.insert(name, image);
}

// For example, the prefix "vignette/" removes "vignette/3/0" and "vignette/3/1" but leaves
// "background/2".
void ImageStore::removeWithPrefix(const QString& prefix)
{
    QMutexLocker lock(&m_mutex);
    m_images.removeIf([&](const auto& entry) { return entry.key().startsWith(prefix); });
}

// The copy is taken under the lock, so the GUI thread can insert or remove entries while the
// provider reads.
QImage ImageStore::image(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return m_images.value(name);
}

// The document list model takes this bridge as its parent and is destroyed with it.
AppBridge::AppBridge(AppModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_documents(new DocumentListModel(model, this))
{
    // The revision grows before the signal, so bindings that read langueRevision see the new
    // value. Background, picker and replacement values embed localized text and are announced
    // again.
    connect(model, &AppModel::langueChanged, this, [this] {
        ++m_langueRevision;
        emit langueChanged();
        // Texts composed here are in the interface language.
        emit backgroundChanged();
        emit attachmentChoiceChanged();
        emit replacementChanged();
    });
    // Both the count and the replacement values such as canReplace and warnings depend on the
    // document list.
    connect(model, &AppModel::documentsChanged, this, [this] {
        emit documentCountChanged();
        emit replacementChanged();
    });
    // Goes through followBackground so the new thumbnail is registered in the store before QML
    // reads the background map.
    connect(model, &AppModel::backgroundChanged, this, &AppBridge::followBackground);
    // The replacement values are announced again when processing starts or stops.
    connect(model, &AppModel::isProcessingChanged, this, [this] {
        emit isProcessingChanged();
        emit replacementChanged();
    });
    // Both counts share one notify signal, which also covers the derived progress value.
    connect(model, &AppModel::processedCountChanged, this, &AppBridge::progressChanged);
    connect(model, &AppModel::totalToProcessChanged, this, &AppBridge::progressChanged);
    connect(model, &AppModel::selectionChanged, this, &AppBridge::selectionChanged);
    connect(model, &AppModel::attachmentChoiceChanged, this, &AppBridge::attachmentChoiceChanged);
    connect(model, &AppModel::restoreRequestChanged, this, &AppBridge::restoreRequestChanged);
    connect(model, &AppModel::pdfEditRequestChanged, this, &AppBridge::pdfEditRequestChanged);
    connect(model, &AppModel::alerteChanged, this, &AppBridge::alerteChanged);
    connect(model, &AppModel::showingResultsChanged, this, &AppBridge::showingResultsChanged);
    connect(model, &AppModel::afficheAideChanged, this, &AppBridge::afficheAideChanged);
    connect(model, &AppModel::afficheReglagesChanged, this, &AppBridge::afficheReglagesChanged);
    connect(model, &AppModel::afficheAProposChanged, this, &AppBridge::afficheAProposChanged);
    // Each change to the watch set reconnects every watch and announces the replacement values
    // again.
    connect(model, &AppModel::surveillancesPDFChanged, this, [this] {
        followWatches();
        emit replacementChanged();
    });
    connect(model->misesAJour(), &MisesAJour::peutVerifierChanged, this, &AppBridge::peutVerifierChanged);

    // Registers any background or watches the model already had before the bridge existed.
    followBackground();
    followWatches();
}

AppBridge::~AppBridge() = default;

// The engine takes ownership of the provider; the store lives on through the shared pointer held
// by both the bridge and the provider.
void AppBridge::attach(QQmlEngine* engine)
{
    engine->rootContext()->setContextProperty(QStringLiteral("app"), this);
    engine->addImageProvider(QStringLiteral("palimor"), new StoreImageProvider(m_images));
}

int AppBridge::langue() const
{
    return int(m_model->langue());
}

// The index is a position in allLangues(); a negative or too-large index is ignored.
void AppBridge::setLangue(int index)
{
    const QList<Langue> langues = allLangues();
    if (index >= 0 && index < langues.size())
        m_model->setLangue(langues.at(index));
}

QAbstractListModel* AppBridge::documents() const
{
    return m_documents;
}

int AppBridge::documentCount() const
{
    return int(m_model->documents().size());
}

QVariant AppBridge::background() const
{
    // thumbnail is the address set by followBackground, or "" when no image was registered.
    const std::optional<BackgroundPDF>& background = m_model->background();
    if (!background)
        return absent();
    return QVariantMap{
        {QStringLiteral("url"), background->url},
        {QStringLiteral("fileName"), QFileInfo(background->url).fileName()},
        {QStringLiteral("description"),
         m_model->pagesLine(background->geometry, background->sizeLabel())},
        {QStringLiteral("thumbnail"), m_backgroundThumbnail},
    };
}

bool AppBridge::isProcessing() const
{
    return m_model->isProcessing();
}

int AppBridge::processedCount() const
{
    return m_model->processedCount();
}

int AppBridge::totalToProcess() const
{
    return m_model->totalToProcess();
}

double AppBridge::progress() const
{
    return m_model->progress();
}

bool AppBridge::canReplace() const
{
    return m_model->canReplace();
}

QString AppBridge::replaceButtonTitle() const
{
    return m_model->replaceButtonTitle();
}

// Each warning becomes a map with its id written in brace-less form.
QVariantList AppBridge::warnings() const
{
    QVariantList list;
    for (const Avertissement& warning : m_model->warnings()) {
        list.append(QVariantMap{
            {QStringLiteral("id"), idText(warning.id)},
            {QStringLiteral("texte"), warning.texte},
            {QStringLiteral("critique"), warning.critique},
        });
    }
    return list;
}

QStringList AppBridge::selection() const
{
    QStringList ids;
    // The ids come from iterating the model's selection, so their order is not meaningful.
    for (const QUuid& id : m_model->selection())
        ids.append(idText(id));
    return ids;
}

QVariant AppBridge::attachmentChoice() const
{
    const std::optional<AttachmentChoice>& choice = m_model->attachmentChoice();
    if (!choice)
        return absent();
    QVariantList attachments;
    // Only attachments whose geometry was read get a pages line; the rest get "" and readable
    // false.
    for (const AttachmentInfo& attachment : choice->attachments) {
        const QString line = attachment.geometry
            ? m_model->pagesLine(*attachment.geometry, attachment.sizeLabel())
            : QString();
        attachments.append(QVariantMap{
            {QStringLiteral("path"), attachment.path},
            {QStringLiteral("shortLabel"), attachment.shortLabel()},
            {QStringLiteral("sizeLabel"), attachment.sizeLabel()},
            {QStringLiteral("readable"), attachment.geometry.has_value()},
            {QStringLiteral("looksLikePDF"), attachment.looksLikePDF},
            {QStringLiteral("pagesLine"), line},
        });
    }
    return QVariantMap{
        {QStringLiteral("id"), idText(choice->id)},
        {QStringLiteral("nom"), choice->nom},
        {QStringLiteral("url"), choice->url},
        {QStringLiteral("attachments"), attachments},
    };
}

QVariant AppBridge::restoreRequest() const
{
    const std::optional<RestoreRequest>& request = m_model->restoreRequest();
    if (!request)
        return absent();
    return QVariantMap{
        {QStringLiteral("id"), idText(request->id)},
        {QStringLiteral("documentURL"), request->documentURL},
        {QStringLiteral("backupCount"), int(request->sauvegardes.size())},
    };
}

QVariant AppBridge::pdfEditRequest() const
{
    const std::optional<PDFEditRequest>& request = m_model->pdfEditRequest();
    if (!request)
        return absent();
    return QVariantMap{
        {QStringLiteral("id"), idText(request->id)},
        {QStringLiteral("documentURL"), request->documentURL},
        {QStringLiteral("entryPath"), request->entryPath},
        {QStringLiteral("fieldCount"), request->fieldCount},
    };
}

QVariant AppBridge::alerte() const
{
    const std::optional<AlertMessage>& alert = m_model->alerte();
    if (!alert)
        return absent();
    return QVariantMap{
        {QStringLiteral("id"), idText(alert->id)},
        {QStringLiteral("genre"), genreName(alert->genre)},
        {QStringLiteral("titre"), alert->titre},
        {QStringLiteral("message"), alert->message},
        {QStringLiteral("libelleAction"), alert->libelleAction ? QVariant(*alert->libelleAction) : absent()},
        {QStringLiteral("actionDestructive"), alert->actionDestructive},
    };
}

bool AppBridge::showingResults() const
{
    return m_model->showingResults();
}

void AppBridge::setShowingResults(bool value)
{
    m_model->setShowingResults(value);
}

bool AppBridge::afficheAide() const
{
    return m_model->afficheAide();
}

void AppBridge::setAfficheAide(bool value)
{
    m_model->setAfficheAide(value);
}

bool AppBridge::afficheReglages() const
{
    return m_model->afficheReglages();
}

void AppBridge::setAfficheReglages(bool value)
{
    m_model->setAfficheReglages(value);
}

bool AppBridge::afficheAPropos() const
{
    return m_model->afficheAPropos();
}

void AppBridge::setAfficheAPropos(bool value)
{
    m_model->setAfficheAPropos(value);
}

bool AppBridge::peutVerifier() const
{
    return m_model->misesAJour()->peutVerifier();
}

QString AppBridge::tr(const QString& key) const
{
    return localized(key, m_model->langue());
}

QString AppBridge::format(const QString& key, const QVariantList& arguments) const
{
    return formatText(localized(key, m_model->langue()), arguments);
}

void AppBridge::chooseDocuments()
{
    m_model->chooseDocuments();
}

// Addresses that are not local files are dropped; the model is still called even when none remain.
void AppBridge::addDocuments(const QVariantList& urls)
{
    QStringList paths;
    for (const QVariant& url : urls) {
        const QString path = localPath(url);
        if (!path.isEmpty())
            paths.append(path);
    }
    m_model->addDocuments(paths);
}

void AppBridge::chooseBackgroundPDF()
{
    m_model->chooseBackgroundPDF();
}

void AppBridge::loadBackgroundPDF(const QVariant& url)
{
    // A non-local address loads nothing.
    const QString path = localPath(url);
    if (!path.isEmpty())
        m_model->loadBackgroundPDF(path);
}

void AppBridge::clearBackground()
{
    // The model's backgroundChanged reaches followBackground, which removes the thumbnail and
    // clears its address.
    m_model->setBackground(std::nullopt);
}

void AppBridge::clearAll()
{
    m_model->clearAll();
}

void AppBridge::requestClearAll()
{
    m_model->requestClearAll();
}

void AppBridge::startReplacement()
{
    m_model->startReplacement();
}

void AppBridge::requestUpdateCheck()
{
    // With no update controller, the request does nothing.
    if (Updater* controleur = m_model->misesAJour()->controleur())
        controleur->checkForUpdates();
}

void AppBridge::selectOnly(const QString& documentId)
{
    // Replaces the whole selection with this one id.
    m_model->setSelection({uuidOf(documentId)});
}

void AppBridge::removeDocument(const QString& documentId)
{
    m_model->removeDocuments({uuidOf(documentId)});
}

void AppBridge::removeSelection()
{
    // Passes the model's own current selection as the set to remove.
    m_model->removeDocuments(m_model->selection());
}

void AppBridge::requestAttachmentChoice(const QString& documentId)
{
    // An unknown id does nothing; the model receives a copy, not a pointer into its own list.
    if (const auto document = documentCopy(documentId))
        m_model->requestAttachmentChoice(*document);
}

void AppBridge::revealInFileManager(const QString& documentId)
{
    // Only the URL is used, and it is copied into the list before the model runs.
    if (const GoodNotesDocument* document = documentById(documentId))
        m_model->revealInFileManager({document->url});
}

void AppBridge::editBackgroundPDF(const QString& documentId)
{
    if (const auto document = documentCopy(documentId))
        m_model->editBackgroundPDF(*document);
}

void AppBridge::extractBackgroundPDF(const QString& documentId)
{
    if (const auto document = documentCopy(documentId))
        m_model->extractBackgroundPDF(*document);
}

void AppBridge::openAndWatchBackgroundPDF(const QString& documentId)
{
    if (const auto document = documentCopy(documentId))
        m_model->openAndWatchBackgroundPDF(*document);
}

void AppBridge::requestRestore(const QString& documentId)
{
    if (const auto document = documentCopy(documentId))
        m_model->requestRestore(*document);
}

int AppBridge::reinjections(const QString& documentId) const
{
    // An unknown id or a null watch gives 0.
    const auto watch = m_model->surveillancesPDF().value(uuidOf(documentId));
    return watch ? int(watch->reinjections()) : 0;
}

void AppBridge::chooseAttachment(const QString& path, const QString& documentId)
{
    m_model->chooseAttachment(path, uuidOf(documentId));
}

void AppBridge::excludeDocument(const QString& documentId)
{
    // Marks the document as failed with the no-attachment error, then closes the picker.
    m_model->setState(ProcessingState::erreur(GoodNotesError::aucunePieceJointe()), uuidOf(documentId));
    m_model->setAttachmentChoice(std::nullopt);
}

void AppBridge::dismissAttachmentChoice()
{
    m_model->setAttachmentChoice(std::nullopt);
}

void AppBridge::dismissRestoreRequest()
{
    m_model->setRestoreRequest(std::nullopt);
}

void AppBridge::dismissPdfEditRequest()
{
    m_model->setPdfEditRequest(std::nullopt);
}

void AppBridge::dismissAlerte()
{
    m_model->setAlerte(std::nullopt);
}

int AppBridge::loadAttachmentThumbnails(const QString& documentUrl, const QStringList& paths)
{
    // Numbers start at 1. For example, the first call's images are named "vignette/1/0",
    // "vignette/1/1", and so on.
    const int request = ++m_thumbnailRequests;
    // Only the newest picker shows thumbnails; those of earlier ones are no longer needed.
    m_images->removeWithPrefix(vignettePrefix);

    // Reading the attachments and rendering their first pages both stay off the GUI thread.
    // Each is opened as a PDF from a file of its own, never read whole into memory: an
    // attachment that is not a PDF (a film of gigabytes) is read no further than its first bytes.
    using Thumbnails = QList<QPair<QString, QImage>>;
    // The task captures copies of the URL and paths and never touches the bridge from the worker
    // thread.
    QtConcurrent::run([documentUrl, paths] {
        Thumbnails thumbnails;
        for (const QString& path : paths) {
            try {
                // A path that throws is skipped, so later entries move up one place in the list.
                thumbnails.append({path, firstPageThumbnail(GoodNotesArchive::pdfDocument(path, documentUrl).get(), vignetteSize)});
            } catch (...) {
                // An attachment that cannot be read again simply gets no thumbnail.
            }
        }
        return thumbnails;
    }).then(this, [this, request](const Thumbnails& thumbnails) {
        // Every request is answered: a picker presented again keeps listening for its own.
        QVariantMap images;
        // Null thumbnails are skipped, but they still use up their position i, so numbers can have
        // gaps. The map is keyed by path, so QML never depends on those positions.
        for (qsizetype i = 0; i < thumbnails.size(); ++i) {
            const QImage& thumbnail = thumbnails.at(i).second;
            if (thumbnail.isNull())
                continue;
            const QString name = vignettePrefix + QString::number(request) + QLatin1Char('/') + QString::number(i);
            m_images->insert(name, thumbnail);
            images.insert(thumbnails.at(i).first, imageScheme + name);
        }
        // A read that ends before the continuation is attached runs it at once, inside this
        // call: announce on a later turn so the caller always knows its request number first.
        QMetaObject::invokeMethod(
            this, [this, request, images] { emit thumbnailsLoaded(request, images); }, Qt::QueuedConnection);
    });
    // Returned before thumbnailsLoaded can fire, because the signal is always queued.
    return request;
}

// The pointer refers into the model's list and stays valid only until that list changes.
const GoodNotesDocument* AppBridge::documentById(const QString& documentId) const
{
    const QUuid id = uuidOf(documentId);
    for (const GoodNotesDocument& document : m_model->documents()) {
        if (document.id == id)
            return &document;
    }
    return nullptr;
}

std::optional<GoodNotesDocument> AppBridge::documentCopy(const QString& documentId) const
{
    const GoodNotesDocument* document = documentById(documentId);
    return document ? std::optional<GoodNotesDocument>(*document) : std::nullopt;
}

// Each new thumbnail takes the next serial number, for example "background/1" and then
// "background/2". The old name is removed first, so the store keeps at most one background image.
void AppBridge::followBackground()
{
    const std::optional<BackgroundPDF>& background = m_model->background();
    // No background, or a background without an image, clears the address to "".
    const QImage thumbnail = background ? background->thumbnail : QImage();
    // A new name for every image, so that the engine's image cache never shows an old one.
    m_images->removeWithPrefix(QStringLiteral("background/"));
    if (thumbnail.isNull()) {
        m_backgroundThumbnail.clear();
    } else {
        const QString name = QStringLiteral("background/") + QString::number(++m_imageSerial);
        m_images->insert(name, thumbnail);
        m_backgroundThumbnail = imageScheme + name;
    }
    // The replacement values also depend on the background, so both are announced.
    emit backgroundChanged();
    emit replacementChanged();
}

// The old connections are cut first; otherwise a watch that stays across a change would be
// connected twice and bump the revision twice per reinjection.
void AppBridge::followWatches()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_watchConnections))
        disconnect(connection);
    m_watchConnections.clear();
    for (const auto& watch : m_model->surveillancesPDF()) {
        // Null entries in the watch map are skipped.
        if (!watch)
            continue;
        m_watchConnections.append(connect(watch.data(), &SurveillancePDF::reinjectionsChanged, this, [this] {
            ++m_watchRevision;
            emit watchesChanged();
        }));
    }
    // The revision grows even when no watch is connected, because the set of watches itself has
    // changed.
    ++m_watchRevision;
    emit watchesChanged();
}

} // namespace palimor
