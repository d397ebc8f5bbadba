/*
 * Qt Test cases for AppModel: its starting state, the stored interface language and Qt's own
 * translated texts, which changes notify and which do not, state updates by document id, and the
 * localized counts, error messages and shortened entry names it produces. Every case builds its
 * own model through makeHarness. Settings are moved to a temporary folder once and cleared before
 * each case, so a language stored by one case cannot reach the next.
 */
#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace palimor;

// Registers the error type so it can be a column of the test data tables and be read with QFETCH.
Q_DECLARE_METATYPE(palimor::GoodNotesError)

namespace {

// Reads the language key straight from the settings the model uses; an invalid QVariant means
// nothing is stored.
QVariant storedLangue()
{
    return QSettings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor")).value(QStringLiteral("langueInterface"));
}

void storeLangue(const QVariant& value)
{
    QSettings settings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor"));
    // An invalid value removes the key, so a row can start with no language stored at all; sync
    // writes the change out before a model is built to read it.
    if (value.isValid())
        settings.setValue(QStringLiteral("langueInterface"), value);
    else
        settings.remove(QStringLiteral("langueInterface"));
    settings.sync();
}

GoodNotesDocument document(const QString& name)
{
    // The path points into a folder that does not exist, so these documents only ever live in the
    // model's list.
    return GoodNotesDocument(QStringLiteral("/nonexistent/") + name + QStringLiteral(".goodnotes"));
}

} // namespace

class TestAppModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once, before any model exists, as useTemporarySettings requires.
        test::useTemporarySettings();
    }

    void init()
    {
        // Runs before every case, so each model starts with no stored settings.
        test::clearSettings();
    }

    void startsEmpty()
    {
        // The harness is dropped at once; only the model, which owns the doubles, is kept.
        const auto model = test::makeHarness().model;
        QVERIFY(model->documents().isEmpty());
        QVERIFY(!model->background());
        QVERIFY(!model->isProcessing());
        QCOMPARE(model->processedCount(), 0);
        QCOMPARE(model->totalToProcess(), 0);
        QVERIFY(model->results().isEmpty());
        QVERIFY(model->selection().isEmpty());
        QVERIFY(!model->showingResults());
        QVERIFY(!model->afficheAide());
        QVERIFY(!model->attachmentChoice());
        QVERIFY(!model->restoreRequest());
        QVERIFY(!model->pdfEditRequest());
        QVERIFY(!model->alerte());
        QVERIFY(!model->afficheReglages());
        QVERIFY(!model->afficheAPropos());
        // Unlike the other optional parts, the updates object exists from the start.
        QVERIFY(model->misesAJour());
        QVERIFY(model->surveillancesPDF().isEmpty());
        // French is the language when nothing is stored.
        QCOMPARE(model->langue(), Langue::francais);
        // Reading the language writes nothing back.
        QVERIFY(!storedLangue().isValid());
    }

    void startsInTheStoredLanguage_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<Langue>("expected");
        QTest::newRow("nothing stored") << QVariant() << Langue::francais;
        // Only these exact lower-case codes are recognised.
        QTest::newRow("en") << QVariant(QStringLiteral("en")) << Langue::anglais;
        QTest::newRow("de") << QVariant(QStringLiteral("de")) << Langue::allemand;
        QTest::newRow("es") << QVariant(QStringLiteral("es")) << Langue::espagnol;
        // Capitals, unknown languages, regions and the empty string all fall back to French.
        QTest::newRow("capitals") << QVariant(QStringLiteral("DE")) << Langue::francais;
        QTest::newRow("other code") << QVariant(QStringLiteral("it")) << Langue::francais;
        QTest::newRow("region") << QVariant(QStringLiteral("en-GB")) << Langue::francais;
        QTest::newRow("empty") << QVariant(QString()) << Langue::francais;
    }

    void startsInTheStoredLanguage()
    {
        QFETCH(QVariant, stored);
        QFETCH(Langue, expected);
        storeLangue(stored);
        const auto model = test::makeHarness().model;
        // A fresh model takes its language from the stored code when it is built.
        QCOMPARE(model->langue(), expected);
        // The update check tells its failures in it too.
        QCOMPARE(model->misesAJour()->controleur()->langue(), expected);
        // An unusable code stays as it is until the language is next set.
        QCOMPARE(storedLangue(), stored);
    }

    void languageIsStoredOnEverySet()
    {
        // An unusable stored code, so the first set must overwrite it even though the language
        // does not change.
        storeLangue(QStringLiteral("DE"));
        const auto model = test::makeHarness().model;
        QSignalSpy changed(model.get(), &AppModel::langueChanged);

        // The same language again: nobody is told, but the code is written.
        model->setLangue(Langue::francais);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(storedLangue(), QVariant(QStringLiteral("fr")));

        // A real change emits once and also passes the language on to the update check.
        model->setLangue(Langue::espagnol);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedLangue(), QVariant(QStringLiteral("es")));
        QCOMPARE(model->misesAJour()->controleur()->langue(), Langue::espagnol);

        // A second model reads the code the first one wrote.
        const auto next = test::makeHarness().model;
        QCOMPARE(next->langue(), Langue::espagnol);
    }

    // Qt's own dialogs (file panels, message boxes) follow the interface language: from the
    // start, in the stored language, and at once when it changes.
    void qtTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("cancelAtStart");
        QTest::addColumn<Langue>("switchTo");
        QTest::addColumn<QString>("cancelAfter");
        QTest::addColumn<QString>("fileNameAfter");
        // Each row switches to a different language than the one it starts in, so a change in Qt's
        // texts can be seen.
        QTest::newRow("nothing stored, then German") << QVariant() << "Annuler" << Langue::allemand << "Abbrechen"
                                                     << "Datei&name:";
        QTest::newRow("German, then Spanish") << QVariant("de") << "Abbrechen" << Langue::espagnol << "Cancelar"
                                              << "&Nombre de fichero:";
        QTest::newRow("Spanish, then English") << QVariant("es") << "Cancelar" << Langue::anglais << "Cancel"
                                               << "File &name:";
        QTest::newRow("English, then French") << QVariant("en") << "Cancel" << Langue::francais << "Annuler"
                                              << "&Nom de fichier :";
    }
    void qtTextsFollowTheLanguage()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, cancelAtStart);
        QFETCH(Langue, switchTo);
        QFETCH(QString, cancelAfter);
        QFETCH(QString, fileNameAfter);
        storeLangue(stored);
        {
            const auto model = test::makeHarness().model;
            // Building the model has already put Qt's translations for the stored language in
            // place.
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancelAtStart);

            // Qt's texts must be in place when the views re-render on the change.
            QString seenOnChange;
            // The context is the test object, but the model goes at the end of this block, which
            // removes the connection before seenOnChange goes out of scope.
            connect(model.get(), &AppModel::langueChanged, this,
                    [&] { seenOnChange = QCoreApplication::translate("QPlatformTheme", "Cancel"); });
            model->setLangue(switchTo);
            // The translations were already switched when langueChanged fired, not only
            // afterwards.
            QCOMPARE(seenOnChange, cancelAfter);
            // A second translation context, that of the file dialog, switches as well.
            QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), fileNameAfter);
            // The standard buttons of message boxes, as a dialog built now shows them.
            const QDialogButtonBox buttons(QDialogButtonBox::Cancel);
            QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), cancelAfter);
        }
        // The catalogue goes with the model.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void equalScalarsNotifyNobody()
    {
        const auto model = test::makeHarness().model;
        QSignalSpy processing(model.get(), &AppModel::isProcessingChanged);
        QSignalSpy processed(model.get(), &AppModel::processedCountChanged);
        QSignalSpy help(model.get(), &AppModel::afficheAideChanged);

        // Each setter compares with the current value first, so the starting values false, 0 and
        // false cause no signal.
        model->setIsProcessing(false);
        model->setProcessedCount(0);
        model->setAfficheAide(false);
        QCOMPARE(processing.count(), 0);
        QCOMPARE(processed.count(), 0);
        QCOMPARE(help.count(), 0);

        model->setIsProcessing(true);
        // The repeated values here are dropped too, so each spy counts one change.
        model->setIsProcessing(true);
        model->setProcessedCount(3);
        model->setProcessedCount(3);
        model->setAfficheAide(true);
        QCOMPARE(processing.count(), 1);
        QCOMPARE(processed.count(), 1);
        QCOMPARE(help.count(), 1);
        QVERIFY(model->isProcessing());
        QCOMPARE(model->processedCount(), 3);
    }

    void collectionsAndRecordsAlwaysNotify()
    {
        const auto model = test::makeHarness().model;
        QSignalSpy documents(model.get(), &AppModel::documentsChanged);
        QSignalSpy selection(model.get(), &AppModel::selectionChanged);
        QSignalSpy background(model.get(), &AppModel::backgroundChanged);
        QSignalSpy alerte(model.get(), &AppModel::alerteChanged);
        QSignalSpy watches(model.get(), &AppModel::surveillancesPDFChanged);

        // Handing back the very same list, selection or empty value still emits once for each.
        model->setDocuments(model->documents());
        model->setSelection(model->selection());
        model->setBackground(std::nullopt);
        model->setAlerte(std::nullopt);
        model->setSurveillancesPDF(model->surveillancesPDF());
        QCOMPARE(documents.count(), 1);
        QCOMPARE(selection.count(), 1);
        QCOMPARE(background.count(), 1);
        QCOMPARE(alerte.count(), 1);
        QCOMPARE(watches.count(), 1);

        AlertMessage message;
        message.genre = GenreDialogue::erreur;
        message.titre = QStringLiteral("Titre");
        model->setAlerte(message);
        // The same message set twice gives two more signals, three in all.
        model->setAlerte(message);
        QCOMPARE(alerte.count(), 3);
        QCOMPARE(model->alerte()->titre, QStringLiteral("Titre"));
    }

    void everyMessageIsANewDialog()
    {
        AlertMessage first;
        AlertMessage second;
        // Each message gets a fresh, non-null id when constructed, so two messages with equal text
        // still differ.
        QVERIFY(!first.id.isNull());
        QVERIFY(first.id != second.id);
        // By default a message carries no action label and no action.
        QVERIFY(!first.libelleAction);
        QVERIFY(!first.action);
    }

    void setStateChangesTheFirstDocumentWithThatId()
    {
        const auto model = test::makeHarness().model;
        GoodNotesDocument a = document(QStringLiteral("a"));
        GoodNotesDocument b = document(QStringLiteral("b"));
        GoodNotesDocument twin = document(QStringLiteral("twin"));
        twin.id = b.id; // only the first match is touched
        model->setDocuments({a, b, twin});
        // The spy starts after the list is set, so it counts only the setState calls.
        QSignalSpy documents(model.get(), &AppModel::documentsChanged);

        // Documents start waiting; only the one at index 1, the first with b's id, becomes ready,
        // and the list notifies once.
        model->setState(ProcessingState::pret(), b.id);
        QCOMPARE(documents.count(), 1);
        QCOMPARE(model->documents().at(0).state, ProcessingState::enAttente());
        QCOMPARE(model->documents().at(1).state, ProcessingState::pret());
        QCOMPARE(model->documents().at(2).state, ProcessingState::enAttente());

        // An id that no document has changes nothing and emits nothing, so the count stays at 1.
        model->setState(ProcessingState::echoue(GoodNotesError::aucunePieceJointe()), QUuid::createUuid());
        QCOMPARE(documents.count(), 1);
        QCOMPARE(model->documents().at(0).state, ProcessingState::enAttente());
        QCOMPARE(model->documents().at(1).state, ProcessingState::pret());
    }

    void countLabel_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");
        // French writes zero in the singular, while English, German and Spanish write it in the
        // plural; units are given by their French keys and come out translated.
        QTest::newRow("fr 0 singular") << Langue::francais << 0 << "page" << "0 page";
        QTest::newRow("fr 1") << Langue::francais << 1 << "page" << "1 page";
        QTest::newRow("fr 2") << Langue::francais << 2 << "page" << "2 pages";
        QTest::newRow("en 0 plural") << Langue::anglais << 0 << "page" << "0 pages";
        QTest::newRow("en 1") << Langue::anglais << 1 << "champ" << "1 field";
        QTest::newRow("en 2") << Langue::anglais << 2 << "fichier" << "2 files";
        QTest::newRow("de 0 plural") << Langue::allemand << 0 << "champ" << "0 Felder";
        QTest::newRow("de 1") << Langue::allemand << 1 << "fichier" << "1 Datei";
        QTest::newRow("es 1") << Langue::espagnol << 1 << "page" << "1 página";
        QTest::newRow("es 0 plural") << Langue::espagnol << 0 << "fichier" << "0 archivos";
        // Large counts are written without group separators: 12000, not 12,000.
        QTest::newRow("no grouping") << Langue::anglais << 12000 << "page" << "12000 pages";
    }

    void countLabel()
    {
        QFETCH(Langue, langue);
        QFETCH(int, count);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        const auto model = test::makeHarness().model;
        model->setLangue(langue);
        QCOMPARE(model->countLabel(count, unit), expected);
    }

    void errorMessage_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<GoodNotesError>("error");
        QTest::addColumn<QString>("expected");
        const QString longName = QStringLiteral("attachments/ABCDEFGHIJKLMNOPQRST"); // 20 characters

        // French rows put no-break spaces inside the guillemets and before colons and semicolons;
        // Spanish uses guillemets without spaces, German „…“ and English curly quotes.
        QTest::newRow("illisible fr") << Langue::francais << GoodNotesError::fichierIllisible("Cours.goodnotes")
                                      << "«\u00A0Cours.goodnotes\u00A0» est illisible ou n'est pas une archive ZIP valide.";
        QTest::newRow("illisible es") << Langue::espagnol << GoodNotesError::fichierIllisible("Cours.goodnotes")
                                      << "«Cours.goodnotes» es ilegible o no es un archivo ZIP válido.";
        // A 20-character entry name keeps its first 8 characters plus an ellipsis, and the path
        // before the last slash is dropped.
        QTest::newRow("nonpdf fr shortened") << Langue::francais << GoodNotesError::pieceJointeNonPDF(longName)
                                             << "La pièce jointe «\u00A0ABCDEFGH…\u00A0» n'est pas un PDF.";
        QTest::newRow("nonpdf en shortened") << Langue::anglais << GoodNotesError::pieceJointeNonPDF(longName)
                                             << "Attachment “ABCDEFGH…” is not a PDF.";
        // Exactly twelve characters after the slash are kept whole.
        QTest::newRow("pdfillisible de twelve whole")
            << Langue::allemand << GoodNotesError::pdfIllisible("attachments/ABCDEFGHIJKL")
            << "Der Anhang „ABCDEFGHIJKL“ ist ein nicht lesbares PDF.";
        QTest::newRow("verification es") << Langue::espagnol << GoodNotesError::verificationEchouee(4, "empreinte")
                                         << "Verificación 4: empreinte — operación cancelada.";
        // The library's detail is French whatever the language, and shown in French typography.
        QTest::newRow("verification fr")
            << Langue::francais << GoodNotesError::verificationEchouee(3, "l'entrée « a » est absente")
            << "Vérification 3\u00A0: l'entrée «\u00A0a\u00A0» est absente — opération annulée.";
        QTest::newRow("verification de") << Langue::allemand << GoodNotesError::verificationEchouee(6, "Seiten")
                                         << "Prüfung 6: Seiten — Vorgang abgebrochen.";
        // Sizes are given in bytes: 2000000 reads 2 Mo or 2 MB, and zero is spelled out as a word.
        QTest::newRow("sauvegarde fr") << Langue::francais << GoodNotesError::sauvegardeIncomplete(2000000, 0)
                                       << "La sauvegarde est incomplète (Zéro ko au lieu de 2 Mo) — opération annulée.";
        QTest::newRow("sauvegarde en") << Langue::anglais << GoodNotesError::sauvegardeIncomplete(2000000, 0)
                                       << "The backup is incomplete (Zero KB instead of 2 MB) — operation cancelled.";
        // One byte is written with the singular byte unit, not rounded to kilobytes.
        QTest::newRow("sauvegarde es") << Langue::espagnol << GoodNotesError::sauvegardeIncomplete(2000000, 1)
                                       << "La copia de seguridad está incompleta (1 byte en lugar de 2 MB) — "
                                          "operación cancelada.";
        QTest::newRow("lectureseule en") << Langue::anglais << GoodNotesError::fichierEnLectureSeule("Notes.goodnotes")
                                         << "“Notes.goodnotes” is read-only.";
        // 1500000 bytes shows one decimal, 1,5 in French and German and 1.5 in English, and 250000
        // shows as 250 ko or KB.
        QTest::newRow("espace fr") << Langue::francais << GoodNotesError::espaceDisqueInsuffisant(1500000, 250000)
                                   << "Espace disque insuffisant\u00A0: 1,5 Mo nécessaires, 250 ko disponibles.";
        QTest::newRow("espace de") << Langue::allemand << GoodNotesError::espaceDisqueInsuffisant(1500000, 250000)
                                   << "Nicht genügend Speicherplatz: 1,5 MB benötigt, 250 KB verfügbar.";
        QTest::newRow("espace en") << Langue::anglais << GoodNotesError::espaceDisqueInsuffisant(1500000, 250000)
                                   << "Not enough disk space: 1.5 MB needed, 250 KB available.";
        // An unknown system message is kept in French whatever the language; only its space before
        // the colon becomes a no-break one, and %d and %@ are left untouched.
        QTest::newRow("systeme as it stands") << Langue::anglais
                                           << GoodNotesError::erreurSysteme("Lecture du PDF impossible : %d %@")
                                           << "Lecture du PDF impossible\u00A0: %d %@";
        // The library's failures that the table knows come in the interface's language, with
        // their parts (a name that itself looks like a placeholder stays as it is). The library
        // writes ordinary spaces where the table writes no-break ones.
        QTest::newRow("modifie de") << Langue::allemand
                                    << GoodNotesError::erreurSysteme(
                                           "« Cours.goodnotes » a été modifié par une autre application pendant "
                                           "l'opération ; cette version plus récente a été conservée — opération annulée.")
                                    << "„Cours.goodnotes“ wurde während des Vorgangs von einer anderen Anwendung geändert; "
                                       "diese neuere Version wurde behalten — Vorgang abgebrochen.";
        // The name "%@ ; x.goodnotes" is copied whole, and its own space before the semicolon is
        // not rewritten the way the sentence's punctuation is.
        QTest::newRow("disparu es") << Langue::espagnol
                                    << GoodNotesError::erreurSysteme("« %@ ; x.goodnotes » a été déplacé ou supprimé "
                                                                     "pendant l'opération ; rien n'a été rétabli — "
                                                                     "opération annulée.")
                                    << "«%@ ; x.goodnotes» se movió o se eliminó durante la operación; no se ha restaurado "
                                       "nada — operación cancelada.";
        // Known library messages have their fixed French text replaced, while the system error
        // appended after the colon is kept as is.
        QTest::newRow("bascule en") << Langue::anglais
                                    << GoodNotesError::erreurSysteme("Bascule impossible, l'original est resté en place : "
                                                                     "Operation not permitted")
                                    << "Swap failed, the original stayed in place: Operation not permitted";
        QTest::newRow("proprietaire en")
            << Langue::anglais
            << GoodNotesError::erreurSysteme("« Cours.goodnotes » appartient à un autre utilisateur ou à un groupe dont "
                                             "vous n'êtes pas membre : le remplacer lui ferait changer de propriétaire ; "
                                             "rien n'a été modifié — opération annulée.")
            << "“Cours.goodnotes” belongs to another user, or to a group you are not a member of: replacing it would "
               "change its owner; nothing has been changed — operation cancelled.";
        // French output of a known message still gets no-break spaces where the library wrote
        // ordinary ones.
        QTest::newRow("occupe fr") << Langue::francais
                                   << GoodNotesError::erreurSysteme("« a.goodnotes » est utilisé par une autre application ; "
                                                                    "réessayez quand elle l'aura libéré — opération annulée.")
                                   << "«\u00A0a.goodnotes\u00A0» est utilisé par une autre application\u00A0; réessayez quand elle l'aura "
                                      "libéré — opération annulée.";
        // A temporary folder that could not take what analysis reads is not the document's fault.
        QTest::newRow("temporaire en")
            << Langue::anglais
            << GoodNotesError::erreurSysteme(QStringLiteral("Pas assez de place dans le dossier temporaire «\u00A0/tmp\u00A0» "
                                                            "pour lire ce document\u00A0: 19,2 MB nécessaires, 8,4 MB "
                                                            "disponibles."))
            << "Not enough room in the temporary folder “/tmp” to read this document: 19,2 MB needed, 8,4 MB available.";
        // In this row and the one above, the sizes already inside the library's text, such as 19,2
        // MB, are copied as written rather than reformatted.
        QTest::newRow("temporaire de")
            << Langue::allemand
            << GoodNotesError::erreurSysteme(QStringLiteral("Pas assez de place dans le dossier temporaire «\u00A0/tmp\u00A0» "
                                                            "pour lire ce document\u00A0: 19,2 MB nécessaires, 8,4 MB "
                                                            "disponibles."))
            << "Nicht genügend Platz im temporären Ordner „/tmp“, um dieses Dokument zu lesen: 19,2 MB benötigt, "
               "8,4 MB verfügbar.";
        // The system's own error text after the colon stays as given in every language.
        QTest::newRow("temporaire ecriture es")
            << Langue::espagnol
            << GoodNotesError::erreurSysteme(QStringLiteral("Impossible d'écrire dans le dossier temporaire «\u00A0/var/tmp\u00A0» "
                                                            "pour lire ce document\u00A0: Input/output error"))
            << "No se puede escribir en la carpeta temporal «/var/tmp» para leer este documento: Input/output error";
        // Errors with no parts give a fixed sentence.
        QTest::newRow("aucunepiece es") << Langue::espagnol << GoodNotesError::aucunePieceJointe()
                                        << "No hay ningún PDF de fondo en este documento.";
        QTest::newRow("remplacement fr") << Langue::francais << GoodNotesError::pdfRemplacementIllisible()
                                         << "Le PDF de remplacement est illisible.";
        // Percent signs in a name are printed as they are, not read as format markers.
        QTest::newRow("name with percent") << Langue::anglais << GoodNotesError::fichierIllisible("100% %d.goodnotes")
                                           << "“100% %d.goodnotes” is unreadable or not a valid ZIP archive.";
    }

    void errorMessage()
    {
        QFETCH(Langue, langue);
        QFETCH(GoodNotesError, error);
        QFETCH(QString, expected);
        // A system that speaks the interface's language.
        const test::SystemLocale system{QLocale(langueCode(langue))};
        // Declared after the locale, the model is destroyed first, and the default locale is put
        // back only after that.
        const auto model = test::makeHarness().model;
        model->setLangue(langue);
        QCOMPARE(model->errorMessage(error), expected);
    }

    // Sizes are written as the rows and cards write them, by the system's formatter in the
    // system's locale, whatever the interface language.
    void errorSizesFollowTheSystemLocale_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<QLocale>("system");
        QTest::addColumn<GoodNotesError>("error");
        QTest::addColumn<QString>("expected");
        // Interface and system differ on purpose: the sentence follows the interface and the sizes
        // follow the system, as in 1,5 Mo inside English text.
        QTest::newRow("English interface, French system")
            << Langue::anglais << QLocale(QLocale::French, QLocale::France)
            << GoodNotesError::espaceDisqueInsuffisant(1500000, 250000)
            << "Not enough disk space: 1,5 Mo needed, 250 ko available.";
        QTest::newRow("French interface, English system")
            << Langue::francais << QLocale(QLocale::English, QLocale::UnitedStates)
            << GoodNotesError::sauvegardeIncomplete(1500000, 0)
            << "La sauvegarde est incomplète (Zero KB au lieu de 1.5 MB) — opération annulée.";
    }

    void errorSizesFollowTheSystemLocale()
    {
        QFETCH(Langue, langue);
        QFETCH(QLocale, system);
        QFETCH(GoodNotesError, error);
        QFETCH(QString, expected);
        const test::SystemLocale systemLocale(system);
        const auto model = test::makeHarness().model;
        model->setLangue(langue);
        QCOMPARE(model->errorMessage(error), expected);
    }

    void shortEntryName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString e = QString::fromUtf8("e\u0301"); // one character, two code units
        // Only the part after the last slash counts; up to 12 characters stay whole, and longer
        // names keep their first 8 and an ellipsis.
        QTest::newRow("twenty") << "attachments/ABCDEFGHIJKLMNOPQRST" << "ABCDEFGH…";
        QTest::newRow("twelve whole") << "attachments/ABCDEFGHIJKL" << "ABCDEFGHIJKL";
        QTest::newRow("thirteen shortened") << "attachments/ABCDEFGHIJKLM" << "ABCDEFGH…";
        // A trailing slash is ignored when finding the name.
        QTest::newRow("trailing slash") << "attachments/doc/" << "doc";
        QTest::newRow("no slash") << "fond.pdf" << "fond.pdf";
        QTest::newRow("empty") << "" << "";
        // With nothing but slashes the whole string is the name, so three slashes stay and
        // thirteen shorten to eight plus the ellipsis.
        QTest::newRow("only slashes") << "///" << "///";
        QTest::newRow("only slashes, long") << "/////////////" << "////////…";
        QTest::newRow("combining twelve") << QStringLiteral("attachments/") + e.repeated(12) << e.repeated(12);
        // Characters are counted as the user sees them: thirteen accented e's, 26 code units, keep
        // eight of them, that is 16 code units, before the ellipsis.
        QTest::newRow("combining thirteen") << QStringLiteral("attachments/") + e.repeated(13)
                                            << e.repeated(8) + QStringLiteral("…");
    }

    void shortEntryName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(palimor::shortEntryName(path), expected);
    }

    void installedDoublesAreTheOnesUsed()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        // One scripted answer, so the second open panel below finds the queue empty and answers as
        // a cancel.
        harness.panels->openAnswers.enqueue({QStringLiteral("/tmp/a.goodnotes")});

        OpenPanelOptions options;
        options.message = QStringLiteral("m");
        QCOMPARE(model.filePanels().runOpenPanel(options), QStringList{QStringLiteral("/tmp/a.goodnotes")});
        // The double saw exactly the options that were passed.
        QCOMPARE(harness.panels->openRequests, QList<OpenPanelOptions>{options});
        QVERIFY(model.filePanels().runOpenPanel(options).isEmpty());
        model.workspace().openURL(QStringLiteral("/tmp/x.pdf"));
        QCOMPARE(harness.workspace->opened, QStringList{QStringLiteral("/tmp/x.pdf")});
        // The updater was built with an empty address, which the update controller reports as its
        // feed.
        QCOMPARE(model.misesAJour()->controleur()->feedURL(), QUrl());
    }
};

// Creates the application object the test needs, then runs every private slot in order, once for
// each of its data rows.
QTEST_MAIN(TestAppModel)
#include "tst_appmodel.moc"
