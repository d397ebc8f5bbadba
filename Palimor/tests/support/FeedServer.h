#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace palimor::test {

// A one-route HTTP server on the loopback interface that answers every request with the
// same status and body. While held, requests wait for release().
class FeedServer : public QObject {
    Q_OBJECT

public:
    explicit FeedServer(QObject* parent = nullptr);

    QUrl url() const;
    void respond(int status, const QByteArray& body);
    // Sends the body in small chunks (chunked transfer coding) instead of with its length.
    void setChunked(bool chunked) { m_chunked = chunked; }
    // Names the coding the body is in (its bytes are sent as given): "gzip", say.
    void setContentEncoding(const QByteArray& coding) { m_contentEncoding = coding; }
    // Answers every request with a redirection to `to` instead.
    void redirect(int status, const QUrl& to);
    // Instead of a whole answer: the head of one announcing a large feed, then its body one
    // byte every `intervalMs`, for ever.
    void trickle(int intervalMs);
    // Instead of a whole answer: a chunked one whose chunks never end.
    void endless();
    // Bytes handed to the sockets so far, heads included.
    qint64 bytesSent() const { return m_sent; }
    void setHeld(bool held);
    void release();

    int requestCount() const { return m_requests.size(); }
    // The head of each request received (request line and header lines).
    const QList<QByteArray>& requests() const { return m_requests; }

    // An address on the loopback interface where nothing listens.
    static QUrl unreachableURL();

    // An appcast whose items offer these versions, as sparkle elements.
    static QByteArray appcast(const QStringList& shortVersions);

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket);

    enum class Mode { whole, trickle, endless };

    void send(QTcpSocket* socket, const QByteArray& bytes);

    QTcpServer m_server;
    Mode m_mode = Mode::whole;
    bool m_chunked = false;
    QByteArray m_contentEncoding;
    QUrl m_redirect;
    int m_interval = 0;
    qint64 m_sent = 0;
    int m_status = 200;
    QByteArray m_body;
    bool m_held = false;
    QList<QPointer<QTcpSocket>> m_waiting;
    QList<QByteArray> m_requests;
};

} // namespace palimor::test
