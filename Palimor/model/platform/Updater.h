#pragma once

#include "Langue.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>


namespace palimor {

// What one update check found.
struct UpdateCheckResult {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(bool automatic MEMBER automatic)

public:
    enum class Kind { none, updateAvailable, upToDate, failed };
    Q_ENUM(Kind)

    Kind kind = Kind::none;
    // The newest version the feed offers, as it is shown to people.
    QString version;
    // Why the check failed, in a sentence.
    QString message;
    // Started by the daily schedule rather than by the user.
    bool automatic = false;

    bool operator==(const UpdateCheckResult&) const = default;
};

// What the user is shown of the checks, as an update framework's user driver does it: the
// standard one (UpdateWindows.h) shows the updater's own small windows. Without one the
// updater only reports.
class UpdaterUserDriver {
public:
    virtual ~UpdaterUserDriver() = default;

    // The user asked for a check: when one of the updater's windows is shown, it is brought
    // forward and the answer is true, so that no second one opens and no check starts.
    virtual bool bringShownWindowForward() = 0;
    // A check the user asked for has started; it ends with showResult() or when cancelled.
    virtual void showCheckingForUpdates() = 0;
    // A check ended, an automatic one included: the driver decides what deserves a window.
    virtual void showResult(const UpdateCheckResult& result) = 0;
};

// The application's software updater: reads an appcast (an RSS feed whose items carry
// sparkle:version / sparkle:shortVersionString, as elements or as enclosure attributes) and
// tells whether it offers a version newer than the running one (the application version).
// The feed is fetched with Qt's network stack through the system's proxies; the request
// carries the installed version (in its User-Agent), a fixed language and nothing else.
// An item's short version string is what is compared; its version serves when it has none. The automatic-check setting
// and the date of the last successful check are kept in the user settings. While the
// updater is started and automatic checks are on, it checks once a day.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QDateTime lastUpdateCheckDate READ lastUpdateCheckDate NOTIFY lastUpdateCheckDateChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates
                   WRITE setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
    Q_PROPERTY(palimor::UpdateCheckResult lastResult READ lastResult NOTIFY lastResultChanged)
    Q_PROPERTY(QUrl feedURL READ feedURL CONSTANT)

public:
    // The feed this build was configured with; empty when it has none.
    static QUrl configuredFeedURL();

    // An updater of the configured feed.
    explicit Updater(QObject* parent = nullptr);
    // An updater of another feed; an empty or invalid address means no feed.
    explicit Updater(const QUrl& feedURL, QObject* parent = nullptr);
    ~Updater() override;

    QUrl feedURL() const { return m_feedURL; }

    // Begins the daily schedule: a check is due a day after the last one, and the very first
    // a day after the first launch (remembered in the settings), so that nothing is asked of
    // the network before the user has had a chance to see the setting.
    void startUpdater();

    // False while a check runs and when there is no feed.
    bool canCheckForUpdates() const;
    // Invalid until a check has succeeded once.
    QDateTime lastUpdateCheckDate() const;
    virtual bool automaticallyChecksForUpdates() const;
    virtual void setAutomaticallyChecksForUpdates(bool on);

    UpdateCheckResult lastResult() const { return m_lastResult; }

    // Negative, zero or positive as dotted version `a` is older than, equal to or newer than `b`.
    static int compareVersions(const QString& a, const QString& b);
    // Whether a feed's version text is one this updater takes: digits and dots only
    // ("1.10.2"), of a bounded length. Anything else in a feed is not shown to anyone.
    static bool isAcceptableVersion(const QString& version);

    // How long a whole check may take, from the request to the last byte of the feed.
    std::chrono::milliseconds checkDeadline() const { return m_deadline; }
    void setCheckDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

    // The language the check's failures and the user driver's windows are told in.
    Langue langue() const { return m_langue; }
    void setLangue(Langue langue);

    // Shows the checks to the user; not owned (the standard driver is a child of this
    // updater). Null: nothing is shown.
    UpdaterUserDriver* userDriver() const { return m_userDriver; }
    void setUserDriver(UpdaterUserDriver* driver) { m_userDriver = driver; }

public slots:
    // Checks now, as the user asked; does nothing when no check can start, and only brings
    // the updater's window forward when the user driver shows one.
    void checkForUpdates();
    // Ends the running check without a result: nothing is recorded and another can start.
    void cancelCheck();

signals:
    void canCheckForUpdatesChanged();
    void lastUpdateCheckDateChanged();
    void automaticallyChecksForUpdatesChanged();
    void lastResultChanged();
    void langueChanged();
    void checkFinished(const palimor::UpdateCheckResult& result);

private:
    class Download;

    void startCheck(bool automatic);
    void downloadFinished(const QByteArray& feed, bool tooLarge, const QString& failure);
    void finish(const UpdateCheckResult& result);
    void scheduleNextCheck();
    void setChecking(bool checking);

    QUrl m_feedURL;
    Download* m_download = nullptr; // a child while a check runs
    std::chrono::milliseconds m_deadline = std::chrono::seconds(60);
    Langue m_langue = Langue::anglais;
    UpdaterUserDriver* m_userDriver = nullptr;
    bool m_checking = false;
    bool m_currentIsAutomatic = false;
    bool m_started = false;
    QDateTime m_lastAttempt;
    QTimer m_schedule;
    UpdateCheckResult m_lastResult;
};

} // namespace palimor
