/*
 * Tests the updater's feed check against local servers: proxy use, reading and comparing versions,
 * failure messages in several interface languages, automatic scheduling, redirect and size limits,
 * deadlines, and the headers it sends. Each test builds an Updater on a feed URL, mostly a
 * test::FeedServer on the loopback interface, and reads the one checkFinished result through
 * check(). Settings live in a temporary store that init() clears before every test. The two
 * proxies set up in initTestCase() stay alive for the whole run, so their request counts add up
 * from one test to the next. HeaderFlood and SecureRedirector are hand-built servers for the few
 * answers FeedServer does not give.
 */
#include "FeedServer.h"
#include "TestSettings.h"
#include "UserSettings.h"
#include "platform/Updater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

using namespace palimor;
using Kind = UpdateCheckResult::Kind;

namespace {

// Runs one check and gives its result.
UpdateCheckResult check(Updater& updater)
{
    // The spy is attached before the check starts, so an emission that comes quickly is still
    // caught.
    QSignalSpy finished(&updater, &Updater::checkFinished);
    // checkForUpdates() does not return the result; it arrives later through checkFinished, while
    // the spy's wait runs the event loop.
    updater.checkForUpdates();
    // Ten seconds with no signal gives a default-constructed result, which the callers'
    // comparisons of kind then reject.
    if (!finished.wait(10000))
        return {};
    // First emission, first argument: the UpdateCheckResult carried by the signal.
    return finished.constFirst().constFirst().value<UpdateCheckResult>();
}

// Makes this look like a later launch: the first one was two days ago.
void launchedBefore()
{
    // With a first launch two days back, an updater with no recorded check treats the automatic
    // check as due at once, as checksByItselfOnceADay expects; init() clears this value again
    // before the next test.
    userSettings().setValue(QStringLiteral("SUFirstLaunchTime"), QDateTime::currentDateTimeUtc().addDays(-2));
}

// A gzip stream of `size` zero bytes, made a megabyte at a time.
QByteArray gzipOfZeros(qint64 size)
{
    // Zero-initialized so zalloc, zfree and opaque are null, which makes zlib use its default
    // allocator.
    z_stream stream{};
    // Window bits of 15 + 16 ask zlib for a gzip wrapper rather than a raw zlib stream, which is
    // what a Content-Encoding of gzip needs; level 9 keeps the output small.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // The same megabyte of zeros is fed again on every pass, so memory use stays flat whatever
    // `size` is.
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    // Output is drained through a 64 KB window and appended to `out`.
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    // The size is counted in whole megabytes and rounded up: for 256 MB there are 256 passes, and
    // a `size` of zero or less gives no pass and an empty result.
    for (qint64 done = 0; done < size; done += zeros.size()) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        // Only the last pass finishes the stream: with size 256 MB, the pass with done at 255 MB
        // sees 255 + 1 >= 256 and uses Z_FINISH.
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        // deflate is called again for as long as it fills the whole window, because a full window
        // means more output may still be waiting.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            // Only the bytes deflate wrote are kept: the window size less what is still free in
            // it.
            out.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    // Frees zlib's internal state; `out` already holds every byte.
    deflateEnd(&stream);
    return out;
}

// A server on a thread of its own, so that it goes on whatever this thread does: it answers
// with a status line and then header lines for ever, as fast as they are taken.
class HeaderFlood {
public:
    // Binds an ephemeral loopback port, then reads back the port the system chose; on any failure
    // m_port stays 0, no thread starts, and started() reports false.
    HeaderFlood()
    {
        // Blocking socket calls on a plain thread are used here, so the server keeps sending even
        // while the test thread is busy or blocked.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname needs the buffer length passed in and updates it.
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The port comes back in network byte order.
        m_port = ntohs(address.sin_port);
        // The thread starts only after m_port and m_listener are set, since serve() reads
        // m_listener.
        m_thread = std::thread([this] { serve(); });
    }

    // Stop flag first, then shutdown, so a thread still blocked in accept4 or looping in send
    // leaves before the join.
    ~HeaderFlood()
    {
        // Checked by serve() after each send, which waits at most 100 ms because of the send
        // timeout.
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        // Without a started thread (setup failed) there is nothing to join.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    // The path is not read by serve(); only the port matters.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(m_port)); }
    // Zero is the port left in place when setup failed.
    bool started() const { return m_port != 0; }

private:
    // Serves a single connection: reads the request once, sends a status line, then sends header
    // lines that never end with the blank line that would close the headers.
    void serve()
    {
        // Blocks until a client comes or the destructor's shutdown makes accept fail.
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Waits no longer than this for a reader that stopped, so that the end is noticed.
        const timeval wait{0, 100 * 1000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        // The request is read only so the client sees its write taken; its content is ignored.
        char request[4096];
        ::recv(client, request, sizeof request, 0);
        // `bytes` holds what is still unsent: a partial send keeps the remainder, and once it is
        // empty the next filler line takes its place.
        QByteArray bytes = "HTTP/1.1 200 OK\r\n";
        // Each filler header is its name plus 1000 letters and CRLF, so the reader keeps taking in
        // data without the headers ever ending.
        const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        // The stop flag is only seen because send gives up after the 100 ms timeout when nobody is
        // reading.
        while (!m_stop) {
            // MSG_NOSIGNAL keeps a client that closes from raising SIGPIPE here; the send fails
            // instead.
            const ssize_t sent = ::send(client, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            // A timeout (EAGAIN) or an interruption just tries again; any other error, such as the
            // reader having gone away, ends the loop.
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
                break;
            // A negative result falls through without touching `bytes`.
            if (sent > 0)
                bytes = bytes.mid(sent);
            // Refilled only once the last piece has gone out entirely.
            if (bytes.isEmpty())
                bytes = line;
        }
        ::close(client);
    }

    // -1 until socket() succeeds; the destructor calls shutdown and close on it either way.
    int m_listener = -1;
    // Zero means not started.
    quint16 m_port = 0;
    // Atomic because the destructor on the test thread writes it while serve() reads it.
    std::atomic<bool> m_stop{false};
    // Declared last, so the fields it uses are set before the constructor starts it.
    std::thread m_thread;
};

// A secure server on the loopback interface, with a certificate made for the occasion that
// this process alone trusts, redirecting every request to another address.
class SecureRedirector : public QObject {
public:
    // False, with the reason in `why`, when no certificate can be made here.
    bool start(const QUrl& to, QString* why)
    {
        // A self-signed certificate made by the openssl command-line tool; if the tool is missing
        // or fails, start() returns false and the caller skips the row.
        QProcess openssl;
        // Merged channels let the tool's error text be read as a single stream for `why`.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       m_dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // A sixty-second limit; a crash or a non-zero exit counts as failure like a timeout.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
            *why = QStringLiteral("no certificate could be made: ") + QString::fromLocal8Bit(openssl.readAll());
            return false;
        }
        QFile certificateFile(m_dir.filePath(QStringLiteral("cert.pem")));
        QFile keyFile(m_dir.filePath(QStringLiteral("key.pem")));
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("the certificate cannot be read");
            return false;
        }
        // Both are read from PEM; an unparsable file gives a null object, handled just below.
        const QSslCertificate certificate(&certificateFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
        // Without a TLS backend in Qt, no secure server can run even with a good certificate.
        if (certificate.isNull() || key.isNull() || !QSslSocket::supportsSsl()) {
            *why = QStringLiteral("no TLS here");
            return false;
        }
        // The certificate joins the CA list of the process-wide default configuration, which later
        // secure sockets start from, including the updater's; it stays trusted for the rest of the
        // run.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
        // Read back after the change, so the server's own configuration includes the added CA as
        // well.
        QSslConfiguration own = QSslConfiguration::defaultConfiguration();
        own.setLocalCertificate(certificate);
        own.setPrivateKey(key);
        // Must be set before listen(), so every accepted connection handshakes with this
        // certificate.
        m_server.setSslConfiguration(own);
        // `to` is captured by value, since the caller's QUrl may be gone when connections arrive.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this, to] {
            // Drains every waiting connection, not just one, so none stays unanswered when several
            // arrive together.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Parented to the redirector, so sockets still open are freed along with it.
                socket->setParent(this);
                // Any data ends the request: the answer goes out on the first readyRead, whatever
                // was received.
                connect(socket, &QTcpSocket::readyRead, socket, [socket, to] {
                    socket->readAll();
                    // A 302 with an empty body and Connection: close, so the client follows the
                    // Location and does not reuse this connection.
                    socket->write("HTTP/1.1 302 Found\r\nLocation: " + to.toEncoded()
                                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port; url() reads it back.
        if (!m_server.listen(QHostAddress::LocalHost, 0)) {
            *why = QStringLiteral("no secure server could listen");
            return false;
        }
        return true;
    }

    // Valid only after a successful start(); before that serverPort() is 0.
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(m_server.serverPort())); }

private:
    // Removes the key and certificate when the redirector goes; declared before m_server, so it is
    // destroyed after it.
    QTemporaryDir m_dir;
    QSslServer m_server;
};

} // namespace

// Runs under QTEST_GUILESS_MAIN; initTestCase runs once, init before each test, and the test
// functions in the order they are declared.
class TestUpdater : public QObject {
    Q_OBJECT

    // Proxies on the loopback interface, named in the environment before the network stack
    // first looks at it. The feeds of the other tests are on the loopback interface too,
    // which the environment says to reach directly.
    std::unique_ptr<test::FeedServer> m_httpProxy;
    // Answers 403 to every request, so any tunnel asked of it is refused.
    std::unique_ptr<test::FeedServer> m_httpsProxy;

private slots:
    void initTestCase()
    {
        // Settings go to a temporary store, so the user's own are neither read nor changed.
        test::useTemporarySettings();
        // The installed version for every test: feeds listing a higher version report an update,
        // and the User-Agent carries this number.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        m_httpProxy = std::make_unique<test::FeedServer>();
        // Any plain-http request that reaches this proxy gets a feed listing 2.1.
        m_httpProxy->respond(200, test::FeedServer::appcast({"2.1"}));
        m_httpsProxy = std::make_unique<test::FeedServer>();
        m_httpsProxy->respond(403, QByteArray("no tunnels here"));
        // Proxy variables take a URL; the port is the only part that differs between the two
        // proxies.
        const auto proxyAddress = [](const test::FeedServer& proxy) {
            return "http://127.0.0.1:" + QByteArray::number(proxy.url().port());
        };
        // Both spellings are set, since programs differ in which case they read.
        for (const char* name : {"http_proxy", "HTTP_PROXY"})
            qputenv(name, proxyAddress(*m_httpProxy));
        for (const char* name : {"https_proxy", "HTTPS_PROXY"})
            qputenv(name, proxyAddress(*m_httpsProxy));
        // Cleared so no proxy the test environment already named can catch a request.
        for (const char* name : {"all_proxy", "ALL_PROXY", "ftp_proxy", "FTP_PROXY"})
            qunsetenv(name);
        for (const char* name : {"no_proxy", "NO_PROXY"})
            qputenv(name, "127.0.0.1,localhost");
    }

    // A secure feed behind the proxy named for secure addresses: the check asks that proxy
    // for a tunnel to the feed's host (here refused, so the check fails).
    void theSecureFeedGoesThroughItsProxy()
    {
        // The .invalid top-level domain never resolves, so only a proxy can carry the request.
        Updater updater(QUrl(QStringLiteral("https://updates.palimor.invalid/appcast.xml")));
        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::failed);
        // One CONNECT and no retry after the 403.
        QCOMPARE(m_httpsProxy->requestCount(), 1);
        const QList<QByteArray> lines = m_httpsProxy->requests().constFirst().split('\n');
        // The tunnel is asked by host and the default https port, never by path.
        QCOMPARE(lines.constFirst().trimmed(), QByteArray("CONNECT updates.palimor.invalid:443 HTTP/1.1"));
        // The plain proxy sees nothing of a secure feed.
        QCOMPARE(m_httpProxy->requestCount(), 0);
    }

    // A plain-http feed is asked of its proxy with the whole address, as proxies expect, and
    // the proxy's answer is the feed.
    void aPlainFeedIsAskedOfItsProxyByItsWholeAddress()
    {
        // Not in no_proxy, so the request goes to the plain-http proxy.
        Updater updater(QUrl(QStringLiteral("http://updates.palimor.invalid/palimor/appcast.xml")));
        const UpdateCheckResult result = check(updater);
        // 2.1 is the version served by the proxy, and it is higher than the installed 1.4.0.
        QCOMPARE(result.kind, Kind::updateAvailable);
        QCOMPARE(result.version, QStringLiteral("2.1"));
        QCOMPARE(m_httpProxy->requestCount(), 1);
        const QList<QByteArray> lines = m_httpProxy->requests().constFirst().split('\n');
        // Unlike a direct request, the request line carries the scheme and host, not just the
        // path.
        QCOMPARE(lines.constFirst().trimmed(),
                 QByteArray("GET http://updates.palimor.invalid/palimor/appcast.xml HTTP/1.1"));
        // Still the CONNECT left from the test before; nothing here added to it, which relies on
        // the declared order of the tests.
        QCOMPARE(m_httpsProxy->requestCount(), 1);
    }

    // Why a check failed is told in the interface language.
    void failuresInTheInterfaceLanguage_data()
    {
        // Columns: the interface language, the HTTP status the server answers with, and the exact
        // expected message.
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // An empty body with status 200 has its own message, distinct from a bad status.
        QTest::newRow("fr, empty") << Langue::francais << 200 << QStringLiteral("Le flux de mises à jour est vide.");
        QTest::newRow("de, empty") << Langue::allemand << 200 << QStringLiteral("Der Update-Feed ist leer.");
        // The status number is part of the message.
        QTest::newRow("es, status")
            << Langue::espagnol << 404
            << QStringLiteral("No se pudo descargar el canal de actualizaciones: el servidor respondió 404.");
        QTest::newRow("en, status") << Langue::anglais << 500
                                    << QStringLiteral("The update feed could not be downloaded: the server answered 500.");
    }

    void failuresInTheInterfaceLanguage()
    {
        QFETCH(Langue, langue);
        QFETCH(int, status);
        QFETCH(QString, message);
        test::FeedServer server;
        // Always an empty body: with 200 the check fails as empty, otherwise on the status.
        server.respond(status, QByteArray());
        Updater updater(server.url());
        // Set before the check, so the failure message is written in this language.
        updater.setLangue(langue);
        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::failed);
        QCOMPARE(result.message, message);
    }

    void init()
    {
        // Each test starts with no recorded check, no first-launch time and the default automatic
        // setting.
        test::clearSettings();
    }

    void configuredFeed()
    {
        // The built-in feed address must be usable and secure.
        const QUrl feed = Updater::configuredFeedURL();
        QVERIFY(feed.isValid());
        QCOMPARE(feed.scheme(), QStringLiteral("https"));
        // The constructor given nullptr takes the configured feed.
        QCOMPARE(Updater(nullptr).feedURL(), feed);
    }

    void compareVersions_data()
    {
        // Columns: two version strings and the sign compareVersions should return for a against b.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.4.0" << "1.4.0" << 0;
        // Missing trailing components count as zero.
        QTest::newRow("missing zero") << "1.4" << "1.4.0" << 0;
        // Components compare as numbers: 10 > 9, while as text "1.10" < "1.9".
        QTest::newRow("numeric not textual") << "1.10" << "1.9" << 1;
        QTest::newRow("leading zero") << "01.2" << "1.2" << 0;
        // Extra non-zero components make the longer version newer.
        QTest::newRow("longer") << "1.4.0.1" << "1.4" << 1;
        QTest::newRow("older major") << "0.9.9" << "1.0" << -1;
        // A letter suffix comes before the release itself: 2.0b1 < 2.0.
        QTest::newRow("pre-release older") << "2.0b1" << "2.0" << -1;
        QTest::newRow("pre-releases") << "2.0b2" << "2.0b1" << 1;
        // The first has 21 digits, the second 20: both too large for a 64-bit integer, so the
        // result cannot come from converting each component to a fixed-size number.
        QTest::newRow("huge components") << "1.123456789012345678901" << "1.99999999999999999999" << 1;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(Updater::compareVersions(a, b), expected);
        // Swapping the arguments must flip the sign, which checks both directions with every row.
        QCOMPARE(Updater::compareVersions(b, a), -expected);
    }

    void readsTheFeed_data()
    {
        // Columns: the feed body, the expected kind, and the version the result should report.
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("version");
        // Items in no particular order: the highest, 1.5.0, is picked over 1.4.0.
        QTest::newRow("newer") << test::FeedServer::appcast({"1.3.0", "1.5.0", "1.4.0"}) << Kind::updateAvailable
                               << "1.5.0";
        QTest::newRow("numeric order") << test::FeedServer::appcast({"1.9", "1.10"}) << Kind::updateAvailable
                                       << "1.10";
        // A highest listed version equal to 1.4.0 is up to date, and the result still names it.
        QTest::newRow("same") << test::FeedServer::appcast({"1.4.0", "1.2"}) << Kind::upToDate << "1.4.0";
        // An older feed is also up to date, and the result reports 1.3.9.
        QTest::newRow("older") << test::FeedServer::appcast({"1.3.9"}) << Kind::upToDate << "1.3.9";
        // The version comes from the shortVersionString attribute (2.0), not from the version
        // attribute (200) or the title.
        QTest::newRow("enclosure attributes")
            << QByteArray("<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                          "<channel><item><title>Palimor 2.0</title>"
                          "<enclosure url=\"https://example.invalid/p.tar.gz\" sparkle:version=\"200\" "
                          "sparkle:shortVersionString=\"2.0\" length=\"10\" type=\"application/octet-stream\"/>"
                          "</item></channel></rss>")
            << Kind::updateAvailable << "2.0";
        // An item with only a version element and no enclosure still counts.
        QTest::newRow("version only")
            << QByteArray("<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
                          "<item><sparkle:version>1.4.1</sparkle:version></item></channel></rss>")
            << Kind::updateAvailable << "1.4.1";
    }

    void readsTheFeed()
    {
        QFETCH(QByteArray, feed);
        QFETCH(Kind, kind);
        QFETCH(QString, version);
        test::FeedServer server;
        server.respond(200, feed);
        Updater updater(server.url());
        // Both spies exist before the check, so every change is counted.
        QSignalSpy canCheck(&updater, &Updater::canCheckForUpdatesChanged);
        QSignalSpy lastDate(&updater, &Updater::lastUpdateCheckDateChanged);
        QVERIFY(updater.canCheckForUpdates());
        QVERIFY(!updater.lastUpdateCheckDate().isValid());
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

        updater.checkForUpdates();
        // The check is marked as running before checkForUpdates() returns.
        QVERIFY(!updater.canCheckForUpdates());
        QCOMPARE(canCheck.count(), 1);
        // Made after the call; the result still comes through the event loop afterwards, so this
        // spy does not miss it.
        QSignalSpy finished(&updater, &Updater::checkFinished);
        QVERIFY(finished.wait(10000));
        const auto result = finished.constFirst().constFirst().value<UpdateCheckResult>();

        // Each row names both the kind and the version; a success carries no message and is not
        // automatic because it was started by hand.
        QCOMPARE(result.kind, kind);
        QCOMPARE(result.version, version);
        QVERIFY(result.message.isEmpty());
        QVERIFY(!result.automatic);
        QCOMPARE(updater.lastResult(), result);
        QVERIFY(updater.canCheckForUpdates());
        // Two changes: false when the check started, true once it finished.
        QCOMPARE(canCheck.count(), 2);
        // A successful check records its date once.
        QCOMPARE(lastDate.count(), 1);
        // `before` is taken one second early, so rounding of the stored time cannot make this
        // fail.
        QVERIFY(updater.lastUpdateCheckDate() >= before);
        // The date outlives the updater.
        QCOMPARE(Updater(server.url()).lastUpdateCheckDate(), updater.lastUpdateCheckDate());
        QCOMPARE(server.requestCount(), 1);
        // The installed version set in initTestCase appears in the User-Agent.
        QVERIFY(server.requests().constFirst().contains("User-Agent: Palimor/1.4.0"));
    }

    void failuresSayWhy_data()
    {
        // Columns: the status, the body, whether the feed URL is the live server or one that
        // cannot be reached, and a part the message must contain.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("message");
        // The server is still started here, but the updater is pointed at unreachableURL()
        // instead.
        QTest::newRow("unreachable") << 200 << QByteArray() << false << "could not be downloaded";
        QTest::newRow("not found") << 404 << QByteArray("gone") << true << "could not be downloaded";
        QTest::newRow("truncated XML")
            << 200 << test::FeedServer::appcast({"9.0"}).left(180) << true << "not valid XML (line 4)";
        // A line number is given for any XML error; the part after the colon is not compared.
        QTest::newRow("not XML") << 200 << QByteArray("{\"version\": \"9.0\"}") << true << "not valid XML (line 1): ";
        QTest::newRow("empty body") << 200 << QByteArray() << true << "empty";
        // Well-formed XML whose root is not an rss element.
        QTest::newRow("web page") << 200 << QByteArray("<html><body>9.0</body></html>") << true << "not an appcast";
        // An rss item whose only text is in the title gives no version.
        QTest::newRow("no versions") << 200 << QByteArray("<rss><channel><item><title>9.0</title></item></channel></rss>")
                                     << true << "lists no version";
        // The sparkle prefix used without its namespace declaration is an XML error, not a missing
        // version.
        QTest::newRow("undeclared prefix")
            << 200 << QByteArray("<rss><channel><item><sparkle:version>9.0</sparkle:version></item></channel></rss>")
            << true << "not valid XML (line 1): ";
    }

    void failuresSayWhy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(bool, reachable);
        QFETCH(QString, message);
        test::FeedServer server;
        server.respond(status, feed);
        Updater updater(reachable ? server.url() : test::FeedServer::unreachableURL());
        QSignalSpy lastDate(&updater, &Updater::lastUpdateCheckDateChanged);

        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::failed);
        // Checked by containment, so the rows only pin the part that names the reason; the full
        // message is printed when the check fails.
        QVERIFY2(result.message.contains(message), qPrintable(result.message));
        QVERIFY(result.version.isEmpty());
        // Nothing else happens: no check is recorded and another one can start.
        QCOMPARE(lastDate.count(), 0);
        QVERIFY(!updater.lastUpdateCheckDate().isValid());
        QVERIFY(updater.canCheckForUpdates());
    }

    void withoutFeedNothingCanBeChecked()
    {
        // An empty feed URL: no check may start and no result is ever signalled.
        Updater updater{QUrl()};
        QVERIFY(!updater.canCheckForUpdates());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.checkForUpdates();
        // 300 ms with no signal is taken to mean none is coming.
        QVERIFY(!finished.wait(300));
    }

    void onlyOneCheckAtATime()
    {
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"2.0"}));
        // A held server takes the request but does not answer until release(), so the check is
        // still running when the second call comes.
        server.setHeld(true);
        Updater updater(server.url());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.checkForUpdates();
        // Ignored while the first check is running.
        updater.checkForUpdates();
        // QTRY polls while running the event loop, giving the request time to arrive.
        QTRY_COMPARE(server.requestCount(), 1);
        QVERIFY(!updater.canCheckForUpdates());
        server.release();
        QVERIFY(finished.wait(10000));
        // A short wait after the first result, so that a late second one would be counted.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(server.requestCount(), 1);
    }

    void checksByItselfOnceADay()
    {
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"1.0"}));
        launchedBefore();
        Updater updater(server.url());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        // startUpdater() decides from the recorded dates whether an automatic check is due now.
        updater.startUpdater();
        // Never checked, first launched more than a day ago: due at once.
        QVERIFY(finished.wait(10000));
        // The result is marked as coming from an automatic check, unlike one started by hand.
        QVERIFY(finished.constFirst().constFirst().value<UpdateCheckResult>().automatic);
        // Just checked: the next one is a day away.
        QTest::qWait(500);
        QCOMPARE(server.requestCount(), 1);
    }

    void aFailedAutomaticCheckIsNotRepeatedAtOnce()
    {
        test::FeedServer server;
        server.respond(500, QByteArray("down"));
        launchedBefore();
        Updater updater(server.url());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.startUpdater();
        // A check that failed on status 500 still ends and signals.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.constFirst().constFirst().value<UpdateCheckResult>().kind, Kind::failed);
        QTest::qWait(500);
        // The failure does not trigger a retry within the half second watched.
        QCOMPARE(server.requestCount(), 1);
    }

    void automaticChecksCanBeSwitchedOff()
    {
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"1.0"}));
        launchedBefore();
        {
            Updater updater(server.url());
            QVERIFY(updater.automaticallyChecksForUpdates());
            QSignalSpy changed(&updater, &Updater::automaticallyChecksForUpdatesChanged);
            updater.setAutomaticallyChecksForUpdates(false);
            // The same value again emits nothing: the count stays at one.
            updater.setAutomaticallyChecksForUpdates(false);
            QCOMPARE(changed.count(), 1);
        }
        Updater updater(server.url());
        // The switch was stored and is read back by a new updater.
        QVERIFY(!updater.automaticallyChecksForUpdates());
        updater.startUpdater();
        QTest::qWait(500);
        // A check is due, since the first launch was two days ago and none was recorded, yet
        // nothing is asked.
        QCOMPARE(server.requestCount(), 0);
        // Switching them on again makes the overdue check happen.
        updater.setAutomaticallyChecksForUpdates(true);
        // Turning the setting back on starts the due check without another startUpdater() call.
        QTRY_COMPARE(server.requestCount(), 1);
    }

    // Nothing is asked of the network at the first launch: the first automatic check comes
    // one interval later. Checking by hand still works at once.
    void theFirstLaunchDoesNotCheck()
    {
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"2.0"}));
        // init() cleared the settings, so this is the first launch.
        QVERIFY(!userSettings().value(QStringLiteral("SUFirstLaunchTime")).isValid());
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QDateTime firstLaunch;
        {
            Updater updater(server.url());
            updater.startUpdater();
            // startUpdater() records the first launch time itself.
            firstLaunch = userSettings().value(QStringLiteral("SUFirstLaunchTime")).toDateTime();
            QVERIFY(firstLaunch >= before);
            QTest::qWait(500);
            QCOMPARE(server.requestCount(), 0);
        }
        // The next launch keeps the date of the first one, and still waits.
        Updater updater(server.url());
        updater.startUpdater();
        // The stored first launch is not overwritten by a later launch.
        QCOMPARE(userSettings().value(QStringLiteral("SUFirstLaunchTime")).toDateTime(), firstLaunch);
        QTest::qWait(300);
        QCOMPARE(server.requestCount(), 0);

        // A check by hand is not held back by the waiting period.
        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::updateAvailable);
        QCOMPARE(server.requestCount(), 1);
    }

    // What a feed says is shown to the user only when it is a plain version.
    void onlyPlainVersionsAreTaken_data()
    {
        // Columns: the version texts the feed lists, the expected kind, and the version the result
        // should report.
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("version");
        // Written twice by the feed (title and version), still within the size an appcast may have.
        const QString huge(1500000, QLatin1Char('9'));
        QTest::newRow("markup") << QStringList{QStringLiteral("<a href=\"https://example.invalid\">9.0</a>")}
                                << Kind::failed << QString();
        QTest::newRow("local image") << QStringList{QStringLiteral("<img src=\"file:///etc/x.png\">")} << Kind::failed
                                     << QString();
        QTest::newRow("huge") << QStringList{huge} << Kind::failed << QString();
        // A right-to-left override (U+202E) inside the text.
        QTest::newRow("bidi override") << QStringList{QStringLiteral("9.0\u202E1")} << Kind::failed << QString();
        QTest::newRow("words") << QStringList{QStringLiteral("9.0 is out, download it now")} << Kind::failed << QString();
        // Arabic-Indic digits are digits to Unicode but not the ASCII digits accepted here.
        QTest::newRow("other digits") << QStringList{QStringLiteral("\u0669.\u0660")} << Kind::failed << QString();
        // The one acceptable version is reported even when unacceptable ones sit around it.
        QTest::newRow("the plain one among them")
            << QStringList{QStringLiteral("<b>9.0</b>"), QStringLiteral("1.5.2"), huge} << Kind::updateAvailable
            << QStringLiteral("1.5.2");
    }

    void onlyPlainVersionsAreTaken()
    {
        QFETCH(QStringList, versions);
        QFETCH(Kind, kind);
        QFETCH(QString, version);
        // Escaped so markup arrives in the feed as text, not as XML elements: the Updater itself
        // has to turn it down.
        QStringList escaped;
        for (const QString& text : versions)
            escaped.append(text.toHtmlEscaped());
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast(escaped));
        Updater updater(server.url());

        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, kind);
        QCOMPARE(result.version, version);
        // Unacceptable versions count as no version at all, with the same message as a feed with
        // none.
        if (kind == Kind::failed)
            QCOMPARE(result.message, QStringLiteral("The update feed lists no version."));
    }

    void isAcceptableVersion_data()
    {
        // Columns: a version string and whether isAcceptableVersion should take it.
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("one number") << "2" << true;
        QTest::newRow("dotted") << "1.10.2" << true;
        // Thirty-two characters is the most allowed; the next row with 33 is refused.
        QTest::newRow("longest") << QString(32, QLatin1Char('1')) << true;
        QTest::newRow("too long") << QString(33, QLatin1Char('1')) << false;
        QTest::newRow("empty") << "" << false;
        // Every component between dots must have at least one digit.
        QTest::newRow("trailing dot") << "1.2." << false;
        QTest::newRow("double dot") << "1..2" << false;
        // Only digits and dots: a pre-release suffix that compareVersions orders is still refused
        // here.
        QTest::newRow("pre-release") << "2.0b1" << false;
        // A trailing line feed is not trimmed away.
        QTest::newRow("line feed") << "1.2\n" << false;
    }

    void isAcceptableVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, acceptable);
        QCOMPARE(Updater::isAcceptableVersion(version), acceptable);
    }

    // Answers as servers give them: in chunks, after a redirection, with or without a length.
    void readsTheWaysServersAnswer_data()
    {
        // Columns: whether the server sends its body chunked, and the status of an extra server
        // that redirects to it.
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("redirect"); // 0: none
        QTest::newRow("with its length") << false << 0;
        QTest::newRow("in chunks") << true << 0;
        QTest::newRow("moved") << false << 301;
        QTest::newRow("found elsewhere, in chunks") << true << 302;
        QTest::newRow("temporary redirect") << false << 307;
    }

    void readsTheWaysServersAnswer()
    {
        QFETCH(bool, chunked);
        QFETCH(int, redirect);
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"1.3", "1.6.1", "1.5"}));
        server.setChunked(chunked);
        test::FeedServer mover;
        // Set up in every row; with 0 it is never asked, since the updater starts at the feed
        // itself.
        mover.redirect(redirect, server.url());
        Updater updater(redirect ? mover.url() : server.url());

        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::updateAvailable);
        // 1.6.1 is the highest listed, whatever the order in the feed.
        QCOMPARE(result.version, QStringLiteral("1.6.1"));
        QCOMPARE(server.requestCount(), 1);
        // One request per server: the redirection is followed exactly once.
        QCOMPARE(mover.requestCount(), redirect ? 1 : 0);
    }

    // A refused redirection, or a body that cannot be unpacked, ends the check at once and
    // says why in the interface language (the status of a refused redirection says nothing).
    void failuresTellTheRealReason_data()
    {
        // Columns: a keyword for the kind of server setup, or the URL a redirection points to,
        // then the language and the exact expected message.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<QString>("message");
        // The French text uses a no-break space (U+00A0) before the colon.
        const QString tooMany = QStringLiteral(
            "Le flux de mises à jour n'a pas pu être téléchargé\u00A0: le serveur a renvoyé vers d'autres adresses trop de fois.");
        const QString scheme = QStringLiteral("The update feed could not be downloaded: the server redirected to an "
                                              "address that is not an http or https address.");
        // Loop and six redirections share the same too-many message.
        QTest::newRow("a redirection loop") << QStringLiteral("loop") << Langue::francais << tooMany;
        QTest::newRow("a sixth redirection") << QStringLiteral("six") << Langue::francais << tooMany;
        // A redirection from https to plain http is refused even though the target is reachable.
        QTest::newRow("from https to http")
            << QStringLiteral("insecure") << Langue::espagnol
            << QStringLiteral("No se pudo descargar el canal de actualizaciones: el servidor redirigió a una dirección no segura.");
        // The last three rows share one message: only http and https targets are followed.
        QTest::newRow("to a local file") << QStringLiteral("file:///etc/hostname") << Langue::anglais << scheme;
        QTest::newRow("to data") << QStringLiteral("data:text/xml,%3Crss/%3E") << Langue::anglais << scheme;
        QTest::newRow("to ftp") << QStringLiteral("ftp://127.0.0.1/appcast.xml") << Langue::anglais << scheme;
        // A gzip body that unpacks far beyond what a feed may be.
        QTest::newRow("a compression bomb")
            << QStringLiteral("bomb") << Langue::allemand
            << QStringLiteral("Der Update-Feed konnte nicht geladen werden: die komprimierte Antwort des Servers konnte "
                              "nicht entpackt werden.");
    }

    void failuresTellTheRealReason()
    {
        QFETCH(QString, answer);
        QFETCH(Langue, langue);
        QFETCH(QString, message);
        test::FeedServer feed;
        feed.respond(200, test::FeedServer::appcast({"2.0"}));
        // Kept in a vector so every server in a chain stays alive until the check ends.
        std::vector<std::unique_ptr<test::FeedServer>> movers;
        QUrl start = feed.url();
        // Constructed in every row but started only for the insecure one.
        SecureRedirector secure;
        if (answer == QStringLiteral("loop")) {
            movers.push_back(std::make_unique<test::FeedServer>());
            // Redirects to its own address, so following it never ends.
            movers.back()->redirect(302, movers.back()->url());
            start = movers.back()->url();
        } else if (answer == QStringLiteral("six")) {
            // Five would still be followed.
            for (int i = 0; i < 6; ++i) {
                movers.push_back(std::make_unique<test::FeedServer>());
                movers.back()->redirect(i % 2 ? 301 : 307, start);
                start = movers.back()->url();
            }
        } else if (answer == QStringLiteral("insecure")) {
            QString why;
            // Trusting the made certificate changes the default TLS settings of the whole process
            // for the rest of the run.
            if (!secure.start(feed.url(), &why))
                QSKIP(qPrintable(why));
            start = secure.url();
        } else if (answer == QStringLiteral("bomb")) {
            // 256 MB once unpacked, a quarter of a megabyte as sent.
            static const QByteArray bomb = gzipOfZeros(qint64(256) << 20);
            // Checks that the stream was made and is small as sent.
            QVERIFY(!bomb.isEmpty() && bomb.size() < 1024 * 1024);
            feed.respond(200, bomb);
            // Tells the client the body is gzip, so the download is unpacked as it arrives.
            feed.setContentEncoding("gzip");
        } else {
            movers.push_back(std::make_unique<test::FeedServer>());
            // Any other answer is the target of a single redirection.
            movers.back()->redirect(302, QUrl(answer));
            start = movers.back()->url();
        }
        Updater updater(start);
        updater.setLangue(langue);

        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::failed);
        QCOMPARE(result.message, message);
        // A check that failed leaves the updater free for the next one.
        QVERIFY(updater.canCheckForUpdates());
        // Redirections that are refused stop before the feed is asked; only the bomb row asks the
        // feed itself.
        if (answer != QStringLiteral("bomb"))
            QCOMPARE(feed.requestCount(), 0);
    }

    // The interface never waits for the network, not even for a server that keeps Qt's network
    // thread busy with endless headers: the interface thread's longest pause is watched through
    // the check and for a while after it, when what the check used goes away. Checks after
    // that one are answered as ever.
    void theInterfaceNeverWaitsForTheNetwork()
    {
        HeaderFlood flood;
        QVERIFY(flood.started());
        Updater updater(flood.url());
        // One second, so the test is not held to the default deadline.
        updater.setCheckDeadline(std::chrono::milliseconds(1000));
        QElapsedTimer clock;
        // `last` is the elapsed time at the last tick; `longest` is the biggest gap between two
        // ticks.
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        // A 10 ms timer runs on this thread, so a gap much longer than that means this thread's
        // event loop was stalled.
        ticker.setInterval(10);
        // Captures by reference; the timer is stopped before any of the captured locals go away.
        connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        ticker.start();
        // The check's wait runs the event loop, so the ticker keeps firing through it.
        const UpdateCheckResult result = check(updater);
        // A further 1.5 s watched after the result, covering the teardown that follows the
        // deadline.
        QTest::qWait(1500);
        ticker.stop();
        // A pause may also end the watch.
        longest = std::max(longest, clock.elapsed() - last);
        QCOMPARE(result.kind, Kind::failed);
        QCOMPARE(result.message,
                 QStringLiteral("The update feed could not be downloaded: the server took too long to answer."));
        // A very generous bound: a pause of the interface thread lasts seconds when it happens.
        QVERIFY2(longest < 2500, qPrintable(QStringLiteral("the interface stood still for %1 ms").arg(longest)));

        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"2.0"}));
        Updater next(server.url());
        // A fresh updater on a normal server still succeeds after the flood.
        QCOMPARE(check(next).kind, Kind::updateAvailable);
    }

    // A server that never finishes answering does not keep the check going: it ends at its
    // deadline, and another check can start.
    void aTrickleEndsAtTheDeadline()
    {
        test::FeedServer server;
        // The server keeps sending slowly and never finishes its answer.
        server.trickle(100);
        Updater updater(server.url());
        // 1.5 seconds, so the test ends well within check()'s ten-second wait.
        updater.setCheckDeadline(std::chrono::milliseconds(1500));

        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::failed);
        QCOMPARE(result.message,
                 QStringLiteral("The update feed could not be downloaded: the server took too long to answer."));
        QVERIFY(updater.canCheckForUpdates());
        // Some bytes did arrive, so the failure comes from the deadline and not from a refused
        // connection.
        QVERIFY(server.bytesSent() > 0);
    }

    // The size cap holds as the bytes arrive: an endless answer is cut near 4 MB.
    void anEndlessFeedIsCut()
    {
        test::FeedServer server;
        // The server sends data without end, and the check has to stop reading at its size cap.
        server.endless();
        Updater updater(server.url());

        const UpdateCheckResult result = check(updater);
        QCOMPARE(result.kind, Kind::failed);
        QCOMPARE(result.message, QStringLiteral("The update feed is too large to be an appcast."));
        QVERIFY(updater.canCheckForUpdates());
        // 4 MB read, plus what the server had queued in its own buffers.
        QVERIFY2(server.bytesSent() < 8 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
    }

    // The request carries the installed version and nothing else about the user (a fixed
    // language rather than the user's, no cookies). The encodings are the ones Qt can decode.
    void theRequestSaysOnlyTheVersion()
    {
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"1.0"}));
        Updater updater(server.url());
        // 1.0 is older than the installed 1.4.0.
        QCOMPARE(check(updater).kind, Kind::upToDate);
        QCOMPARE(server.requestCount(), 1);
        const QList<QByteArray> lines = server.requests().constFirst().split('\n');
        QList<QByteArray> trimmed;
        for (const QByteArray& line : lines)
            trimmed.append(line.trimmed());
        QVERIFY(!trimmed.isEmpty());
        // The encodings offered may vary with how Qt is built, so only the header name is checked
        // before the line is dropped.
        QVERIFY2(trimmed.constLast().startsWith("Accept-Encoding: "), trimmed.constLast().constData());
        trimmed.removeLast();
        // Compared exactly and in order, so any added header, a cookie among them, fails the test.
        QCOMPARE(trimmed, (QList<QByteArray>{"GET /palimor/appcast.xml HTTP/1.1",
                                             "Host: 127.0.0.1:" + QByteArray::number(server.url().port()),
                                             "User-Agent: Palimor/1.4.0", "Accept-Language: en",
                                             "Connection: Keep-Alive"}));
    }
};

// Uses a QCoreApplication, so no GUI is needed for the tests.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
