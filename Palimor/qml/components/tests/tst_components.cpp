#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

// Grabs of the components are written to grabs/ in the working directory,
// for a person to look at; no test compares them.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        const QString dir = QDir::current().absoluteFilePath(QStringLiteral("grabs"));
        QDir().mkpath(dir);
        engine->rootContext()->setContextProperty(QStringLiteral("grabDirectory"), dir);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(components, Setup)

#include "tst_components.moc"
