#pragma once

#include "AppModel.h"
#include "FeedServer.h"
#include "TestDoubles.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace palimor::test {

// What the sheet tests need around the sheets: a fresh model for every QML file (its update
// feed served on the loopback interface), ways to put requests into it, and the traces of
// what the sheets asked of the desktop.
class SheetsHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(int actionCount READ actionCount NOTIFY actionCountChanged)
    Q_PROPERTY(QStringList openedLinks READ openedLinks NOTIFY openedLinksChanged)

public:
    explicit SheetsHarness(QObject* parent = nullptr);
    ~SheetsHarness() override;

    // Forgets the settings and hands a new model to the sheets.
    void resetModel();
    AppModel* model() const { return m_model.get(); }

    int actionCount() const { return m_actionCount; }
    QStringList openedLinks() const { return m_openedLinks; }

    // A message in the model's dialog request. `libelleAction` null: the one-button form.
    // `action`: "" none, "count" counts its runs (and whether the request was already clear),
    // "chain" publishes a new message titled "Suite" when it runs.
    Q_INVOKABLE void publishAlert(int genre, const QString& titre, const QString& message,
                                  const QVariant& libelleAction, bool destructive, const QString& action);
    // Forgets the counted actions and the opened links.
    Q_INVOKABLE void resetCounters();
    // Whether the request was empty every time a counted action ran.
    Q_INVOKABLE bool alertClearedBeforeActions() const { return m_clearedBeforeActions; }

    // The results of a run, each {name, ok, error} (error: "lectureseule" or a system text),
    // and the result summary's request.
    Q_INVOKABLE void publishResults(const QVariantList& results);
    // The file lists the sheets asked the file manager to show, in order.
    Q_INVOKABLE QVariantList revealed() const;

    // A document with backups on disk, each {vierge, dated, content}, listed in that order, and
    // the restore sheet's request for it. Returns the backups' paths.
    Q_INVOKABLE QStringList publishRestoreRequest(const QVariantList& backups);
    Q_INVOKABLE QString restoreDocumentContent() const;
    Q_INVOKABLE bool removeFile(const QString& path) const;
    // The restore request held now, without the sheets' translation.
    Q_INVOKABLE bool hasRestoreRequest() const;

    // A .goodnotes document whose background is the committed fillable form (or, with
    // `withFields` false, a PDF without any field), and the editor's request for it.
    Q_INVOKABLE void publishEditRequest(bool withFields);
    Q_INVOKABLE bool hasEditRequest() const;
    // Field name → value ("On"/"Off" for boxes) of the background now stored in the document.
    Q_INVOKABLE QVariantMap storedFieldValues() const;
    // The same for the request's document, in memory.
    Q_INVOKABLE QVariantMap requestFieldValues() const;

    Q_INVOKABLE QString storedLanguageSetting() const;

    // The updater's own automatic-check setting, changed outside the sheets.
    Q_INVOKABLE void setUpdaterAutomaticChecks(bool on);
    Q_INVOKABLE bool updaterAutomaticChecks() const;
    // While held, an update check waits for the feed's answer.
    Q_INVOKABLE void holdFeed(bool held);
    // As if the updater had never checked.
    Q_INVOKABLE void forgetLastCheck();

public slots:
    // Where the desktop would open web links.
    void openLink(const QUrl& url);

signals:
    void actionCountChanged();
    void openedLinksChanged();

private:
    std::unique_ptr<AppModel> m_model;
    RecordingWorkspace* m_workspace = nullptr;
    std::unique_ptr<FeedServer> m_feed;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_restoreDocument;
    QString m_editDocument;
    int m_actionCount = 0;
    bool m_clearedBeforeActions = true;
    QStringList m_openedLinks;
};

} // namespace palimor::test
