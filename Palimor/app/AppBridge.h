#pragma once

#include "palimor/GoodNotesDocument.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

class QQmlEngine;

namespace palimor {

class AppModel;
class DocumentListModel;

// Images the window shows that exist only in memory (the chosen PDF's thumbnail, the picker's
// thumbnails), handed to QML under "image://palimor/<name>". Shared with the engine's image
// provider, which may read it from the engine's loader thread.
class ImageStore {
public:
    void insert(const QString& name, const QImage& image);
    void removeWithPrefix(const QString& prefix);
    QImage image(const QString& name) const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QImage> m_images;
};

// The application model as the window's QML sees it, under the name "app": the optional
// requests as plain values (null when absent), the text lookup in the interface language, the
// document list, the computed footer values, and the operations the controls call. It adapts
// and decides nothing: every decision stays in the model.
class AppBridge : public QObject {
    Q_OBJECT
    // The interface language as its position in the language list (French, English, German,
    // Spanish).
    Q_PROPERTY(int langue READ langue WRITE setLangue NOTIFY langueChanged)
    // Grows with every language change; a binding that reads it looks its texts up again.
    Q_PROPERTY(int langueRevision READ langueRevision NOTIFY langueChanged)
    Q_PROPERTY(QAbstractListModel* documents READ documents CONSTANT)
    Q_PROPERTY(int documentCount READ documentCount NOTIFY documentCountChanged)
    // null, or {url, fileName, description, thumbnail}; `thumbnail` is an image address or "".
    Q_PROPERTY(QVariant background READ background NOTIFY backgroundChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(int processedCount READ processedCount NOTIFY progressChanged)
    Q_PROPERTY(int totalToProcess READ totalToProcess NOTIFY progressChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool canReplace READ canReplace NOTIFY replacementChanged)
    Q_PROPERTY(QString replaceButtonTitle READ replaceButtonTitle NOTIFY replacementChanged)
    // [{id, texte, critique}] in the model's order.
    Q_PROPERTY(QVariantList warnings READ warnings NOTIFY replacementChanged)
    // The ids of the selected documents.
    Q_PROPERTY(QStringList selection READ selection NOTIFY selectionChanged)
    // null, or {id, nom, url, attachments: [{path, shortLabel, sizeLabel, readable,
    // looksLikePDF, pagesLine}]}; `pagesLine` is "pages · format · size" for a readable PDF.
    Q_PROPERTY(QVariant attachmentChoice READ attachmentChoice NOTIFY attachmentChoiceChanged)
    // null, or {id, documentURL, backupCount}.
    Q_PROPERTY(QVariant restoreRequest READ restoreRequest NOTIFY restoreRequestChanged)
    // null, or {id, documentURL, entryPath, fieldCount}.
    Q_PROPERTY(QVariant pdfEditRequest READ pdfEditRequest NOTIFY pdfEditRequestChanged)
    // null, or {id, genre, titre, message, libelleAction (null for none), actionDestructive}.
    Q_PROPERTY(QVariant alerte READ alerte NOTIFY alerteChanged)
    Q_PROPERTY(bool showingResults READ showingResults WRITE setShowingResults NOTIFY showingResultsChanged)
    Q_PROPERTY(bool afficheAide READ afficheAide WRITE setAfficheAide NOTIFY afficheAideChanged)
    Q_PROPERTY(bool afficheReglages READ afficheReglages WRITE setAfficheReglages NOTIFY afficheReglagesChanged)
    Q_PROPERTY(bool afficheAPropos READ afficheAPropos WRITE setAfficheAPropos NOTIFY afficheAProposChanged)
    // Whether the updater can start a check now.
    Q_PROPERTY(bool peutVerifier READ peutVerifier NOTIFY peutVerifierChanged)
    // Grows whenever a watch starts, ends or counts a reinjection.
    Q_PROPERTY(int watchRevision READ watchRevision NOTIFY watchesChanged)

public:
    explicit AppBridge(AppModel* model, QObject* parent = nullptr);
    ~AppBridge() override;

    // Makes the bridge "app" in the engine's root context and serves its images there.
    void attach(QQmlEngine* engine);


    int langue() const;
    void setLangue(int index);
    int langueRevision() const { return m_langueRevision; }
    QAbstractListModel* documents() const;
    int documentCount() const;
    QVariant background() const;
    bool isProcessing() const;
    int processedCount() const;
    int totalToProcess() const;
    double progress() const;
    bool canReplace() const;
    QString replaceButtonTitle() const;
    QVariantList warnings() const;
    QStringList selection() const;
    QVariant attachmentChoice() const;
    QVariant restoreRequest() const;
    QVariant pdfEditRequest() const;
    QVariant alerte() const;
    bool showingResults() const;
    void setShowingResults(bool value);
    bool afficheAide() const;
    void setAfficheAide(bool value);
    bool afficheReglages() const;
    void setAfficheReglages(bool value);
    bool afficheAPropos() const;
    void setAfficheAPropos(bool value);
    bool peutVerifier() const;
    int watchRevision() const { return m_watchRevision; }

    // The key's text in the interface language.
    Q_INVOKABLE QString tr(const QString& key) const;
    // The key's text in the interface language, its placeholders filled with the arguments.
    Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments) const;

    // Operations of the window and the menus.
    Q_INVOKABLE void chooseDocuments();
    // The dropped or chosen file addresses (URLs or local paths).
    Q_INVOKABLE void addDocuments(const QVariantList& urls);
    Q_INVOKABLE void chooseBackgroundPDF();
    Q_INVOKABLE void loadBackgroundPDF(const QVariant& url);
    // Drops the chosen PDF (the caller has made sure no run is going on).
    Q_INVOKABLE void clearBackground();
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void requestClearAll();
    Q_INVOKABLE void startReplacement();
    Q_INVOKABLE void requestUpdateCheck();

    // Operations of the rows, by document id.
    Q_INVOKABLE void selectOnly(const QString& documentId);
    Q_INVOKABLE void removeDocument(const QString& documentId);
    Q_INVOKABLE void removeSelection();
    Q_INVOKABLE void requestAttachmentChoice(const QString& documentId);
    Q_INVOKABLE void revealInFileManager(const QString& documentId);
    Q_INVOKABLE void editBackgroundPDF(const QString& documentId);
    Q_INVOKABLE void extractBackgroundPDF(const QString& documentId);
    // Stops the document's watch, or opens its background elsewhere and starts watching it.
    Q_INVOKABLE void openAndWatchBackgroundPDF(const QString& documentId);
    Q_INVOKABLE void requestRestore(const QString& documentId);
    // Reinjections counted by the document's watch; 0 without a watch.
    Q_INVOKABLE int reinjections(const QString& documentId) const;

    // The attachment picker's answers.
    Q_INVOKABLE void chooseAttachment(const QString& path, const QString& documentId);
    Q_INVOKABLE void excludeDocument(const QString& documentId);

    // Dismissals of the item sheets: the request goes back to nothing.
    Q_INVOKABLE void dismissAttachmentChoice();
    Q_INVOKABLE void dismissRestoreRequest();
    Q_INVOKABLE void dismissPdfEditRequest();
    Q_INVOKABLE void dismissAlerte();

    // Reads the attachments of the document in a background task, one after the other, then
    // renders the first page of each here; `thumbnailsLoaded` reports the images of this call
    // (by the returned number) once all have been read. Paths that cannot be read or rendered
    // are left out.
    Q_INVOKABLE int loadAttachmentThumbnails(const QString& documentUrl, const QStringList& paths);

signals:
    void langueChanged();
    void documentCountChanged();
    void backgroundChanged();
    void isProcessingChanged();
    void progressChanged();
    void replacementChanged();
    void selectionChanged();
    void attachmentChoiceChanged();
    void restoreRequestChanged();
    void pdfEditRequestChanged();
    void alerteChanged();
    void showingResultsChanged();
    void afficheAideChanged();
    void afficheReglagesChanged();
    void afficheAProposChanged();
    void peutVerifierChanged();
    void watchesChanged();
    // path → image address of the thumbnails of one loadAttachmentThumbnails call.
    void thumbnailsLoaded(int request, const QVariantMap& images);

private:
    const GoodNotesDocument* documentById(const QString& documentId) const;
    // A copy of the document, since the operations may change the list while they run.
    std::optional<GoodNotesDocument> documentCopy(const QString& documentId) const;
    void followBackground();
    void followWatches();

    AppModel* m_model;
    DocumentListModel* m_documents;
    std::shared_ptr<ImageStore> m_images = std::make_shared<ImageStore>();
    QString m_backgroundThumbnail;
    int m_imageSerial = 0;
    int m_thumbnailRequests = 0;
    int m_langueRevision = 0;
    int m_watchRevision = 0;
    QList<QMetaObject::Connection> m_watchConnections;
};

} // namespace palimor
