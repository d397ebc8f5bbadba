#pragma once

#include "palimor/GoodNotesDocument.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

namespace palimor {

class AppModel;

// The work list as QML sees it: one row per document of AppModel::documents, in list order.
// Rows are matched by document id, so that a new document is one inserted row, a removed one a
// removed row and a changed one a changed row, and the list can animate each.
class DocumentListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        DocumentIdRole = Qt::UserRole + 1,
        UrlRole,
        NameRole,
        SizeLabelRole,
        // The page count with its unit word; empty without a known background geometry.
        PageCountLabelRole,
        // The paper format in the interface language; empty without a known geometry.
        FormatLabelRole,
        // The row's second line: the error, the size, or pages · format · size.
        DetailsLineRole,
        // The state's name: "erreur", "echoue", "enAttente", "analyse", "pret", "choixRequis",
        // "traitement" or "reussi".
        StateKindRole,
        // The text of the row's state badge, and the symbol of its state icon.
        StateLabelRole,
        StateSymbolRole,
        // The error of a failed document in the interface language; empty otherwise.
        ErrorTextRole,
        // The path of the chosen background attachment; empty when none is chosen.
        SelectedAttachmentRole,
        // Whether backups lie beside the document (asked of the file system on every read).
        BackupPresentRole,
        WatchedRole,
        SelectedRole,
        // An operation is changing the document (AppModel::busyDocuments): restoring it and
        // opening its editor would overlap with it.
        BusyRole,
    };
    Q_ENUM(Role)

    explicit DocumentListModel(AppModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void followDocuments();
    void allRowsChanged(const QList<int>& roles);

    QPointer<AppModel> m_model;
    // The documents as the rows last showed them.
    QList<GoodNotesDocument> m_rows;
};

} // namespace palimor
