#include "MisesAJour.h"

namespace palimor {

MisesAJour::MisesAJour(QObject* parent)
    : MisesAJour(nullptr, parent)
{
}

MisesAJour::MisesAJour(Updater* updater, QObject* parent)
    : QObject(parent)
{
    m_controleur = updater ? updater : new Updater();
    m_controleur->setParent(this);
    m_controleur->startUpdater();

    setPeutVerifier(m_controleur->canCheckForUpdates());
    setDerniereVerification(m_controleur->lastUpdateCheckDate());
    setVerificationAuto(m_controleur->automaticallyChecksForUpdates());

    // The updater may report from anywhere and in the middle of its own work: every report
    // is handled later, on this object's (the main) thread, reading the updater afresh. The
    // queued calls die with this object.
    connect(m_controleur, &Updater::canCheckForUpdatesChanged, this,
            [this] { setPeutVerifier(m_controleur->canCheckForUpdates()); }, Qt::QueuedConnection);
    connect(m_controleur, &Updater::lastUpdateCheckDateChanged, this,
            [this] { setDerniereVerification(m_controleur->lastUpdateCheckDate()); }, Qt::QueuedConnection);
    connect(m_controleur, &Updater::automaticallyChecksForUpdatesChanged, this,
            [this] {
                const bool value = m_controleur->automaticallyChecksForUpdates();
                if (value != m_verificationAuto)
                    setVerificationAuto(value);
            },
            Qt::QueuedConnection);
}

void MisesAJour::setPeutVerifier(bool value)
{
    if (value == m_peutVerifier)
        return;
    m_peutVerifier = value;
    emit peutVerifierChanged();
}

void MisesAJour::setDerniereVerification(const QDateTime& value)
{
    // Two invalid dates are equal, an invalid and a valid one differ, valid ones compare as
    // instants.
    if (value == m_derniereVerification)
        return;
    m_derniereVerification = value;
    emit derniereVerificationChanged();
}

void MisesAJour::setVerificationAuto(bool value)
{
    if (value != m_verificationAuto) {
        m_verificationAuto = value;
        emit verificationAutoChanged();
    }
    if (!m_controleur)
        return;
    if (m_controleur->automaticallyChecksForUpdates() == m_verificationAuto)
        return;
    m_controleur->setAutomaticallyChecksForUpdates(m_verificationAuto);
}

} // namespace palimor
