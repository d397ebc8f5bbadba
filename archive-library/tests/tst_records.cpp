/*
 * Checks the plain record types behind the archive tool: how archive entry paths are shortened for
 * display, the French error texts and when two errors count as equal, the labels and symbols of
 * each processing state, the document and replacement records, and byte counts in several locales.
 * Most checks come in pairs of slots, where the `_data` slot declares columns and rows and its
 * partner fetches each row and compares one call against it. Only `documentRecord` touches the
 * disk, writing a file into a temporary folder that is removed when the test ends.
 */
#include "palimor/ByteCount.h"
#include "palimor/GoodNotesDocument.h"
#include "palimor/GoodNotesError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace palimor;

// Registering the error as a metatype is what lets it be a QTest column type, so
// `addColumn<GoodNotesError>` and `QFETCH(GoodNotesError, …)` below compile.
Q_DECLARE_METATYPE(palimor::GoodNotesError)

namespace {
// The ellipsis is the single character U+2026, not three dots, so a shortened label of 8 kept
// characters plus the ellipsis is 9 characters long.
const QString kEllipsis = QStringLiteral("\u2026");

// Builds a geometry of `pages` equal pages of 595.28 × 841.89 points; `documentRecord` expects
// these sizes to be labelled "A4 portrait".
PDFGeometry a4(int pages = 2)
{
    return PDFGeometry{pages, QList<QSizeF>(pages, QSizeF(595.28, 841.89))};
}
} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    // Rows show that the name is the last non-empty path part, kept whole up to 12 characters and
    // cut to 8 plus the ellipsis above that; an input made only of slashes comes back unchanged.
    void entryDisplayName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only slashes") << "///" << "///";
        QTest::newRow("trailing slash") << "attachments/abc/" << "abc";
        QTest::newRow("12 characters whole") << "a/123456789012" << "123456789012";
        // "1234567890123" has 13 characters, one over the limit, so only "12345678" is kept before
        // the ellipsis.
        QTest::newRow("13 characters cut") << "a/1234567890123" << "12345678" + kEllipsis;
        // The part after the slash is a 36-character identifier, so only its first group
        // "8F3C2A10" survives.
        QTest::newRow("uuid") << "attachments/8F3C2A10-1B2C-4D5E-8F90-ABCDEF012345"
                              << "8F3C2A10" + kEllipsis;
        // "é" as e + combining acute is one character, not two.
        QTest::newRow("grapheme clusters") << QString("x/") + QString("e\u0301").repeated(12)
                                           << QString("e\u0301").repeated(12);
        // Thirteen clusters of two code units each are 26 code units but 13 characters, so 8
        // clusters are kept; counting code units would cut inside a cluster.
        QTest::newRow("grapheme clusters cut") << QString("x/") + QString("e\u0301").repeated(13)
                                               << QString("e\u0301").repeated(8) + kEllipsis;
        // Three people joined by zero-width joiners form one user-perceived character, so 13 of
        // them are cut to 8, each kept whole.
        QTest::newRow("emoji family counts once")
            << QString("n/") + QString("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(13)
            << QString("\U0001F468\u200D\U0001F469\u200D\U0001F467").repeated(8) + kEllipsis;
    }
    void entryDisplayName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(palimor::entryDisplayName(path), expected);
    }

    // `uuid()` is the last non-empty path part, and the short label cuts at 8 characters, not the
    // 12 used by `entryDisplayName`.
    void attachmentLabels_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("shortLabel");
        // With nothing after the prefix the prefix itself becomes the identifier: "attachments"
        // has 11 characters, over 8, hence "attachme…".
        QTest::newRow("prefix only") << "attachments/" << "attachments" << "attachme" + kEllipsis;
        QTest::newRow("only slashes") << "//" << "" << "";
        QTest::newRow("8 characters") << "attachments/12345678" << "12345678" << "12345678";
        QTest::newRow("9 characters") << "attachments/123456789" << "123456789" << "12345678" + kEllipsis;
    }
    void attachmentLabels()
    {
        QFETCH(QString, path);
        QFETCH(QString, uuid);
        QFETCH(QString, shortLabel);
        // Every row builds the attachment without geometry; `id()` is checked to be the raw path,
        // not the shortened identifier.
        const AttachmentInfo info{path, 10, true, std::nullopt};
        QCOMPARE(info.uuid(), uuid);
        QCOMPARE(info.shortLabel(), shortLabel);
        QCOMPARE(info.id(), path);
        QVERIFY(!info.isPDF());
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<GoodNotesError>("error");
        QTest::addColumn<QString>("expected");
        // The last part "ABCDEFGH-1234-5678" has 18 characters, over 12, so the message names
        // "ABCDEFGH…", whereas "court" below is shown whole.
        const QString longPath = "attachments/ABCDEFGH-1234-5678";
        QTest::newRow("fichierIllisible") << GoodNotesError::fichierIllisible("Cours.goodnotes")
            << QString::fromUtf8("« Cours.goodnotes » est illisible ou n'est pas une archive ZIP valide.");
        QTest::newRow("pieceJointeNonPDF") << GoodNotesError::pieceJointeNonPDF(longPath)
            << QString::fromUtf8("La pièce jointe « ABCDEFGH… » n'est pas un PDF.");
        QTest::newRow("pdfIllisible") << GoodNotesError::pdfIllisible("attachments/court")
            << QString::fromUtf8("La pièce jointe « court » est un PDF illisible.");
        QTest::newRow("verificationEchouee") << GoodNotesError::verificationEchouee(5, "l'entrée x a été modifiée")
            << QString::fromUtf8("Vérification 5 : l'entrée x a été modifiée — opération annulée.");
        // The arguments are (2000, 0), yet the text shows 0 first and 2000 second, so the order of
        // the placeholders differs from the order of the arguments.
        QTest::newRow("sauvegardeIncomplete zero of 2000")
            << GoodNotesError::sauvegardeIncomplete(2000, 0)
            << QString("La sauvegarde est incomplète (%1 au lieu de %2) — opération annulée.")
                   .arg(formatByteCount(0), formatByteCount(2000));
        QTest::newRow("fichierEnLectureSeule") << GoodNotesError::fichierEnLectureSeule("A.goodnotes")
            << QString::fromUtf8("« A.goodnotes » est en lecture seule.");
        QTest::newRow("espaceDisqueInsuffisant") << GoodNotesError::espaceDisqueInsuffisant(1000, 999)
            << QString("Espace disque insuffisant : %1 nécessaires, %2 disponibles.")
                   .arg(formatByteCount(1000), formatByteCount(999));
        // A system error's description is its text unchanged, with no prefix or suffix added.
        QTest::newRow("erreurSysteme") << GoodNotesError::erreurSysteme("Bascule impossible : x")
            << "Bascule impossible : x";
        QTest::newRow("aucunePieceJointe") << GoodNotesError::aucunePieceJointe()
            << "Aucun PDF de fond dans ce document.";
        QTest::newRow("pdfRemplacementIllisible") << GoodNotesError::pdfRemplacementIllisible()
            << "Le PDF de remplacement est illisible.";
    }
    // `what()` must yield the same text as `errorDescription()`, encoded in UTF-8, so the
    // exception path and the display path agree.
    void errorDescriptions()
    {
        QFETCH(GoodNotesError, error);
        QFETCH(QString, expected);
        QCOMPARE(error.errorDescription(), expected);
        QCOMPARE(QString::fromUtf8(error.what()), expected);
    }

    // Equality compares the case and every payload value: the same case with a different text or
    // number, or swapped numbers, is unequal.
    void errorEquality()
    {
        QVERIFY(!(GoodNotesError::aucunePieceJointe() == GoodNotesError::pdfRemplacementIllisible()));
        QVERIFY(!(GoodNotesError::verificationEchouee(3, "a") == GoodNotesError::verificationEchouee(3, "b")));
        QVERIFY(!(GoodNotesError::verificationEchouee(3, "a") == GoodNotesError::verificationEchouee(4, "a")));
        QVERIFY(GoodNotesError::sauvegardeIncomplete(2, 1) == GoodNotesError::sauvegardeIncomplete(2, 1));
        QVERIFY(!(GoodNotesError::sauvegardeIncomplete(2, 1) == GoodNotesError::sauvegardeIncomplete(1, 2)));
        // Same text, different case.
        QVERIFY(!(GoodNotesError::fichierIllisible("x") == GoodNotesError::fichierEnLectureSeule("x")));

        const GoodNotesError e = GoodNotesError::aucunePieceJointe();
        // States compare their kind as well as their error, so `erreur` and `echoue` holding the
        // same error differ.
        QVERIFY(!(ProcessingState::erreur(e) == ProcessingState::echoue(e)));
        QVERIFY(ProcessingState::erreur(e) == ProcessingState::erreur(GoodNotesError::aucunePieceJointe()));
        QVERIFY(!(ProcessingState::erreur(e) == ProcessingState::erreur(GoodNotesError::pdfRemplacementIllisible())));
    }

    // One state of each kind is built in declaration order; four lists are then gathered so that
    // each property is checked in a single comparison.
    void states()
    {
        using K = ProcessingState::Kind;
        const GoodNotesError e = GoodNotesError::fichierEnLectureSeule("A.goodnotes");
        const QList<ProcessingState> all{ProcessingState::erreur(e), ProcessingState::echoue(e),
                                         ProcessingState::enAttente(), ProcessingState::analyse(),
                                         ProcessingState::pret(), ProcessingState::choixRequis(),
                                         ProcessingState::traitement(), ProcessingState::reussi()};
        QStringList traitable, terminal, labels, symbols;
        for (const ProcessingState& s : all) {
            if (s.estTraitable())
                traitable << s.label();
            if (s.estTerminal())
                terminal << QString::number(int(s.kind()));
            labels << s.label();
            symbols << s.symbolName();
        }
        // Only the ready state and the succeeded state count as processable, which is why
        // "Remplacé" appears next to "Prêt".
        QCOMPARE(traitable, QStringList({QString::fromUtf8("Prêt"), QString::fromUtf8("Remplacé")}));
        QCOMPARE(terminal, QStringList({QString::number(int(K::erreur)), QString::number(int(K::echoue)),
                                        QString::number(int(K::reussi))}));
        // Both failure states take their label from the error they hold; the others have fixed
        // texts.
        QCOMPARE(labels, QStringList({e.errorDescription(), e.errorDescription(), "En attente",
                                      QString::fromUtf8("Analyse…"), QString::fromUtf8("Prêt"), "Choix requis",
                                      QString::fromUtf8("Traitement…"), QString::fromUtf8("Remplacé")}));
        QCOMPARE(symbols, QStringList({"exclamationmark.triangle.fill", "exclamationmark.triangle.fill", "clock",
                                       "arrow.triangle.2.circlepath", "checkmark.circle", "questionmark.circle",
                                       "arrow.triangle.2.circlepath", "checkmark.circle.fill"}));
    }

    // The file is 1234 bytes, and its name holds two dots so the test can show that `nom()` drops
    // only the last extension, ".goodnotes".
    void documentRecord()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Cours.v2.goodnotes");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1234, 'x'));
        f.close();

        GoodNotesDocument doc(path);
        QCOMPARE(doc.byteSize, quint64(1234));
        QCOMPARE(doc.nom(), QString("Cours.v2"));
        QVERIFY(doc.state == ProcessingState::enAttente());
        QVERIFY(!doc.id.isNull());
        // Each construction draws a fresh id, so two records of the same path are still distinct.
        QVERIFY(GoodNotesDocument(path).id != doc.id);
        QCOMPARE(doc.sizeLabel(), formatByteCount(1234));
        // With no attachments, both labels fall back to the dash.
        QCOMPARE(doc.pageCountLabel(), QString::fromUtf8("—"));
        QCOMPARE(doc.formatLabel(), QString::fromUtf8("—"));

        // The first attachment with the selected path decides, even without geometry.
        doc.attachments = {AttachmentInfo{"attachments/a", 10, true, std::nullopt},
                           AttachmentInfo{"attachments/a", 10, true, a4()},
                           AttachmentInfo{"attachments/b", 10, true, a4(3)}};
        doc.selectedAttachmentPath = "attachments/a";
        QVERIFY(doc.selectedAttachment().has_value());
        QVERIFY(!doc.currentGeometry().has_value());
        QCOMPARE(doc.pageCountLabel(), QString::fromUtf8("—"));

        // "attachments/b" carries `a4(3)`, so the page count reads "3" and the format reads "A4
        // portrait".
        doc.selectedAttachmentPath = "attachments/b";
        QCOMPARE(doc.pageCountLabel(), QString("3"));
        QCOMPARE(doc.formatLabel(), QString("A4 portrait"));

        // A path that matches no attachment gives no selection.
        doc.selectedAttachmentPath = "attachments/none";
        QVERIFY(!doc.selectedAttachment().has_value());

        // A path with no file behind it gives a size of 0 rather than failing.
        QCOMPARE(GoodNotesDocument(dir.filePath("missing.goodnotes")).byteSize, quint64(0));
    }

    // Both `nom()` and `sauvegardeNom()` keep only the file name of their full paths; a success
    // carries a backup path but no message, and a failure the reverse.
    void replacementResult()
    {
        const QUuid id = QUuid::createUuid();
        const ReplacementResult ok(id, "/d/Cours.goodnotes",
                                   ReplacementResult::Outcome::succes("/d/Cours.backup.goodnotes"));
        QCOMPARE(ok.id, id);
        QCOMPARE(ok.nom(), QString("Cours.goodnotes"));
        QVERIFY(ok.estSucces());
        QCOMPARE(ok.sauvegardeNom(), std::optional<QString>("Cours.backup.goodnotes"));
        QVERIFY(!ok.messageErreur());

        const GoodNotesError e = GoodNotesError::aucunePieceJointe();
        const ReplacementResult failed(id, "/d/Cours.goodnotes", ReplacementResult::Outcome::echec(e));
        QVERIFY(!failed.estSucces());
        QVERIFY(!failed.sauvegardeNom());
        QCOMPARE(failed.messageErreur(), std::optional<QString>(e.errorDescription()));
        // Outcomes compare their case and payload, so a failure rebuilt from an equal error equals
        // the first failure.
        QVERIFY(!(ok.outcome == failed.outcome));
        QVERIFY(failed.outcome == ReplacementResult::Outcome::echec(GoodNotesError::aucunePieceJointe()));
    }

    // Units are decimal: 1500 bytes rounds to 2 KB and 999999 carries up to 1 MB. Megabytes show
    // one decimal and gigabytes two, with a trailing zero dropped (3456789012 gives 3.46 GB,
    // 2500000000 gives 2,5 GB). Zero has its own wording, and the decimal separator and unit names
    // follow the locale.
    void byteCounts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en zero") << "en_US" << quint64(0) << "Zero KB";
        QTest::newRow("en one") << "en_US" << quint64(1) << "1 byte";
        QTest::newRow("en bytes") << "en_US" << quint64(999) << "999 bytes";
        QTest::newRow("en kilo") << "en_US" << quint64(2000) << "2 KB";
        QTest::newRow("en kilo rounds") << "en_US" << quint64(1500) << "2 KB";
        QTest::newRow("en mega") << "en_US" << quint64(1234567) << "1.2 MB";
        QTest::newRow("en mega whole") << "en_US" << quint64(3000000) << "3 MB";
        QTest::newRow("en carries up") << "en_US" << quint64(999999) << "1 MB";
        QTest::newRow("en giga") << "en_US" << quint64(3456789012) << "3.46 GB";
        QTest::newRow("fr zero") << "fr_FR" << quint64(0) << QString::fromUtf8("Zéro ko");
        QTest::newRow("fr bytes") << "fr_FR" << quint64(532) << "532 octets";
        QTest::newRow("fr kilo") << "fr_FR" << quint64(2000) << "2 ko";
        QTest::newRow("fr mega") << "fr_FR" << quint64(1234567) << "1,2 Mo";
        QTest::newRow("de mega") << "de_DE" << quint64(1234567) << "1,2 MB";
        QTest::newRow("de bytes") << "de_DE" << quint64(5) << "5 Byte";
        QTest::newRow("es giga") << "es_ES" << quint64(2500000000) << "2,5 GB";
    }
    void byteCounts()
    {
        QFETCH(QString, locale);
        QFETCH(quint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(formatByteCount(bytes, QLocale(locale)), expected);
    }
};

// A core application without a GUI is enough here, since no test needs windows or fonts.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
