#pragma once

#include "AppModel.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace palimor::test {

bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);

// The background PDF inside a fixture document, empty when the archive cannot give it.
QByteArray backgroundIn(const QString& document);

// No document of the list is waiting for or in its analysis.
bool allSettled(const AppModel& model);

// Adds the documents and waits until every one has been analysed; false on a timeout.
bool addAndAnalyse(AppModel& model, const QStringList& paths);

// The committed fillable form (tests/fixtures/form.pdf, made by make-form.sh): one A4 page,
// seven widgets.
QByteArray formPdf();

// Makes `locale` the system's locale (QLocale's default) while it lives.
class SystemLocale {
public:
    explicit SystemLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~SystemLocale() { QLocale::setDefault(m_before); }
    SystemLocale(const SystemLocale&) = delete;
    SystemLocale& operator=(const SystemLocale&) = delete;

private:
    QLocale m_before;
};

// The states one document goes through, from the list's changes, each change of kind once.
class StateLog : public QObject {
public:
    StateLog(AppModel& model, const QUuid& documentID);
    QList<ProcessingState::Kind> kinds;
};

} // namespace palimor::test
