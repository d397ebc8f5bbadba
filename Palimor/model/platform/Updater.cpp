#include "Updater.h"

#include "UserSettings.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

namespace palimor {

namespace {

const QString automaticChecksKey = QStringLiteral("SUEnableAutomaticChecks");
const QString lastCheckKey = QStringLiteral("SULastCheckTime");
const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

constexpr qint64 checkInterval = 24 * 60 * 60 * 1000; // one day, in milliseconds
constexpr int transferTimeout = 30 * 1000;
// An appcast lists a few releases; anything far larger is not one and is not read whole.
constexpr qint64 maximumFeedSize = 4 * 1024 * 1024;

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
std::variant<Offer, Problem> newestOffer(const QByteArray& feed)
{
    if (feed.trimmed().isEmpty())
        return Problem{QStringLiteral("The update feed is empty.")};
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
                    return Problem{QStringLiteral("The update feed is not an appcast (its root element is <%1>).")
                                       .arg(xml.qualifiedName().toString())};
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
            if (!offered.isEmpty()
                && (!newest || Updater::compareVersions(offered, newest->version) > 0))
                newest = Offer{offered};
        }
    }
    if (xml.hasError())
        return Problem{QStringLiteral("The update feed is not valid XML (line %1): %2.")
                           .arg(xml.lineNumber())
                           .arg(withoutFullStop(xml.errorString()))};
    if (!sawRoot)
        return Problem{QStringLiteral("The update feed holds no XML element.")};
    if (!newest)
        return Problem{QStringLiteral("The update feed lists no version.")};
    return *newest;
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
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

void Updater::startUpdater()
{
    m_started = true;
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

void Updater::checkForUpdates()
{
    startCheck(false);
}

void Updater::startCheck(bool automatic)
{
    if (!canCheckForUpdates())
        return;
    if (!m_network)
        m_network = new QNetworkAccessManager(this);

    m_currentIsAutomatic = automatic;
    m_lastAttempt = QDateTime::currentDateTimeUtc();
    m_schedule.stop();
    setChecking(true);

    QNetworkRequest request(m_feedURL);
    request.setTransferTimeout(transferTimeout);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The installed version is the one thing the server learns.
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Palimor/%1").arg(QCoreApplication::applicationVersion()));
    m_reply = m_network->get(request);
    m_feedTooLarge = false;
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > maximumFeedSize && m_reply) {
            m_feedTooLarge = true;
            m_reply->abort();
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &Updater::replyFinished);
}

void Updater::replyFinished()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();

    UpdateCheckResult result;
    result.automatic = m_currentIsAutomatic;
    result.kind = UpdateCheckResult::Kind::failed;
    if (m_feedTooLarge) {
        result.message = QStringLiteral("The update feed is too large to be an appcast.");
    } else if (reply->error() != QNetworkReply::NoError) {
        result.message = QStringLiteral("The update feed could not be downloaded: %1.")
                             .arg(withoutFullStop(reply->errorString()));
    } else {
        const auto offer = newestOffer(reply->readAll());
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
    qint64 delay = 0;
    if (reference.isValid())
        delay = std::clamp(QDateTime::currentDateTimeUtc().msecsTo(reference.addMSecs(checkInterval)),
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
