/*
 * Keeps at most one updater window in m_window: a busy dialog while a check the user started runs,
 * then a message box with its outcome. Each new window goes through closeShownWindow before it is
 * shown. That call clears m_window, disconnects the old window from this driver and deletes it
 * later. The cancel and finish callbacks compare m_window with their own window, so a window that
 * is no longer the shown one does nothing. Shown windows are made transient for a visible
 * application window so the window manager keeps them above it.
 */
#include "UpdateWindows.h"

#include "Localization.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

namespace palimor {

namespace {

// The application's own window the updater's windows belong to: the one with the focus, else
// the first one shown.
QWindow* applicationWindow(const QWindow* except)
{
    // Dialogs, tool windows, hidden windows and the updater window's own handle are skipped; with
    // no candidate the result is null and the window gets no transient parent.
    const auto isMain = [except](const QWindow* window) {
        return window && window != except && window->isVisible() && window->type() == Qt::Window;
    };
    if (QWindow* focus = QGuiApplication::focusWindow(); isMain(focus))
        return focus;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        if (isMain(window))
            return window;
    }
    return nullptr;
}

} // namespace

StandardUserDriver::StandardUserDriver(Updater* updater)
    : QObject(updater)
    , m_updater(updater)
{
    updater->setUserDriver(this);
    // retranslateChecking returns early unless the shown window is the progress dialog, so a
    // result box keeps the texts it was built with.
    connect(updater, &Updater::langueChanged, this, &StandardUserDriver::retranslateChecking);
}

StandardUserDriver::~StandardUserDriver()
{
    // The driver unregisters only while it is still the updater's driver, so a driver set later
    // stays in place; the pointer is null once the updater is gone.
    if (m_updater && m_updater->userDriver() == this)
        m_updater->setUserDriver(nullptr);
    delete m_window.data();
}

QString StandardUserDriver::text(const char* key) const
{
    // With the updater gone, texts fall back to Langue::anglais.
    return localized(QString::fromLatin1(key), m_updater ? m_updater->langue() : Langue::anglais);
}

bool StandardUserDriver::bringShownWindowForward()
{
    // Returning false for a hidden window lets checkForUpdates start a new check.
    if (!m_window || !m_window->isVisible())
        return false;
    m_window->raise();
    m_window->activateWindow();
    return true;
}

void StandardUserDriver::showCheckingForUpdates()
{
    closeShownWindow();
    auto* dialog = new QProgressDialog;
    dialog->setObjectName(QStringLiteral("updateChecking"));
    // No figure: how long the server takes is not known.
    dialog->setRange(0, 0);
    // With both off, progress changes never hide or reset the dialog; only closeShownWindow
    // removes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // Cancel, Escape and the window's close button all end the check.
    const auto cancel = [this, dialog] {
        // Cancel and rejected can both fire for one action; after the first, m_window no longer
        // holds this dialog, so the check is cancelled once.
        if (m_window != dialog)
            return;
        closeShownWindow();
        if (m_updater)
            m_updater->cancelCheck();
    };
    connect(dialog, &QProgressDialog::canceled, this, cancel);
    connect(dialog, &QDialog::rejected, this, cancel);
    m_window = dialog;
    retranslateChecking();
    show(dialog);
}

void StandardUserDriver::retranslateChecking()
{
    auto* dialog = qobject_cast<QProgressDialog*>(m_window.data());
    if (!dialog)
        return;
    dialog->setWindowTitle(QCoreApplication::applicationName());
    dialog->setLabelText(text("upd.checking"));
    dialog->setCancelButtonText(text("common.cancel"));
}

void StandardUserDriver::showResult(const UpdateCheckResult& result)
{
    using Kind = UpdateCheckResult::Kind;
    // For example, an automatic check that finds the application up to date, or that fails, shows
    // no window.
    if (result.kind == Kind::none || (result.automatic && result.kind != Kind::updateAvailable))
        return;
    const QString product = QCoreApplication::applicationName();
    const QString installed = QCoreApplication::applicationVersion();
    const auto format = [this](const char* key, const QVariantList& arguments) {
        return formatText(text(key), arguments);
    };
    QString title;
    QString message;
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (result.kind) {
    case Kind::updateAvailable:
        title = format("upd.found.title", {product});
        message = format("upd.found.msg", {product, result.version, installed});
        break;
    case Kind::upToDate:
        title = text("upd.uptodate.title");
        message = format("upd.uptodate.msg", {product, installed});
        break;
    case Kind::failed:
        title = text("upd.error.title");
        message = result.message;
        icon = QMessageBox::Warning;
        break;
    // Already excluded by the early return; it keeps the switch complete over Kind.
    case Kind::none:
        return;
    }
    // In the place of the window saying that the check runs, or of an earlier outcome.
    closeShownWindow();
    auto* box = new QMessageBox(icon, title, message, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("updateResult"));
    // The version and the failure come from the network: never read as markup or links.
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(text("common.ok"));
    // Acknowledged before anything else, as an alert.
    box->setWindowModality(Qt::ApplicationModal);
    // OK, Escape or the close button finish the box; if another window has replaced it, the guard
    // leaves that one alone.
    connect(box, &QDialog::finished, this, [this, box] {
        if (m_window == box)
            closeShownWindow();
    });
    show(box);
}

void StandardUserDriver::closeShownWindow()
{
    QWidget* window = m_window.data();
    if (!window)
        return;
    // m_window is cleared and signals are cut before hiding, so nothing the old window emits
    // reaches this driver; deleteLater allows this to run from inside that window's own signal.
    m_window.clear();
    window->disconnect(this);
    window->hide();
    window->deleteLater();
}

void StandardUserDriver::show(QWidget* window)
{
    m_window = window;
    // Kept above the application's window by the window manager.
    window->winId();
    if (QWindow* handle = window->windowHandle(); handle && !handle->transientParent())
        handle->setTransientParent(applicationWindow(handle));
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace palimor
