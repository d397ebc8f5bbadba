/*
 * Holds one watch's fixed identity, its observable counters and flags, the last seen date and
 * size, and a repeating timer; each setter signals only on a real change. fingerprint reads a
 * file's date and size for comparison with derniereDate and derniereTaille. startMinuterie
 * replaces any running timer, and stop ends it and can also remove the folder.
 */
#include "SurveillancePDF.h"

#include "palimor/FileServices.h"

#include <QTimeZone>

namespace palimor {

QDateTime SurveillancePDF::distantPast()
{
    // A fixed instant, so two reads of a dateless file of the same size give equal fingerprints.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

std::optional<SurveillancePDF::Fingerprint> SurveillancePDF::fingerprint(const QString& of)
{
    const std::optional<FileServices::Attributes> attributes = FileServices::attributesOfItem(of);
    if (!attributes)
        return std::nullopt;
    return Fingerprint{attributes->modificationDate.value_or(distantPast()), attributes->size};
}

SurveillancePDF::SurveillancePDF(const QUuid& documentID, const QString& documentURL, const QString& entryPath,
                                 const QString& dossier, const QString& fichier, const QDateTime& derniereDate,
                                 quint64 derniereTaille, QObject* parent)
    : QObject(parent)
    , m_documentID(documentID)
    , m_documentURL(documentURL)
    , m_entryPath(entryPath)
    , m_dossier(dossier)
    , m_fichier(fichier)
    , m_derniereDate(derniereDate)
    , m_derniereTaille(derniereTaille)
{
}

SurveillancePDF::~SurveillancePDF()
{
    // The timer is a child and goes with the watch; never leave it ticking meanwhile.
    if (m_minuterie)
        m_minuterie->stop();
}

void SurveillancePDF::setReinjections(qint64 value)
{
    if (value == m_reinjections)
        return;
    m_reinjections = value;
    emit reinjectionsChanged();
}

void SurveillancePDF::setOccupe(bool value)
{
    if (value == m_occupe)
        return;
    m_occupe = value;
    emit occupeChanged();
}

void SurveillancePDF::setAttenteStabilisation(bool value)
{
    if (value == m_attenteStabilisation)
        return;
    m_attenteStabilisation = value;
    emit attenteStabilisationChanged();
}

void SurveillancePDF::setDerniereDate(const QDateTime& value)
{
    if (value == m_derniereDate)
        return;
    m_derniereDate = value;
    emit derniereDateChanged();
}

void SurveillancePDF::setDerniereTaille(quint64 value)
{
    if (value == m_derniereTaille)
        return;
    m_derniereTaille = value;
    emit derniereTailleChanged();
}

void SurveillancePDF::startMinuterie(const QObject* context, std::function<void()> action,
                                     std::chrono::milliseconds interval)
{
    // Stopping first keeps a second start from leaving two timers ticking; the folder is kept.
    stop(false);
    auto* timer = new QTimer(this);
    timer->setInterval(interval);
    // With context as receiver, the connection ends when either the timer or context is destroyed.
    connect(timer, &QTimer::timeout, context, std::move(action));
    m_minuterie = timer;
    timer->start();
}

void SurveillancePDF::stop(bool deleteFolder)
{
    // Cleared before stopping, so minuterie() is null from here on. As a QPointer, it also skips a
    // timer that is already destroyed.
    if (QTimer* timer = m_minuterie) {
        m_minuterie = nullptr;
        timer->stop();
        // A stop may come from the timer's own tick: let that call finish first.
        timer->deleteLater();
    }
    if (deleteFolder)
        FileServices::removeItemQuietly(m_dossier);
}

} // namespace palimor
