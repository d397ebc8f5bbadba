#pragma once

#include "palimor/GoodNotesDocument.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

// The one operation that changes a document.
namespace palimor::ReplacementService {

// Puts newPDFData in place of the entry targetEntryPath of the document: rebuilds the archive
// beside it, proves the copy, backs the document up, then swaps the proven copy in with one
// rename. Either the document is replaced and the result names the backup, or the document is
// left as it was (put back from that backup if the swap itself failed) and the result carries
// the error. A document reached through a symbolic link is the file it points to. Replacements
// of one document are serialised across processes, and a document that another program saved
// meanwhile is left in its newer version (erreurSysteme). Never throws; the result's id and
// documentURL are always the arguments.
ReplacementResult replace(const QUuid& documentID, const QString& originalURL, const QString& targetEntryPath,
                          const QByteArray& newPDFData, int expectedPageCount);

// The document and its folder must both be writable; throws
// GoodNotesError::fichierEnLectureSeule with the document's file name otherwise.
void checkWritable(const QString& url);

} // namespace palimor::ReplacementService
