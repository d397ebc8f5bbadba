#include "SheetsHarness.h"
#include "TestSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

// Every QML file of the sheet tests gets a fresh model. Grabs of the sheets are written to
// grabs/ in the working directory, for a person to look at; no test compares them.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        palimor::test::useTemporarySettings();
        QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));
        m_harness = new palimor::test::SheetsHarness(this);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        m_harness->resetModel();
        const QString dir = QDir::current().absoluteFilePath(QStringLiteral("grabs"));
        QDir().mkpath(dir);
        engine->rootContext()->setContextProperty(QStringLiteral("grabDirectory"), dir);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), m_harness);
    }

private:
    palimor::test::SheetsHarness* m_harness = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(sheets, Setup)

#include "tst_sheets.moc"
