/*
 * Tests for DocumentListModel, the item model that shows the AppModel's documents as rows.
 * followsTheListById changes the document list through AppModel and checks the signals a view
 * receives. Rows matched by document id get insertions and removals, a single changed row gets
 * dataChanged, and only a new order of the same documents gets a reset. rowsShowTheirDocument
 * reads the roles of a ready row and a failed row. It then checks that selection, watches and
 * language each emit one dataChanged over all rows.
 */
#include "AppModel.h"
#include "DocumentListModel.h"
#include "ModelHarness.h"
#include "TestSettings.h"

#include "palimor/ByteCount.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace palimor;

namespace {

GoodNotesDocument documentAt(const QString& path)
{
    return GoodNotesDocument(path);
}

// Reads NameRole for each row. The name is the file name without its extension, so
// "/docs/a.goodnotes" gives "a".
QStringList namesOf(const DocumentListModel& rows)
{
    QStringList names;
    for (int i = 0; i < rows.rowCount(); ++i)
        names.append(rows.index(i).data(DocumentListModel::NameRole).toString());
    return names;
}

// Expands the first..last range of each rowsInserted or rowsRemoved call into single row numbers,
// in the order the signals came.
QList<int> rowsOf(const QSignalSpy& spy)
{
    QList<int> rows;
    for (const QList<QVariant>& call : spy) {
        // (index or parent, first, last)
        const int first = call.at(1).toInt();
        const int last = call.at(2).toInt();
        for (int row = first; row <= last; ++row)
            rows.append(row);
    }
    return rows;
}

// Does the same for dataChanged, whose first two arguments are the top-left and bottom-right
// indexes.
QList<int> changedRows(const QSignalSpy& spy)
{
    QList<int> rows;
    for (const QList<QVariant>& call : spy) {
        const QModelIndex first = call.at(0).value<QModelIndex>();
        const QModelIndex last = call.at(1).value<QModelIndex>();
        for (int row = first.row(); row <= last.row(); ++row)
            rows.append(row);
    }
    return rows;
}

} // namespace

class TestDocumentListModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
    }

    void followsTheListById()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const GoodNotesDocument a = documentAt(QStringLiteral("/docs/a.goodnotes"));
        const GoodNotesDocument b = documentAt(QStringLiteral("/docs/b.goodnotes"));
        const GoodNotesDocument c = documentAt(QStringLiteral("/docs/c.goodnotes"));
        const GoodNotesDocument d = documentAt(QStringLiteral("/docs/d.goodnotes"));
        model.setDocuments({a, b});
        // Built after a and b are set, so they are its starting rows and no signal is spied for
        // them.
        DocumentListModel rows(&model);
        QCOMPARE(namesOf(rows), QStringList({"a", "b"}));

        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

        // A batch appended: one insertion of its rows.
        model.setDocuments({a, b, c, d});
        // c and d appended after a and b arrive as one insertion covering rows 2 to 3.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(rowsOf(inserted), QList<int>({2, 3}));
        QCOMPARE(namesOf(rows), QStringList({"a", "b", "c", "d"}));

        // One document changes: only its row.
        model.setState(ProcessingState::analyse(), c.id);
        QCOMPARE(changedRows(changed), QList<int>{2});
        QCOMPARE(rows.index(2).data(DocumentListModel::StateKindRole).toString(), QStringLiteral("analyse"));
        changed.clear();
        // Setting an equal list emits no dataChanged.
        model.setDocuments(model.documents()); // nothing changed: nothing said
        QCOMPARE(changed.count(), 0);

        // Removing rows apart: each goes on its own, the others keep their place.
        model.removeDocuments({a.id, c.id});
        QCOMPARE(removed.count(), 2);
        // c at row 2 is removed before a at row 0, so each reported row is still correct when its
        // signal is sent.
        QCOMPARE(rowsOf(removed), QList<int>({2, 0}));
        QCOMPARE(namesOf(rows), QStringList({"b", "d"}));
        QCOMPARE(inserted.count(), 1);

        // A document inserted between others lands in its place.
        model.setDocuments({model.documents().at(0), a, model.documents().at(1)});
        // mid(2) skips rows 2 and 3 of the first insertion, leaving a at row 1 between b and d.
        QCOMPARE(rowsOf(inserted).mid(2), QList<int>{1});
        QCOMPARE(namesOf(rows), QStringList({"b", "a", "d"}));

        removed.clear();
        model.clearAll();
        // Clearing the list is one removal of rows 0 to 2, not a reset.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(rowsOf(removed), QList<int>({0, 1, 2}));
        QCOMPARE(rows.rowCount(), 0);
        QCOMPARE(reset.count(), 0);

        // Another order cannot be told by id alone: shown afresh.
        model.setDocuments({a, b});
        // The same two ids in swapped order cannot be described by insertions or removals, so the
        // model resets.
        model.setDocuments({b, a});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(namesOf(rows), QStringList({"b", "a"}));
    }

    void rowsShowTheirDocument()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Cours.goodnotes"));
        // A 1500-byte file gives the row a real size, shown through formatByteCount.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1500, 'x'));
        file.close();

        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        GoodNotesDocument ready = documentAt(path);
        AttachmentInfo attachment;
        attachment.path = QStringLiteral("attachments/fond");
        // Three pages of 842 by 595 points, shown as "3 pages" and "A4 landscape".
        attachment.geometry = PDFGeometry{3, {QSizeF(842, 595)}};
        ready.attachments = {attachment};
        ready.selectedAttachmentPath = attachment.path;
        ready.state = ProcessingState::pret();
        // A failed row whose path is never read from disk. Its details line shows the error text
        // instead of pages, format and size.
        GoodNotesDocument failed = documentAt(QStringLiteral("/docs/Notes.goodnotes"));
        failed.state = ProcessingState::echoue(GoodNotesError::fichierEnLectureSeule(QStringLiteral("Notes.goodnotes")));
        model.setDocuments({ready, failed});
        DocumentListModel rows(&model);
        const QModelIndex first = rows.index(0);
        const QModelIndex second = rows.index(1);
        const auto role = [](const QModelIndex& index, DocumentListModel::Role role) { return index.data(role); };

        const QString size = formatByteCount(1500);
        QCOMPARE(role(first, DocumentListModel::NameRole).toString(), QStringLiteral("Cours"));
        QCOMPARE(role(first, DocumentListModel::DocumentIdRole).toString(), ready.id.toString(QUuid::WithoutBraces));
        QCOMPARE(role(first, DocumentListModel::PageCountLabelRole).toString(), QStringLiteral("3 pages"));
        QCOMPARE(role(first, DocumentListModel::FormatLabelRole).toString(), QStringLiteral("A4 landscape"));
        QCOMPARE(role(first, DocumentListModel::DetailsLineRole).toString(),
                 QStringLiteral("3 pages \u00B7 A4 landscape \u00B7 ") + size);
        QCOMPARE(role(first, DocumentListModel::StateLabelRole).toString(), QStringLiteral("Ready"));
        QCOMPARE(role(first, DocumentListModel::StateSymbolRole).toString(), QStringLiteral("doc.text.fill"));
        QCOMPARE(role(first, DocumentListModel::SelectedAttachmentRole).toString(), attachment.path);
        QCOMPARE(role(first, DocumentListModel::ErrorTextRole).toString(), QString());
        QCOMPARE(role(first, DocumentListModel::BackupPresentRole).toBool(), false);

        QCOMPARE(role(second, DocumentListModel::StateKindRole).toString(), QStringLiteral("echoue"));
        QCOMPARE(role(second, DocumentListModel::StateLabelRole).toString(), QStringLiteral("Excluded"));
        QCOMPARE(role(second, DocumentListModel::ErrorTextRole).toString(), QStringLiteral("“Notes.goodnotes” is read-only."));
        QCOMPARE(role(second, DocumentListModel::DetailsLineRole).toString(), QStringLiteral("“Notes.goodnotes” is read-only."));
        // With no attachment there is no format to show.
        QCOMPARE(role(second, DocumentListModel::FormatLabelRole).toString(), QString());

        // Backups are looked for on every read.
        QVERIFY(QFile::copy(path, dir.filePath(QStringLiteral("Cours.backup.goodnotes"))));
        QCOMPARE(role(first, DocumentListModel::BackupPresentRole).toBool(), true);

        // Selection, watches and language change what every row shows.
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        model.setSelection({failed.id});
        QCOMPARE(role(first, DocumentListModel::SelectedRole).toBool(), false);
        QCOMPARE(role(second, DocumentListModel::SelectedRole).toBool(), true);
        // The watch's paths need not exist. Being in the model's map is enough to mark the row as
        // watched.
        model.setSurveillancesPDF({{ready.id, QSharedPointer<SurveillancePDF>::create(ready.id, path, attachment.path,
                                                                                     QStringLiteral("/nonexistent"),
                                                                                     QStringLiteral("/nonexistent/fond.pdf"),
                                                                                     QDateTime(), 0)}});
        QCOMPARE(role(first, DocumentListModel::WatchedRole).toBool(), true);
        model.setLangue(Langue::allemand);
        QCOMPARE(role(first, DocumentListModel::FormatLabelRole).toString(), QStringLiteral("A4 Querformat"));
        // Three calls, one per change, each spanning both rows; only the first two have their role
        // lists checked.
        QCOMPARE(changed.count(), 3);
        for (const QList<QVariant>& call : changed) {
            QCOMPARE(call.at(0).value<QModelIndex>().row(), 0);
            QCOMPARE(call.at(1).value<QModelIndex>().row(), 1);
        }
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{DocumentListModel::SelectedRole});
        QCOMPARE(changed.at(1).at(2).value<QList<int>>(), QList<int>{DocumentListModel::WatchedRole});
    }
};

QTEST_MAIN(TestDocumentListModel)
#include "tst_documentlistmodel.moc"
