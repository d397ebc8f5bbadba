#include "Updater.h"

#include "UserSettings.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>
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
// The status line and header lines of an answer.
constexpr qint64 maximumHeadSize = 64 * 1024;
constexpr int maximumRedirects = 5;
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
                    return Problem{QStringLiteral("The update feed is not an appcast.")};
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

// One GET of the feed over a socket of its own. Qt's HTTP stack adds headers of its own
// (the system's languages among them); this sends the request line, the host, the
// User-Agent with the installed version, and "Connection: close", nothing more. The body is
// counted as it arrives and the transfer cut once it passes the size an appcast can have;
// the whole exchange, redirects included, has one deadline.
class Updater::Download : public QObject {
public:
    using Done = std::function<void(const QByteArray& feed, const QString& failure)>;

    Download(const QUrl& url, std::chrono::milliseconds deadline, Done done, QObject* parent)
        : QObject(parent)
        , m_done(std::move(done))
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("the server took too long to answer")); });
        m_deadline.start(deadline);
        // Always reported on a later turn of the event loop.
        QMetaObject::invokeMethod(this, [this, url] { request(url); }, Qt::QueuedConnection);
    }

    ~Download() override { closeSocket(); }

private:
    enum class Phase { head, body, chunkSize, chunkData, chunkEnd, trailer, done };

    void request(const QUrl& url)
    {
        closeSocket();
        m_url = url;
        m_buffer.clear();
        m_body.clear();
        m_received = 0;
        m_phase = Phase::head;
        m_contentLength = -1;
        m_chunked = false;

        const QString scheme = url.scheme().toLower();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
            fail(QStringLiteral("the address is not an http or https address"));
            return;
        }
        const bool secure = scheme == QLatin1String("https");
        if (secure && !QSslSocket::supportsSsl()) {
            fail(QStringLiteral("secure connections are not available"));
            return;
        }
        m_socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
        // Qt keeps no more than this in memory for us; the rest waits in the system's buffers.
        m_socket->setReadBufferSize(64 * 1024);
        connect(m_socket, &QTcpSocket::readyRead, this, &Download::readAvailable);
        connect(m_socket, &QTcpSocket::disconnected, this, &Download::closed);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return; // the end of the answer, told by `disconnected`
            fail(withoutFullStop(m_socket->errorString()));
        });
        const quint16 port = quint16(url.port(secure ? 443 : 80));
        if (secure) {
            auto* socket = static_cast<QSslSocket*>(m_socket);
            connect(socket, &QSslSocket::encrypted, this, &Download::sendRequest);
            socket->connectToHostEncrypted(url.host(), port);
        } else {
            connect(m_socket, &QTcpSocket::connected, this, &Download::sendRequest);
            m_socket->connectToHost(url.host(), port);
        }
    }

    void sendRequest()
    {
        QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (m_url.hasQuery())
            target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        const bool secure = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        if (m_url.port() != -1 && m_url.port() != (secure ? 443 : 80))
            host += ':' + QByteArray::number(m_url.port());
        const QByteArray userAgent = "Palimor/" + QCoreApplication::applicationVersion().toLatin1();
        m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + userAgent
                        + "\r\nConnection: close\r\n\r\n");
    }

    void readAvailable()
    {
        while (m_socket && m_phase != Phase::done) {
            const QByteArray bytes = m_socket->read(64 * 1024);
            if (bytes.isEmpty())
                return;
            m_received += bytes.size();
            // Counted as the bytes come in: an endless answer is cut here, not at its end.
            if (m_received > maximumFeedSize + maximumHeadSize) {
                fail(QStringLiteral("too large"));
                return;
            }
            m_buffer += bytes;
            if (!parse())
                return;
        }
    }

    // Takes what the buffer holds; false once the download has ended.
    bool parse()
    {
        while (true) {
            switch (m_phase) {
            case Phase::head: {
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_buffer.size() > maximumHeadSize)
                        return fail(QStringLiteral("the server's answer is malformed"));
                    return true;
                }
                const QByteArray head = m_buffer.left(end);
                m_buffer.remove(0, end + 4);
                if (!readHead(head))
                    return false;
                break;
            }
            case Phase::body:
                m_body += m_buffer;
                m_buffer.clear();
                if (m_body.size() > maximumFeedSize)
                    return fail(QStringLiteral("too large"));
                if (m_contentLength >= 0 && m_body.size() >= m_contentLength) {
                    m_body.truncate(m_contentLength);
                    return succeed();
                }
                return true;
            case Phase::chunkSize: {
                const qsizetype end = m_buffer.indexOf("\r\n");
                if (end < 0) {
                    if (m_buffer.size() > 1024)
                        return fail(QStringLiteral("the server's answer is malformed"));
                    return true;
                }
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 2);
                if (const qsizetype extension = line.indexOf(';'); extension >= 0)
                    line.truncate(extension);
                bool ok = false;
                m_chunkLeft = line.trimmed().toLongLong(&ok, 16);
                if (!ok || m_chunkLeft < 0)
                    return fail(QStringLiteral("the server's answer is malformed"));
                if (m_body.size() + m_chunkLeft > maximumFeedSize)
                    return fail(QStringLiteral("too large"));
                m_phase = m_chunkLeft == 0 ? Phase::trailer : Phase::chunkData;
                break;
            }
            case Phase::chunkData: {
                const qsizetype take = qsizetype(std::min<qint64>(m_chunkLeft, m_buffer.size()));
                m_body += m_buffer.left(take);
                m_buffer.remove(0, take);
                m_chunkLeft -= take;
                if (m_chunkLeft > 0)
                    return true;
                m_phase = Phase::chunkEnd;
                break;
            }
            case Phase::chunkEnd:
                if (m_buffer.size() < 2)
                    return true;
                if (!m_buffer.startsWith("\r\n"))
                    return fail(QStringLiteral("the server's answer is malformed"));
                m_buffer.remove(0, 2);
                m_phase = Phase::chunkSize;
                break;
            case Phase::trailer: {
                // Trailer lines, if any, end with an empty line.
                const qsizetype end = m_buffer.indexOf("\r\n");
                if (end < 0)
                    return true;
                const bool last = end == 0;
                m_buffer.remove(0, end + 2);
                if (last)
                    return succeed();
                break;
            }
            case Phase::done:
                return false;
            }
        }
    }

    bool readHead(const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> status = lines.constFirst().trimmed().split(' ');
        bool ok = false;
        const int code = status.size() >= 2 && status.at(0).startsWith("HTTP/1.") ? status.at(1).toInt(&ok) : 0;
        if (!ok)
            return fail(QStringLiteral("the server's answer is malformed"));
        QByteArray location;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                const qint64 length = value.toLongLong(&ok);
                m_contentLength = ok && length >= 0 ? length : -1;
            } else if (name == "transfer-encoding")
                m_chunked = value.toLower().contains("chunked");
            else if (name == "location")
                location = value;
        }

        if (code >= 300 && code < 400 && !location.isEmpty()) {
            const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
            if (--m_redirectsLeft < 0)
                return fail(QStringLiteral("the server redirects too many times"));
            // The address was chosen as a secure one; it stays one.
            if (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                && next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
                return fail(QStringLiteral("the server redirects to an address that is not secure"));
            QMetaObject::invokeMethod(this, [this, next] { request(next); }, Qt::QueuedConnection);
            closeSocket();
            m_phase = Phase::done;
            return false;
        }
        if (code < 200 || code >= 300)
            return fail(QStringLiteral("the server answered %1").arg(code));
        if (m_contentLength > maximumFeedSize)
            return fail(QStringLiteral("too large"));
        if (m_chunked) {
            m_phase = Phase::chunkSize;
        } else {
            m_phase = Phase::body;
            if (m_contentLength == 0)
                return succeed();
        }
        return true;
    }

    void closed()
    {
        if (m_phase == Phase::done)
            return;
        // Whatever is still buffered is part of the answer.
        if (m_socket) {
            const QByteArray rest = m_socket->readAll();
            m_received += rest.size();
            m_buffer += rest;
            if (m_received > maximumFeedSize + maximumHeadSize) {
                fail(QStringLiteral("too large"));
                return;
            }
            if (!parse())
                return;
        }
        // Without a length, the answer ends with the connection.
        if (m_phase == Phase::body && m_contentLength < 0 && !m_chunked)
            succeed();
        else
            fail(QStringLiteral("the connection closed before the whole feed arrived"));
    }

    bool succeed()
    {
        finish(m_body, QString());
        return false;
    }

    bool fail(const QString& why)
    {
        finish(QByteArray(), why);
        return false;
    }

    void finish(const QByteArray& feed, const QString& failure)
    {
        if (!m_done)
            return;
        m_phase = Phase::done;
        m_deadline.stop();
        closeSocket();
        if (Done done = std::exchange(m_done, nullptr))
            done(feed, failure);
    }

    void closeSocket()
    {
        if (!m_socket)
            return;
        QTcpSocket* socket = std::exchange(m_socket, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    Done m_done;
    QTimer m_deadline;
    QUrl m_url;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_buffer;
    QByteArray m_body;
    qint64 m_received = 0;
    qint64 m_contentLength = -1;
    qint64 m_chunkLeft = 0;
    bool m_chunked = false;
    int m_redirectsLeft = maximumRedirects;
    Phase m_phase = Phase::head;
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

void Updater::checkForUpdates()
{
    startCheck(false);
}

void Updater::startCheck(bool automatic)
{
    if (!canCheckForUpdates())
        return;

    m_currentIsAutomatic = automatic;
    m_lastAttempt = QDateTime::currentDateTimeUtc();
    m_schedule.stop();
    setChecking(true);
    m_download = new Download(m_feedURL, m_deadline,
                              [this](const QByteArray& feed, const QString& failure) { downloadFinished(feed, failure); },
                              this);
}

void Updater::downloadFinished(const QByteArray& feed, const QString& failure)
{
    if (m_download) {
        m_download->deleteLater();
        m_download = nullptr;
    }

    UpdateCheckResult result;
    result.automatic = m_currentIsAutomatic;
    result.kind = UpdateCheckResult::Kind::failed;
    if (failure == QLatin1String("too large")) {
        result.message = QStringLiteral("The update feed is too large to be an appcast.");
    } else if (!failure.isEmpty()) {
        result.message = QStringLiteral("The update feed could not be downloaded: %1.").arg(failure);
    } else {
        const auto offer = newestOffer(feed);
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
