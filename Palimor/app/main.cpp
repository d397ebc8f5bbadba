#include "AppBridge.h"
#include "AppModel.h"
#include "SheetsSetup.h"
#include "MisesAJour.h"
#include "platform/UpdateWindows.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Palimor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PALIMOR_VERSION));

    // The one model of the process, for its whole life; it outlives the window's engine.
    palimor::AppModel model;
    palimor::setupSheets(&model);
    palimor::AppBridge bridge(&model);
    // The updater's own windows, in the interface language; they go with the updater.
    new palimor::StandardUserDriver(model.misesAJour()->controleur());

    QQmlApplicationEngine engine;
    bridge.attach(&engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Palimor/Main.qml")));
    return app.exec();
}
