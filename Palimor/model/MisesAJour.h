#pragma once

#include "platform/Updater.h"

#include <QDateTime>
#include <QObject>

namespace palimor {

// The application's view of the software updater: three of the updater's properties
// mirrored as observable properties for the menu and the settings sheet.
class MisesAJour : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool peutVerifier READ peutVerifier NOTIFY peutVerifierChanged)
    // Invalid while the updater has never checked.
    Q_PROPERTY(QDateTime derniereVerification READ derniereVerification NOTIFY derniereVerificationChanged)
    Q_PROPERTY(bool verificationAuto READ verificationAuto WRITE setVerificationAuto NOTIFY verificationAutoChanged)
    Q_PROPERTY(palimor::Updater* controleur READ controleur CONSTANT)

public:
    // Wraps the updater of the configured feed and starts it.
    explicit MisesAJour(QObject* parent = nullptr);
    // Wraps the given updater (taking it over) and starts it.
    explicit MisesAJour(Updater* updater, QObject* parent = nullptr);

    bool peutVerifier() const { return m_peutVerifier; }
    QDateTime derniereVerification() const { return m_derniereVerification; }
    bool verificationAuto() const { return m_verificationAuto; }
    // Stored, then handed to the updater when its own setting differs.
    void setVerificationAuto(bool value);

    // Callers start a check with controleur()->checkForUpdates().
    Updater* controleur() const { return m_controleur; }

signals:
    void peutVerifierChanged();
    void derniereVerificationChanged();
    void verificationAutoChanged();

private:
    void setPeutVerifier(bool value);
    void setDerniereVerification(const QDateTime& value);

    bool m_peutVerifier = false;
    QDateTime m_derniereVerification;
    bool m_verificationAuto = true;
    Updater* m_controleur = nullptr;
};

} // namespace palimor
