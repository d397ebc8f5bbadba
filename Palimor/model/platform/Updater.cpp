#include "Updater.h"

#include "UserSettings.h"

#include "Localization.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <utility>
#include <chrono>
#include <optional>
#include <variant>

namespace palimor {

namespace {

const QString automaticChecksKey = QStringLiteral("SUEnableAutomaticChecks");
const QString lastCheckKey = QStringLiteral("SULastCheckTime");
const QString firstLaunchKey = QStringLiteral("SUFirstLaunchTime");
const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

constexpr qint64 checkInterval = 24 * 60 * 60 * 1000; // one day, in milliseconds
// An appcast lists a few releases; anything far larger is not one and is not read whole.
constexpr qint64 maximumFeedSize = 4 * 1024 * 1024;
constexpr int maximumRedirects = 5;
// How long the transfer may stand still before it is given up, within the whole deadline.
constexpr std::chrono::milliseconds transferTimeout = std::chrono::seconds(30);
// "1.10.2": room for any real version, none for a sentence.
constexpr qsizetype maximumVersionLength = 32;

// A system message ready to be followed by our own full stop.
QString withoutFullStop(QString text)
{
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The version of a release: its short version string when it has one, else its version.
struct Offer {
    QString version;
};

struct Problem {
    QString message;
};

// The newest release the feed offers, or why the feed cannot be used.
std::variant<Offer, Problem> newestOffer(const QByteArray& feed, Langue langue)
{
    const auto text = [langue](const char* key) { return localized(QString::fromLatin1(key), langue); };
    if (feed.trimmed().isEmpty())
        return Problem{text("upd.err.empty")};
    QXmlStreamReader xml(feed);
    std::optional<Offer> newest;
    bool sawRoot = false;
    bool inItem = false;
    QString version;
    QString shortVersion;

    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (!sawRoot) {
                sawRoot = true;
                if (xml.name() != QLatin1String("rss"))
                    return Problem{text("upd.err.notappcast")};
                continue;
            }
            if (xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
                inItem = true;
                version.clear();
                shortVersion.clear();
            } else if (inItem && xml.namespaceUri() == sparkleNamespace) {
                if (xml.name() == QLatin1String("version"))
                    version = xml.readElementText().trimmed();
                else if (xml.name() == QLatin1String("shortVersionString"))
                    shortVersion = xml.readElementText().trimmed();
            } else if (inItem && xml.name() == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                if (version.isEmpty())
                    version = attributes.value(sparkleNamespace, QStringLiteral("version")).toString().trimmed();
                if (shortVersion.isEmpty())
                    shortVersion = attributes.value(sparkleNamespace, QStringLiteral("shortVersionString"))
                                       .toString().trimmed();
            }
        } else if (xml.isEndElement() && inItem && xml.name() == QLatin1String("item")
                   && xml.namespaceUri().isEmpty()) {
            inItem = false;
            const QString offered = shortVersion.isEmpty() ? version : shortVersion;
            // Anything but a plain version is ignored: it would be shown to the user.
            if (Updater::isAcceptableVersion(offered)
                && (!newest || Updater::compareVersions(offered, newest->version) > 0))
                newest = Offer{offered};
        }
    }
    if (xml.hasError())
        return Problem{formatText(text("upd.err.xml"), {xml.lineNumber(), withoutFullStop(xml.errorString())})};
    if (!sawRoot)
        return Problem{text("upd.err.noelement")};
    if (!newest)
        return Problem{text("upd.err.noversion")};
    return *newest;
}

// The network manager the checks share. A manager that goes away waits for its network
// thread, for seconds when a server keeps that thread busy, and the wait would fall on the
// interface: so none is destroyed while the application runs. A transfer cut off in flight
// may leave the thread deaf for good (Qt's, reading a server's endless headers, never gets to
// the abort), so its manager is set aside there and the next check gets a fresh one.
QPointer<QNetworkAccessManager>& sharedNetworkAccess()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

QNetworkAccessManager& networkAccess()
{
    QPointer<QNetworkAccessManager>& manager = sharedNetworkAccess();
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// Replies still running on it carry on. It is left to the end of the process, which takes its
// thread with it, rather than destroyed with the application object: that too would wait.
void setNetworkAccessAside(QNetworkAccessManager* used)
{
    if (!used)
        return;
    if (sharedNetworkAccess() == used)
        sharedNetworkAccess().clear();
    used->setParent(nullptr);
}

// A version component: its leading number and what follows it ("3", "0b2" → 0 and "b2").
struct Component {
    QString digits;
    QString rest;
};

Component splitComponent(const QString& part)
{
    qsizetype end = 0;
    while (end < part.size() && part.at(end).isDigit() && part.at(end).unicode() < 128)
        ++end;
    QString digits = part.left(end);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits.isEmpty())
        digits = QStringLiteral("0");
    return {digits, part.mid(end)};
}

} // namespace

// One GET of the feed through Qt's network stack: the system's proxies, redirections that
// never go from https to http (five at most), a timeout when nothing moves and one deadline
// for the whole exchange. The request says which version asks and nothing else: a fixed
// language (Qt would otherwise send the user's), no cookies. The body is counted as it
// arrives and the transfer cut once it passes the size an appcast can have.
class Updater::Download : public QObject {
public:
    enum class Failure { none, tooLarge, other };
    using Done = std::function<void(const QByteArray& feed, Failure failure, const QString& why)>;

    Download(const QUrl& url, std::chrono::milliseconds deadline, Langue langue, Done done, QObject* parent)
        : QObject(parent)
        , m_done(std::move(done))
        , m_langue(langue)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { fail(tooSlow()); });
        m_deadline.start(deadline);
        // Always reported on a later turn of the event loop.
        QMetaObject::invokeMethod(this, [this, url, deadline] { request(url, deadline); }, Qt::QueuedConnection);
    }

    ~Download() override { dropReply(); }

private:
    QString tooSlow() const { return localized(QStringLiteral("upd.err.slow"), m_langue); }

    void request(const QUrl& url, std::chrono::milliseconds deadline)
    {
        const QString scheme = url.scheme().toLower();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
            fail(localized(QStringLiteral("upd.err.address"), m_langue));
            return;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(maximumRedirects);
        request.setTransferTimeout(int(std::min(deadline, transferTimeout).count()));
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Palimor/") + QCoreApplication::applicationVersion());
        request.setRawHeader("Accept-Language", "en");
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // The manager has no cache: every check asks the server.

        m_reply = networkAccess().get(request);
        // Qt keeps no more than this waiting for us; the rest stays in the system's buffers.
        m_reply->setReadBufferSize(64 * 1024);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maximumFeedSize && isSuccess())
                fail(Failure::tooLarge);
        });
        // What the network thread has taken in, read by us or not yet.
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
            if (received > maximumFeedSize)
                fail(Failure::tooLarge);
        });
        connect(m_reply, &QNetworkReply::readyRead, this, &Download::readAvailable);
        // Some failures (a compressed body that cannot be unpacked) are reported only here:
        // the reply may then never finish.
        connect(m_reply, &QNetworkReply::errorOccurred, this, &Download::ended);
        connect(m_reply, &QNetworkReply::finished, this, &Download::ended);
    }

    bool isSuccess() const
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    }

    // Counted as the bytes come in: an endless answer is cut here, not at its end.
    bool readAvailable()
    {
        if (!m_reply)
            return false;
        m_body += m_reply->readAll();
        if (m_body.size() > maximumFeedSize) {
            fail(Failure::tooLarge);
            return false;
        }
        return true;
    }

    void ended()
    {
        if (!m_reply)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            fail(failureText());
            return;
        }
        if (!readAvailable())
            return;
        if (!isSuccess() && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            fail(statusText());
            return;
        }
        finish(m_body, Failure::none, QString());
    }

    QString statusText() const
    {
        return formatText(localized(QStringLiteral("upd.err.status"), m_langue),
                          {m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()});
    }

    // Why the reply failed, from its error first: after a refused redirection the status is
    // still the redirection's own.
    QString failureText() const
    {
        const auto text = [this](const char* key) { return localized(QString::fromLatin1(key), m_langue); };
        const QNetworkReply::NetworkError error = m_reply->error();
        switch (error) {
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            return tooSlow();
        case QNetworkReply::TooManyRedirectsError:
            return text("upd.err.redirects");
        case QNetworkReply::InsecureRedirectError:
            return text("upd.err.insecure");
        case QNetworkReply::ProtocolUnknownError:
            // The feed's own address was checked before asking: only a redirection leads here.
            return text("upd.err.scheme");
        default:
            break;
        }
        // A body Qt could not unpack (a compression bomb among them), under a status of success.
        if ((error == QNetworkReply::UnknownContentError || error == QNetworkReply::ProtocolFailure) && isSuccess()
            && m_reply->hasRawHeader("Content-Encoding"))
            return text("upd.err.decompress");
        // Errors Qt derives from the answer's status: the status says it best.
        const bool fromStatus = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
            || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
            || error == QNetworkReply::ProtocolInvalidOperationError;
        if (fromStatus && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !isSuccess())
            return statusText();
        // The network's own reasons (refused, unknown host, TLS) in Qt's words, which follow
        // the interface language where Qt has them; never an empty or dangling one.
        QString why = m_reply->errorString().trimmed();
        while (!why.isEmpty() && (why.endsWith(QLatin1Char('.')) || why.endsWith(QLatin1Char(':'))))
            why = why.chopped(1).trimmed();
        return why.isEmpty() ? text("upd.err.network") : why;
    }

    void fail(const QString& why) { finish(QByteArray(), Failure::other, why); }
    void fail(Failure failure) { finish(QByteArray(), failure, QString()); }

    void finish(const QByteArray& feed, Failure failure, const QString& why)
    {
        if (!m_done)
            return;
        m_deadline.stop();
        dropReply();
        if (Done done = std::exchange(m_done, nullptr))
            done(feed, failure, why);
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        if (!reply->isFinished())
            setNetworkAccessAside(reply->manager());
        reply->abort();
        reply->deleteLater();
    }

    Done m_done;
    Langue m_langue;
    QTimer m_deadline;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_body;
};

QUrl Updater::configuredFeedURL()
{
    return QUrl(QStringLiteral(PALIMOR_UPDATE_FEED_URL));
}

Updater::Updater(QObject* parent)
    : Updater(configuredFeedURL(), parent)
{
}

Updater::Updater(const QUrl& feedURL, QObject* parent)
    : QObject(parent)
    , m_feedURL(feedURL.isValid() ? feedURL : QUrl())
{
    // The proxies the desktop or the environment name (http_proxy, https_proxy, no_proxy).
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    m_schedule.setSingleShot(true);
    m_schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        // A check the user started is running: its end schedules the next one.
        if (!m_checking)
            startCheck(true);
    });
}

Updater::~Updater()
{
    m_userDriver = nullptr;
    // The download goes with its parent, without reporting.
    delete std::exchange(m_download, nullptr);
}

void Updater::startUpdater()
{
    m_started = true;
    if (!userSettings().value(firstLaunchKey).toDateTime().isValid())
        userSettings().setValue(firstLaunchKey, QDateTime::currentDateTimeUtc());
    scheduleNextCheck();
}

bool Updater::canCheckForUpdates() const
{
    return !m_checking && !m_feedURL.isEmpty();
}

QDateTime Updater::lastUpdateCheckDate() const
{
    return userSettings().value(lastCheckKey).toDateTime();
}

bool Updater::automaticallyChecksForUpdates() const
{
    return userSettings().value(automaticChecksKey, true).toBool();
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    if (on == automaticallyChecksForUpdates())
        return;
    userSettings().setValue(automaticChecksKey, on);
    scheduleNextCheck();
    emit automaticallyChecksForUpdatesChanged();
}

void Updater::setLangue(Langue langue)
{
    if (langue == m_langue)
        return;
    m_langue = langue;
    emit langueChanged();
}

void Updater::checkForUpdates()
{
    // As an update framework does: one window at a time, the one shown brought forward.
    if (m_userDriver && m_userDriver->bringShownWindowForward())
        return;
    startCheck(false);
}

void Updater::cancelCheck()
{
    if (!m_checking)
        return;
    // The download goes without reporting.
    delete std::exchange(m_download, nullptr);
    setChecking(false);
    scheduleNextCheck();
}

void Updater::startCheck(bool automatic)
{
    if (!canCheckForUpdates())
        return;

    m_currentIsAutomatic = automatic;
    m_lastAttempt = QDateTime::currentDateTimeUtc();
    m_schedule.stop();
    setChecking(true);
    m_download = new Download(
        m_feedURL, m_deadline, m_langue,
        [this](const QByteArray& feed, Download::Failure failure, const QString& why) {
            downloadFinished(feed, failure == Download::Failure::tooLarge, why);
        },
        this);
    if (!automatic && m_userDriver)
        m_userDriver->showCheckingForUpdates();
}

void Updater::downloadFinished(const QByteArray& feed, bool tooLarge, const QString& failure)
{
    if (m_download) {
        m_download->deleteLater();
        m_download = nullptr;
    }

    UpdateCheckResult result;
    result.automatic = m_currentIsAutomatic;
    result.kind = UpdateCheckResult::Kind::failed;
    if (tooLarge) {
        result.message = localized(QStringLiteral("upd.err.toolarge"), m_langue);
    } else if (!failure.isEmpty()) {
        result.message = formatText(localized(QStringLiteral("upd.err.download"), m_langue), {failure});
    } else {
        const auto offer = newestOffer(feed, m_langue);
        if (const Problem* problem = std::get_if<Problem>(&offer)) {
            result.message = problem->message;
        } else {
            const Offer& newest = std::get<Offer>(offer);
            result.version = newest.version;
            result.kind = compareVersions(newest.version, QCoreApplication::applicationVersion()) > 0
                ? UpdateCheckResult::Kind::updateAvailable
                : UpdateCheckResult::Kind::upToDate;
        }
    }
    finish(result);
}

void Updater::finish(const UpdateCheckResult& result)
{
    // Only a feed that was read and understood counts as a check.
    if (result.kind != UpdateCheckResult::Kind::failed) {
        userSettings().setValue(lastCheckKey, QDateTime::currentDateTimeUtc());
        emit lastUpdateCheckDateChanged();
    }
    m_lastResult = result;
    emit lastResultChanged();
    setChecking(false);
    scheduleNextCheck();
    emit checkFinished(result);
    if (m_userDriver)
        m_userDriver->showResult(result);
}

void Updater::scheduleNextCheck()
{
    m_schedule.stop();
    if (!m_started || m_feedURL.isEmpty() || m_checking || !automaticallyChecksForUpdates())
        return;
    // A failed attempt also waits a day, so an unreachable server is not asked again and again.
    QDateTime reference = lastUpdateCheckDate();
    if (m_lastAttempt.isValid() && (!reference.isValid() || m_lastAttempt > reference))
        reference = m_lastAttempt;
    // Never checked: one interval after the first launch, as update frameworks do.
    if (!reference.isValid())
        reference = userSettings().value(firstLaunchKey).toDateTime();
    if (!reference.isValid())
        reference = QDateTime::currentDateTimeUtc();
    const qint64 delay = std::clamp(QDateTime::currentDateTimeUtc().msecsTo(reference.addMSecs(checkInterval)),
                                    qint64(0), checkInterval);
    m_schedule.start(std::chrono::milliseconds(delay));
}

void Updater::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    const bool could = canCheckForUpdates();
    m_checking = checking;
    if (could != canCheckForUpdates())
        emit canCheckForUpdatesChanged();
}

bool Updater::isAcceptableVersion(const QString& version)
{
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+)*")));
    return !version.isEmpty() && version.size() <= maximumVersionLength && plain.match(version).hasMatch();
}

int Updater::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const Component x = splitComponent(left.value(i));
        const Component y = splitComponent(right.value(i));
        if (x.digits.size() != y.digits.size())
            return x.digits.size() < y.digits.size() ? -1 : 1;
        if (const int c = x.digits.compare(y.digits); c != 0)
            return c < 0 ? -1 : 1;
        // "2" is newer than "2b1": a suffix marks a pre-release.
        if (x.rest.isEmpty() != y.rest.isEmpty())
            return x.rest.isEmpty() ? 1 : -1;
        if (const int c = x.rest.compare(y.rest); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace palimor
