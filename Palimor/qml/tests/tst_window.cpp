/*
 * Runs the QML window tests against a real AppModel whose file panels, workspace and update feed
 * are test doubles. For each QML test file, Setup::qmlEngineAvailable drops the previous file's
 * objects, then builds a temporary folder, a feed server answering with a one-item appcast, the
 * model with those services, the sheets and the bridge, and exposes a Fixture as "fixture".
 * Fixture keeps raw pointers to the model, panels, workspace and feed, so release() destroys it
 * first. QML tests use it to write documents into the folder, force document states and watches,
 * script panel answers, read back what the workspace was asked, and deliver drops and grabs.
 */
#include "AppBridge.h"
#include "AppModel.h"
#include "FeedServer.h"
#include "ReplacementHold.h"
#include "SheetsSetup.h"
#include "TestDoubles.h"
#include "TestSettings.h"
#include "platform/Updater.h"

#include "ArchiveFixtures.h"
#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/GoodNotesError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace palimor;

namespace {

// A4 in PostScript points, portrait and landscape.
const QSizeF a4Portrait(595, 842);
const QSizeF a4Landscape(842, 595);

// True only when the file opens (existing contents are truncated) and every byte is written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// `count` copies of one page size; a count of 0 gives an empty list.
QList<QSizeF> pagesOf(int count, bool landscape)
{
    return QList<QSizeF>(count, landscape ? a4Landscape : a4Portrait);
}

} // namespace

// What the QML tests need besides the bridge, under the name "fixture": files made in code,
// document states and watches set directly, the scripted panels and the recording workspace,
// drops delivered to the window as a file manager delivers them, and grabs of windows.
class Fixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString folder READ folder CONSTANT)
    // Read again at each look: the workspace tells nobody when it is asked.
    Q_PROPERTY(int revealedCount READ revealedCount)

public:
    Fixture(AppModel* model, test::ScriptedFilePanels* panels, test::RecordingWorkspace* workspace,
            test::FeedServer* feed, const QString& folder, QObject* parent = nullptr)
        : QObject(parent)
        , m_model(model)
        , m_panels(panels)
        , m_workspace(workspace)
        , m_feed(feed)
        , m_folder(folder)
    {
        // Runs each time the scripted panels are asked for one: it adds one per watched menu that
        // still exists and is visible, so with two such menus shown a single panel request adds 2.
        m_panels->asked = [this] {
            for (const QPointer<QObject>& menu : std::as_const(m_watchedMenus)) {
                if (menu && menu->property("visible").toBool())
                    ++m_panelsUnderMenu;
            }
        };
    }

    QString folder() const { return m_folder; }

    Q_INVOKABLE QString path(const QString& name) const { return QDir(m_folder).filePath(name); }
    Q_INVOKABLE QString fileUrl(const QString& path) const { return QUrl::fromLocalFile(path).toString(); }

    // A document whose one attachment is a PDF of `pages` A4 pages.
    Q_INVOKABLE QString writeDocument(const QString& name, int pages = 1, bool landscape = false) const
    {
        const QString file = path(name);
        return DocumentFixtures::write(file, PdfFixtures::makePdf(pagesOf(pages, landscape))) ? file : QString();
    }

    // A document whose attachments are, in archive order: "pdf" (one A4 page), "pdf2" (two
    // landscape pages), "image" (a JPEG) or "badpdf" (starts like a PDF, does not open).
    Q_INVOKABLE QString writeAttachments(const QString& name, const QStringList& kinds) const
    {
        QList<ArchiveFixtures::Entry> entries;
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            // Entries are numbered from 1 in list order: {"pdf", "image"} gives
            // "attachments/pdf-1" and "attachments/image-2".
            const QString entry = QStringLiteral("attachments/%1-%2").arg(kinds.at(i)).arg(i + 1);
            QByteArray content;
            // Any kind not matched below, not only "badpdf", gets the bytes that start like a PDF
            // but do not open.
            if (kinds.at(i) == QLatin1String("pdf"))
                content = PdfFixtures::makePdf(pagesOf(1, false));
            else if (kinds.at(i) == QLatin1String("pdf2"))
                content = PdfFixtures::makePdf(pagesOf(2, true));
            else if (kinds.at(i) == QLatin1String("image"))
                content = ArchiveFixtures::jpeg();
            else
                content = QByteArray("%PDF-1.7\nthis never was a PDF\n");
            entries.append(ArchiveFixtures::file(entry, content));
        }
        const QString file = path(name);
        return ArchiveFixtures::write(file, entries) ? file : QString();
    }

    Q_INVOKABLE QString writePdf(const QString& name, int pages, bool landscape) const
    {
        const QString file = path(name);
        return writeBytes(file, PdfFixtures::makePdf(pagesOf(pages, landscape))) ? file : QString();
    }

    // The file's bytes as a SHA-256 in hex; empty when it cannot be read.
    Q_INVOKABLE QString digest(const QString& path) const
    {
        QFile file(path);
        // An unreadable or missing file gives an empty string rather than the digest of no bytes.
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }

    Q_INVOKABLE QString writeFile(const QString& name, const QString& content) const
    {
        const QString file = path(name);
        return writeBytes(file, content.toUtf8()) ? file : QString();
    }

    // The document's first backup, as a replacement would have left it.
    Q_INVOKABLE bool writeBackup(const QString& document) const
    {
        const QFileInfo info(document);
        // Same folder, complete base name kept: "/x/Cours.goodnotes" gives
        // "/x/Cours.backup.goodnotes".
        const QString backup = info.dir().filePath(info.completeBaseName() + QStringLiteral(".backup.goodnotes"));
        // QFile::copy does not overwrite, so this returns false when that backup already exists.
        return QFile::copy(document, backup);
    }

    Q_INVOKABLE QStringList ids() const
    {
        QStringList list;
        // Follows the model's document order, the same order states() uses, so the two lists line
        // up by index.
        for (const GoodNotesDocument& document : m_model->documents())
            list.append(document.id.toString(QUuid::WithoutBraces));
        return list;
    }

    Q_INVOKABLE QStringList states() const
    {
        static const QStringList names = {QStringLiteral("erreur"),  QStringLiteral("echoue"),
                                          QStringLiteral("enAttente"), QStringLiteral("analyse"),
                                          QStringLiteral("pret"),    QStringLiteral("choixRequis"),
                                          QStringLiteral("traitement"), QStringLiteral("reussi")};
        QStringList list;
        for (const GoodNotesDocument& document : m_model->documents())
            list.append(names.at(int(document.state.kind())));
        return list;
    }

    Q_INVOKABLE QString errorText(const QString& id) const
    {
        for (const GoodNotesDocument& document : m_model->documents()) {
            // An id string that does not parse gives a null QUuid; an unknown id or a state
            // without an error gives an empty string.
            if (document.id == QUuid::fromString(id) && document.state.error())
                return m_model->errorMessage(*document.state.error());
        }
        return QString();
    }

    Q_INVOKABLE QString selectedAttachment(const QString& id) const
    {
        for (const GoodNotesDocument& document : m_model->documents()) {
            if (document.id == QUuid::fromString(id))
                return document.selectedAttachmentPath.value_or(QString());
        }
        return QString();
    }

    // Failed states carry a fixed error: the file unreadable (erreur), the check of step 3
    // failed (echoue).
    Q_INVOKABLE void setState(const QString& id, const QString& kind)
    {
        const QUuid uuid = QUuid::fromString(id);
        // Any kind not listed, "pret" included, leaves the document ready.
        ProcessingState state = ProcessingState::pret();
        if (kind == QLatin1String("erreur"))
            state = ProcessingState::erreur(GoodNotesError::fichierIllisible(QStringLiteral("Cours.goodnotes")));
        else if (kind == QLatin1String("echoue"))
            state = ProcessingState::echoue(GoodNotesError::verificationEchouee(3, QStringLiteral("notes/page-1")));
        else if (kind == QLatin1String("enAttente"))
            state = ProcessingState::enAttente();
        else if (kind == QLatin1String("analyse"))
            state = ProcessingState::analyse();
        else if (kind == QLatin1String("choixRequis"))
            state = ProcessingState::choixRequis();
        else if (kind == QLatin1String("traitement"))
            state = ProcessingState::traitement();
        else if (kind == QLatin1String("reussi"))
            state = ProcessingState::reussi();
        m_model->setState(state, uuid);
    }

    // A running watch of the document's background with that many reinjections.
    Q_INVOKABLE void watch(const QString& id, int reinjections)
    {
        const QUuid uuid = QUuid::fromString(id);
        // The model's map is copied, the watch is added under the document's id, and the map is
        // handed back through the setter so the model stores the new set.
        SurveillancesPDF watches = m_model->surveillancesPDF();
        QSharedPointer<SurveillancePDF> watchOf(
            new SurveillancePDF(uuid, path(QStringLiteral("watched.goodnotes")), QStringLiteral("attachments/x"),
                                path(QStringLiteral("watch-folder")), path(QStringLiteral("watch-folder/fond.pdf")),
                                QDateTime::currentDateTimeUtc(), 1),
            &QObject::deleteLater);
        // Set after construction, before the watch reaches the model.
        watchOf->setReinjections(reinjections);
        watches.insert(uuid, watchOf);
        m_model->setSurveillancesPDF(watches);
    }

    Q_INVOKABLE void setReinjections(const QString& id, int reinjections)
    {
        // When the model holds no watch for that id, nothing changes.
        if (const auto watch = m_model->surveillancesPDF().value(QUuid::fromString(id)))
            watch->setReinjections(reinjections);
    }

    // The footer and menus of a run, without running one.
    Q_INVOKABLE void setRun(bool processing, int processed, int total)
    {
        // Only the model's values are set: nothing runs, so the footer and menus show a run that
        // never advances.
        m_model->setIsProcessing(processing);
        m_model->setProcessedCount(processed);
        m_model->setTotalToProcess(total);
    }

    // Each call queues one answer behind those already waiting.
    Q_INVOKABLE void answerOpenPanel(const QStringList& paths) { m_panels->openAnswers.enqueue(paths); }
    Q_INVOKABLE int openPanelCount() const { return int(m_panels->openRequests.size()); }
    Q_INVOKABLE QStringList revealed() const
    {
        QStringList all;
        // Flattens every reveal request: two reveals of 2 and 1 files give 3 entries here while
        // revealedCount is 2.
        for (const QStringList& urls : m_workspace->revealed)
            all.append(urls);
        return all;
    }

    Q_INVOKABLE QStringList opened() const { return m_workspace->opened; }
    int revealedCount() const { return int(m_workspace->revealed.size()); }

    // Counts the file panels asked for while one of these menus is still shown.
    Q_INVOKABLE void watchMenus(const QList<QObject*>& menus)
    {
        // Replaces the earlier list and restarts the count; QPointer lets a menu destroyed later
        // be skipped instead of read.
        m_watchedMenus.clear();
        for (QObject* menu : menus)
            m_watchedMenus.append(menu);
        m_panelsUnderMenu = 0;
    }
    Q_INVOKABLE int panelsUnderMenu() const { return m_panelsUnderMenu; }
    Q_INVOKABLE int savePanelCount() const { return int(m_panels->saveRequests.size()); }

    // Replacements of the document library stop before their swap until released.
    Q_INVOKABLE void holdReplacements() { m_hold = std::make_unique<test::ReplacementHold>(8); }
    Q_INVOKABLE bool replacementHeld() const { return m_hold && m_hold->held(); }
    // Destroying the hold is what lets held replacements go on.
    Q_INVOKABLE void releaseReplacements() { m_hold.reset(); }

    // setHeld(false) only stops holding new requests; releaseFeed() also answers those already
    // waiting.
    Q_INVOKABLE void holdFeed(bool held) { m_feed->setHeld(held); }
    Q_INVOKABLE void releaseFeed() { m_feed->release(); }

    // Drops the files on the item the way a file manager does: a drag of "text/uri-list"
    // entering the window over the item's centre, moving there and dropping. True when the
    // drop was taken.
    Q_INVOKABLE bool dropUrls(QQuickItem* target, const QStringList& urls) const
    {
        // False when there is no target or the item is not in a window, with no event sent.
        QQuickWindow* window = target ? target->window() : nullptr;
        if (!window)
            return false;
        // The item's centre in scene coordinates: an item 200×100 placed at (10, 20) in the scene
        // gives (110, 70).
        const QPointF point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QMimeData data;
        QList<QUrl> list;
        for (const QString& url : urls)
            list.append(QUrl(url));
        data.setUrls(list);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(point.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
        // Enter, move and drop go to the window in that order with the same data and actions, so
        // the drop lands on an item that has already seen the drag.
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(point.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        QDropEvent drop(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        // Only the drop event's own acceptance is reported; the enter and move results are not
        // checked.
        return drop.isAccepted();
    }

    // Saves the window as it is on screen to grabs/<name>.png in the working folder.
    Q_INVOKABLE bool grabWindow(QQuickWindow* window, const QString& name) const
    {
        if (!window)
            return false;
        // Resolved against the working directory at the time of the call, and created when
        // missing.
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("grabs"));
        QDir().mkpath(folder);
        return window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    // Back to an empty application in English with nothing asked.
    Q_INVOKABLE void reset()
    {
        // Releasing first lets any held replacement finish before the documents are cleared.
        releaseReplacements();
        setRun(false, 0, 0);
        m_model->clearAll();
        m_model->setAttachmentChoice(std::nullopt);
        m_model->setRestoreRequest(std::nullopt);
        m_model->setPdfEditRequest(std::nullopt);
        m_model->setAlerte(std::nullopt);
        m_model->setShowingResults(false);
        m_model->setAfficheAide(false);
        m_model->setAfficheReglages(false);
        m_model->setAfficheAPropos(false);
        // English, as each test file's model starts.
        m_model->setLangue(Langue::anglais);
        // Both the scripted answers and the recorded requests are cleared, so no answer from one
        // test is used by the next.
        m_panels->openAnswers.clear();
        m_panels->openRequests.clear();
        m_panels->saveAnswers.clear();
        m_panels->saveRequests.clear();
        m_workspace->revealed.clear();
        m_workspace->opened.clear();
    }

private:
    AppModel* m_model;
    test::ScriptedFilePanels* m_panels;
    test::RecordingWorkspace* m_workspace;
    test::FeedServer* m_feed;
    QString m_folder;
    std::unique_ptr<test::ReplacementHold> m_hold;
    QList<QPointer<QObject>> m_watchedMenus;
    int m_panelsUnderMenu = 0;
};

// A fresh model for every test file: scripted panels, a recording workspace and an update
// feed served from the loopback interface.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { test::useTemporarySettings(); }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // Each QML test file gets its own engine; the previous file's objects are dropped before
        // new ones are made.
        release();
        m_folder = std::make_unique<QTemporaryDir>();
        m_feed = std::make_unique<test::FeedServer>();
        // Until a test changes it, every update check gets status 200 and an appcast offering
        // version 0.0.1.
        m_feed->respond(200, test::FeedServer::appcast({QStringLiteral("0.0.1")}));

        AppModel::Services services;
        auto panels = std::make_unique<test::ScriptedFilePanels>();
        auto workspace = std::make_unique<test::RecordingWorkspace>();
        // Raw pointers are taken before ownership moves into the services, so the fixture can
        // still script and read them.
        test::ScriptedFilePanels* scriptedPanels = panels.get();
        test::RecordingWorkspace* recordingWorkspace = workspace.get();
        services.filePanels = std::move(panels);
        services.workspace = std::move(workspace);
        // The updater checks the local feed server, so no test leaves the loopback interface.
        services.updater = new Updater(m_feed->url());
        // Free space is not what these tests are about.
        services.checkDiskSpace = [](const QStringList&, const QList<quint64>&, quint64) {};
        m_model = std::make_unique<AppModel>(std::move(services));
        m_model->setLangue(Langue::anglais);

        setupSheets(m_model.get());
        m_bridge = std::make_unique<AppBridge>(m_model.get());
        // The bridge is attached to this file's engine after the sheets are set up on the model.
        m_bridge->attach(engine);
        // Holds raw pointers into objects owned by this Setup, which keeps them alive until
        // release().
        m_fixture = std::make_unique<Fixture>(m_model.get(), scriptedPanels, recordingWorkspace, m_feed.get(),
                                              m_folder->path());
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), m_fixture.get());
    }

    // Destroys the last test file's objects in the same order.
    void cleanupTestCase() { release(); }

private:
    void release()
    {
        // Fixture first (it points at the model, panels, workspace and feed), then the bridge over
        // the model, the model, the feed it checks, and last the folder holding the files.
        m_fixture.reset();
        m_bridge.reset();
        m_model.reset();
        m_feed.reset();
        m_folder.reset();
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<test::FeedServer> m_feed;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<AppBridge> m_bridge;
    std::unique_ptr<Fixture> m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(window, Setup)

#include "tst_window.moc"
