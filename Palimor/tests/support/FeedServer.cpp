/*
 * Serves a fake update feed over HTTP on the loopback interface for tests. The constructor listens
 * on a port the system picks; each connection goes to serve(), which gathers bytes until the
 * request head is complete, records it, then either queues the socket while held or hands it to
 * answer(). answer() reads the settings current at that moment (status, body, redirect, coding,
 * chunking, mode), so calls to respond(), redirect(), trickle() or endless() change only later
 * answers. release() answers every queued socket that still exists.
 */
#include "FeedServer.h"

#include <QStringList>
#include <QTimer>

#include <memory>

namespace palimor::test {

FeedServer::FeedServer(QObject* parent)
    : QObject(parent)
{
    // Port 0 lets the system choose a free port; url() reads it back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can cover several connections, so all pending ones are taken.
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QUrl FeedServer::url() const
{
    // The path is only decorative: the request line is never parsed and every path gets the same
    // answer.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/palimor/appcast.xml").arg(m_server.serverPort()));
}

void FeedServer::respond(int status, const QByteArray& body)
{
    // Only status and body change; a redirect or a trickle or endless mode set earlier stays in
    // force.
    m_status = status;
    m_body = body;
}

void FeedServer::redirect(int status, const QUrl& to)
{
    m_status = status;
    m_redirect = to;
}

void FeedServer::trickle(int intervalMs)
{
    m_mode = Mode::trickle;
    m_interval = intervalMs;
}

void FeedServer::endless()
{
    m_mode = Mode::endless;
}

void FeedServer::send(QTcpSocket* socket, const QByteArray& bytes)
{
    // A failed write (-1) adds nothing to the count.
    const qint64 written = socket->write(bytes);
    if (written > 0)
        m_sent += written;
}

void FeedServer::setHeld(bool held)
{
    m_held = held;
}

void FeedServer::release()
{
    m_held = false;
    // Works on a copy, then answers each socket that still exists.
    const auto waiting = m_waiting;
    m_waiting.clear();
    for (const QPointer<QTcpSocket>& socket : waiting) {
        if (socket)
            answer(socket);
    }
}

void FeedServer::serve(QTcpSocket* socket)
{
    // Parented to the server, so sockets still open are deleted with it.
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // The head ends at the first blank line; a head split over two reads is only handled once
        // the second read completes it, and any bytes after it are discarded.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_requests.append(buffer->left(end));
        buffer->clear();
        // Queued as QPointer, so a socket deleted after disconnecting while held is skipped by
        // release().
        if (m_held)
            m_waiting.append(socket);
        else
            answer(socket);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void FeedServer::answer(QTcpSocket* socket)
{
    if (m_mode == Mode::trickle) {
        // The head promises 1,000,000 bytes but one "<" follows per interval; the timer is the
        // socket's child and stops when the socket is deleted.
        send(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: 1000000\r\n\r\n");
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket] { send(socket, "<"); });
        timer->start(m_interval);
        return;
    }
    if (m_mode == Mode::endless) {
        // What the system holds between the two ends is not counted against the reader: kept
        // small, so that what was sent is near what the reader took in.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
        send(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nTransfer-Encoding: chunked\r\n\r\n");
        // 64 × 1024 is 0x10000, so each chunk is the size line "10000" followed by 65,536 spaces.
        const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, ' ') + "\r\n";
        // Keeps a little ahead of the reader, as long as it reads.
        const auto feed = [this, socket, chunk] {
            // Refills until four chunks wait unsent; each bytesWritten runs it again as the reader
            // drains, and it stops once the socket is no longer connected.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
                send(socket, chunk);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
        return;
    }
    // Any status but 200 gets the reason text "Failure": 302 gives "HTTP/1.1 302 Failure".
    QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status)
        + (m_status == 200 ? " OK" : " Failure") + "\r\n"
        + "Content-Type: application/rss+xml\r\n";
    if (m_redirect.isValid())
        response += "Location: " + m_redirect.toEncoded() + "\r\n";
    if (!m_contentEncoding.isEmpty())
        response += "Content-Encoding: " + m_contentEncoding + "\r\n";
    if (m_chunked) {
        response += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // 100-byte chunks, each with a ";part=1" extension: a 250-byte body gives sizes 64, 64 and
        // 32 in hex (100, 100, 50); an empty body gives only the final zero chunk and its trailer.
        for (qsizetype at = 0; at < m_body.size(); at += 100) {
            const QByteArray chunk = m_body.mid(at, 100);
            response += QByteArray::number(chunk.size(), 16) + ";part=1\r\n" + chunk + "\r\n";
        }
        response += "0\r\nX-Trailer: end\r\n\r\n";
    } else {
        response += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n"
            + "Connection: close\r\n\r\n" + m_body;
    }
    socket->write(response);
    // Closes after the pending bytes are written; the disconnected signal then deletes the socket.
    socket->disconnectFromHost();
}

QUrl FeedServer::unreachableURL()
{
    QTcpServer probe;
    // A port the system just handed out, closed again so nothing listens there.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port));
}

QByteArray FeedServer::appcast(const QStringList& shortVersions)
{
    QByteArray feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                      "<channel><title>Palimor</title>\n";
    // Build numbers start at 100 and rise by one per version in list order: {"2.4.1", "2.5.0"}
    // gives builds 100 and 101; an empty list gives a channel with no items.
    int build = 100;
    for (const QString& version : shortVersions) {
        feed += "<item><title>Palimor " + version.toUtf8() + "</title>"
            + "<sparkle:version>" + QByteArray::number(build++) + "</sparkle:version>"
            + "<sparkle:shortVersionString>" + version.toUtf8() + "</sparkle:shortVersionString>"
            + "<enclosure url=\"https://example.invalid/Palimor.tar.gz\" length=\"1\" type=\"application/octet-stream\"/>"
            + "</item>\n";
    }
    feed += "</channel></rss>\n";
    return feed;
}

} // namespace palimor::test
