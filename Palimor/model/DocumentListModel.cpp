/*
 * Shows the application model's documents as a Qt list model whose named roles a view reads. It
 * keeps its own copy of the rows and, on each documentsChanged, brings that copy up to date with
 * the model's list. Removed documents are taken out, new ones are inserted where they stand, and a
 * changed order resets the whole view. Rows whose shown fields differ get a dataChanged.
 * Selection, watch, busy and language changes leave the copy alone and signal every row for the
 * affected roles only.
 */
#include "DocumentListModel.h"

#include "AppModel.h"
#include "Localization.h"

#include "palimor/BackupManager.h"

#include <QSet>

namespace palimor {

namespace {

// Everything of a document that a row shows.
bool sameContent(const GoodNotesDocument& a, const GoodNotesDocument& b)
{
    // followDocuments calls this only on rows whose ids already match at the same position, so the
    // id is not compared; equal rows send no dataChanged.
    return a.url == b.url && a.byteSize == b.byteSize && a.state == b.state && a.entryPaths == b.entryPaths
        && a.attachments == b.attachments && a.selectedAttachmentPath == b.selectedAttachmentPath
        && a.backupURL == b.backupURL;
}

// The ids in list order; followDocuments compares these lists to tell an insertion from a
// reordering.
QList<QUuid> idsOf(const QList<GoodNotesDocument>& documents)
{
    QList<QUuid> ids;
    ids.reserve(documents.size());
    for (const GoodNotesDocument& document : documents)
        ids.append(document.id);
    return ids;
}

// A fixed name for each state kind that the view can test against, independent of the interface
// language, unlike StateLabelRole.
QString stateKindName(ProcessingState::Kind kind)
{
    switch (kind) {
    case ProcessingState::Kind::erreur: return QStringLiteral("erreur");
    case ProcessingState::Kind::echoue: return QStringLiteral("echoue");
    case ProcessingState::Kind::enAttente: return QStringLiteral("enAttente");
    case ProcessingState::Kind::analyse: return QStringLiteral("analyse");
    case ProcessingState::Kind::pret: return QStringLiteral("pret");
    case ProcessingState::Kind::choixRequis: return QStringLiteral("choixRequis");
    case ProcessingState::Kind::traitement: return QStringLiteral("traitement");
    case ProcessingState::Kind::reussi: return QStringLiteral("reussi");
    }
    // Reached only for a value outside the enumeration; the view then gets an empty string.
    return QString();
}

// The key of the badge's text. A document waiting for a choice shows a button with this title.
QString stateLabelKey(ProcessingState::Kind kind)
{
    // erreur and echoue share one badge, as do enAttente and analyse.
    switch (kind) {
    case ProcessingState::Kind::erreur:
    case ProcessingState::Kind::echoue: return QStringLiteral("state.exclu");
    case ProcessingState::Kind::enAttente:
    case ProcessingState::Kind::analyse: return QStringLiteral("state.analyse");
    case ProcessingState::Kind::pret: return QStringLiteral("state.pret");
    case ProcessingState::Kind::choixRequis: return QStringLiteral("row.choisirfond");
    case ProcessingState::Kind::traitement: return QStringLiteral("state.traitement");
    case ProcessingState::Kind::reussi: return QStringLiteral("state.remplace");
    }
    return QString();
}

QString stateSymbol(ProcessingState::Kind kind)
{
    // Both waiting kinds and traitement show the same hourglass.
    switch (kind) {
    case ProcessingState::Kind::erreur:
    case ProcessingState::Kind::echoue: return QStringLiteral("exclamationmark.triangle.fill");
    case ProcessingState::Kind::enAttente:
    case ProcessingState::Kind::analyse:
    case ProcessingState::Kind::traitement: return QStringLiteral("hourglass");
    case ProcessingState::Kind::pret: return QStringLiteral("doc.text.fill");
    case ProcessingState::Kind::choixRequis: return QStringLiteral("questionmark");
    case ProcessingState::Kind::reussi: return QStringLiteral("checkmark");
    }
    return QString();
}

} // namespace

DocumentListModel::DocumentListModel(AppModel* model, QObject* parent)
    : QAbstractListModel(parent)
    , m_model(model)
{
    // With no model there are no rows and no connections, and data() returns nothing.
    if (!model)
        return;
    // The first copy is taken here; from then on only followDocuments replaces rows.
    m_rows = model->documents();
    connect(model, &AppModel::documentsChanged, this, &DocumentListModel::followDocuments);
    // Selection, watch and busy state are read live from the model in data(), so only their role
    // needs refreshing on every row.
    connect(model, &AppModel::selectionChanged, this, [this] { allRowsChanged({SelectedRole}); });
    connect(model, &AppModel::surveillancesPDFChanged, this, [this] { allRowsChanged({WatchedRole}); });
    connect(model, &AppModel::busyDocumentsChanged, this, [this] { allRowsChanged({BusyRole}); });
    // Every text of a row is in the interface language.
    connect(model, &AppModel::langueChanged, this, [this] { allRowsChanged({}); });
}

int DocumentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> DocumentListModel::roleNames() const
{
    return {
        {DocumentIdRole, "documentId"},
        {UrlRole, "url"},
        {NameRole, "name"},
        {SizeLabelRole, "sizeLabel"},
        {PageCountLabelRole, "pageCountLabel"},
        {FormatLabelRole, "formatLabel"},
        {DetailsLineRole, "detailsLine"},
        {StateKindRole, "stateKind"},
        {StateLabelRole, "stateLabel"},
        {StateSymbolRole, "stateSymbol"},
        {ErrorTextRole, "errorText"},
        {SelectedAttachmentRole, "selectedAttachment"},
        {BackupPresentRole, "backupPresent"},
        {WatchedRole, "watched"},
        {SelectedRole, "selected"},
        {BusyRole, "busy"},
    };
}

QVariant DocumentListModel::data(const QModelIndex& index, int role) const
{
    // Rows come from the local copy, which may lag the model until followDocuments runs.
    if (!m_model || !index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const GoodNotesDocument& document = m_rows.at(index.row());
    const Langue langue = m_model->langue();
    const ProcessingState::Kind kind = document.state.kind();
    // Computed once per call and shared by the page, format and details roles.
    const std::optional<PDFGeometry> geometry = document.currentGeometry();

    const auto pageCountLabel = [&] {
        return geometry ? m_model->countLabel(geometry->pageCount, QStringLiteral("page")) : QString();
    };
    const auto errorText = [&] {
        const std::optional<GoodNotesError>& error = document.state.error();
        return error ? m_model->errorMessage(*error) : QString();
    };

    switch (role) {
    case DocumentIdRole:
        return document.id.toString(QUuid::WithoutBraces);
    case UrlRole:
        return document.url;
    case NameRole:
        return document.nom();
    case SizeLabelRole:
        return document.sizeLabel();
    case PageCountLabelRole:
        return pageCountLabel();
    case FormatLabelRole:
        return geometry ? m_model->formatLabel(*geometry) : QString();
    case DetailsLineRole:
        switch (kind) {
        case ProcessingState::Kind::erreur:
        case ProcessingState::Kind::echoue:
            return errorText();
        case ProcessingState::Kind::enAttente:
        case ProcessingState::Kind::analyse:
            return document.sizeLabel();
        // pret, choixRequis, traitement and reussi show the pages line when a geometry is known,
        // otherwise just the size.
        default: {
            if (!geometry)
                return document.sizeLabel();
            return m_model->pagesLine(*geometry, document.sizeLabel());
        }
        }
    case StateKindRole:
        return stateKindName(kind);
    case StateLabelRole:
        return localized(stateLabelKey(kind), langue);
    case StateSymbolRole:
        return stateSymbol(kind);
    case ErrorTextRole:
        return errorText();
    case SelectedAttachmentRole:
        return document.selectedAttachmentPath.value_or(QString());
    case BackupPresentRole:
        // Lists the document's backups on disk each time this role is read.
        return !BackupManager::existingBackups(document.url).isEmpty();
    case WatchedRole:
        return m_model->surveillancesPDF().contains(document.id);
    case SelectedRole:
        return m_model->selection().contains(document.id);
    case BusyRole:
        return m_model->isBusy(document.id);
    default:
        return QVariant();
    }
}

void DocumentListModel::followDocuments()
{
    // Reconciles in three passes: removals, then insertions, then per-row content changes.
    const QList<GoodNotesDocument> next = m_model->documents();
    const QList<QUuid> nextIds = idsOf(next);
    const QSet<QUuid> staying(nextIds.cbegin(), nextIds.cend());

    // Removed documents: each run of neighbouring rows goes in one step, from the end.
    for (qsizetype last = m_rows.size() - 1; last >= 0; --last) {
        if (staying.contains(m_rows.at(last).id))
            continue;
        qsizetype first = last;
        while (first > 0 && !staying.contains(m_rows.at(first - 1).id))
            --first;
        beginRemoveRows(QModelIndex(), int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }

    // New documents: each run of them is inserted where it stands in the list.
    const QList<QUuid> shownIds = idsOf(m_rows);
    const QSet<QUuid> shown(shownIds.cbegin(), shownIds.cend());
    bool reordered = false;
    // Pairs position at in next with the same position in m_rows. For rows A C and next A B C: A
    // matches; at 1, B is not shown and the run ends before C, so B is inserted at row 1 and C
    // then matches.
    for (qsizetype at = 0; at < next.size() && !reordered;) {
        if (at < m_rows.size() && m_rows.at(at).id == nextIds.at(at)) {
            ++at;
            continue;
        }
        // An id already shown but at another position means the order changed; insertion stops
        // there.
        if (shown.contains(nextIds.at(at))) {
            reordered = true;
            break;
        }
        qsizetype end = at;
        while (end < next.size() && !shown.contains(nextIds.at(end)))
            ++end;
        beginInsertRows(QModelIndex(), int(at), int(end - 1));
        // The inserted copies are overwritten by the loop below before endInsertRows, so the view
        // never sees them.
        m_rows.insert(at, end - at, next.at(at)); // placeholders, filled just below
        for (qsizetype i = at; i < end; ++i)
            m_rows[i] = next.at(i);
        endInsertRows();
        at = end;
    }

    // The model never moves a document; a list replaced in another order is shown afresh.
    if (reordered || idsOf(m_rows) != nextIds) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        return;
    }

    // Ids now match position by position, so only content differences remain; an empty role list
    // refreshes every role of that row.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (sameContent(m_rows.at(i), next.at(i)))
            continue;
        m_rows[i] = next.at(i);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
}

void DocumentListModel::allRowsChanged(const QList<int>& roles)
{
    // With no rows, index(0) to index(-1) would not be a valid range.
    if (m_rows.isEmpty())
        return;
    // An empty role list, as sent on a language change, tells the view that every role changed.
    emit dataChanged(index(0), index(int(m_rows.size()) - 1), roles);
}

} // namespace palimor
