#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace palimor {

// One watch: a document's background PDF extracted into a private temporary folder, opened
// in another application and polled once a second so that every save there is reinjected.
class SurveillancePDF : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid documentID READ documentID CONSTANT)
    Q_PROPERTY(QString documentURL READ documentURL CONSTANT)
    Q_PROPERTY(QString entryPath READ entryPath CONSTANT)
    Q_PROPERTY(QString dossier READ dossier CONSTANT)
    Q_PROPERTY(QString fichier READ fichier CONSTANT)
    Q_PROPERTY(qint64 reinjections READ reinjections WRITE setReinjections NOTIFY reinjectionsChanged)
    Q_PROPERTY(bool occupe READ occupe WRITE setOccupe NOTIFY occupeChanged)
    Q_PROPERTY(bool attenteStabilisation READ attenteStabilisation WRITE setAttenteStabilisation
                   NOTIFY attenteStabilisationChanged)
    Q_PROPERTY(QDateTime derniereDate READ derniereDate WRITE setDerniereDate NOTIFY derniereDateChanged)
    Q_PROPERTY(quint64 derniereTaille READ derniereTaille WRITE setDerniereTaille NOTIFY derniereTailleChanged)

public:
    // What a poll compares: the file's modification date and size.
    struct Fingerprint {
        QDateTime date;
        quint64 size = 0;
        bool operator==(const Fingerprint&) const = default;
    };

    // Used when a file's attributes carry no modification date.
    static QDateTime distantPast();

    // The file's modification date (the distant past when it has none) and size; nothing
    // when its attributes cannot be read (missing file, no access).
    static std::optional<Fingerprint> fingerprint(const QString& of);

    SurveillancePDF(const QUuid& documentID, const QString& documentURL, const QString& entryPath,
                    const QString& dossier, const QString& fichier, const QDateTime& derniereDate,
                    quint64 derniereTaille, QObject* parent = nullptr);
    ~SurveillancePDF() override;

    QUuid documentID() const { return m_documentID; }
    QString documentURL() const { return m_documentURL; }
    QString entryPath() const { return m_entryPath; }
    QString dossier() const { return m_dossier; }
    QString fichier() const { return m_fichier; }

    qint64 reinjections() const { return m_reinjections; }
    void setReinjections(qint64 value);
    bool occupe() const { return m_occupe; }
    void setOccupe(bool value);
    bool attenteStabilisation() const { return m_attenteStabilisation; }
    void setAttenteStabilisation(bool value);
    QDateTime derniereDate() const { return m_derniereDate; }
    void setDerniereDate(const QDateTime& value);
    quint64 derniereTaille() const { return m_derniereTaille; }
    void setDerniereTaille(quint64 value);

    // The SHA-256 digest of the background the copy was made from, or last put back from
    // it: a save is reinjected only while the document still holds that background.
    QByteArray sourceDigest() const { return m_sourceDigest; }
    void setSourceDigest(const QByteArray& value) { m_sourceDigest = value; }

    // The watch's repeating timer; null once stopped (or before it was started).
    QTimer* minuterie() const { return m_minuterie; }

    // Starts the repeating timer (once a second unless told otherwise). The action runs while
    // `context` lives; it must reach the watch again through its owner rather than hold it.
    void startMinuterie(const QObject* context, std::function<void()> action,
                        std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Stops the timer when there is one; with `deleteFolder`, also removes the watch's folder
    // with everything in it, ignoring any failure.
    void stop(bool deleteFolder);

signals:
    void reinjectionsChanged();
    void occupeChanged();
    void attenteStabilisationChanged();
    void derniereDateChanged();
    void derniereTailleChanged();

private:
    QUuid m_documentID;
    QString m_documentURL;
    QString m_entryPath;
    QString m_dossier;
    QString m_fichier;
    qint64 m_reinjections = 0;
    bool m_occupe = false;
    bool m_attenteStabilisation = false;
    QDateTime m_derniereDate;
    quint64 m_derniereTaille = 0;
    QByteArray m_sourceDigest;
    QPointer<QTimer> m_minuterie;
};

} // namespace palimor
