/*
 * Listens to the updater's finished checks and shows a non-modal message box for each result that
 * should be seen. Automatic checks are reported only when they find a newer version. The texts are
 * built from the application name and version set on QApplication.
 */
#include "UpdateAlerts.h"

#include "platform/Updater.h"

#include <QApplication>
#include <QMessageBox>

namespace palimor {

void showUpdateResults(Updater* updater)
{
    QObject::connect(updater, &Updater::checkFinished, updater, [](const UpdateCheckResult& result) {
        using Kind = UpdateCheckResult::Kind;
        // An automatic check that found nothing or failed stays silent; a check the user started
        // reports every kind except none.
        if (result.automatic && result.kind != Kind::updateAvailable)
            return;
        const QString product = QApplication::applicationName();
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (result.kind) {
        case Kind::updateAvailable:
            title = QStringLiteral("A new version of %1 is available").arg(product);
            text = QStringLiteral("%1 %2 is available; you have %3. Install it with your package manager.")
                       .arg(product, result.version, QApplication::applicationVersion());
            break;
        case Kind::upToDate:
            title = QStringLiteral("You're up to date!");
            text = QStringLiteral("%1 %2 is currently the newest version available.")
                       .arg(product, QApplication::applicationVersion());
            break;
        case Kind::failed:
            title = QStringLiteral("Update Error!");
            text = result.message;
            icon = QMessageBox::Warning;
            break;
        case Kind::none:
            return;
        }
        // open() does not block. WA_DeleteOnClose frees the box when it closes. The connection
        // uses the updater as context, so it ends with the updater.
        auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok);
        // The version and the failure come from the network: never read as markup or links.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

} // namespace palimor
