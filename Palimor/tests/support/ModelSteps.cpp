/*
 * File, model and fixture helpers for the model tests. addAndAnalyse pairs with allSettled,
 * polling the model's document list while the event loop runs. StateLog listens to the same list
 * to record one document's changes of state.
 */
#include "ModelSteps.h"

#include "DocumentFixtures.h"

#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"

#include <QFile>
#include <QTest>

namespace palimor::test {

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opens and the whole array is written; a short write counts as
    // failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray backgroundIn(const QString& document)
{
    try {
        return GoodNotesArchive::data(DocumentFixtures::backgroundPath, document);
    } catch (const GoodNotesError&) {
        return QByteArray();
    }
}

bool allSettled(const AppModel& model)
{
    for (const GoodNotesDocument& document : model.documents()) {
        const auto kind = document.state.kind();
        if (kind == ProcessingState::Kind::enAttente || kind == ProcessingState::Kind::analyse)
            return false;
    }
    return true;
}

bool addAndAnalyse(AppModel& model, const QStringList& paths)
{
    model.addDocuments(paths);
    // qWaitFor keeps the event loop running, so the analysis can report back during the wait of up
    // to ten seconds.
    return QTest::qWaitFor([&] { return allSettled(model); }, 10000);
}

QByteArray formPdf()
{
    return readBytes(QStringLiteral(PALIMOR_MODEL_FIXTURES "/form.pdf"));
}

StateLog::StateLog(AppModel& model, const QUuid& documentID)
{
    connect(&model, &AppModel::documentsChanged, this, [this, &model, documentID] {
        for (const GoodNotesDocument& document : model.documents()) {
            if (document.id != documentID)
                continue;
            // Repeated notifications with the same kind add nothing, and the first one is always
            // logged.
            if (kinds.isEmpty() || kinds.constLast() != document.state.kind())
                kinds.append(document.state.kind());
            return;
        }
    });
}

} // namespace palimor::test
