/*
 * Qt tests for the localization layer: the ordered language list and its two-letter codes, exact
 * code parsing, the shape and typography of the translation table, French no-break spacing, key
 * lookup, and the printf-like formatter. Table tests walk localizationTable(), where each key maps
 * to four texts in language order, with French at index 0 used as the reference. The
 * placeholders() helper turns a text into sorted position:conversion pairs, so translations can be
 * compared even when they reorder arguments. Each slot stands alone and shares no state.
 */
#include "Langue.h"
#include "Localization.h"
#include "platform/Updater.h"

#include <QRegularExpression>
#include <QTest>

using namespace palimor;

namespace {

// The placeholders of a text as (argument number, conversion) pairs, sorted, so that two
// translations that name the same arguments in another order compare equal.
QStringList placeholders(const QString& text)
{
    // Matches an optional positional "N$", an optional ".N" precision, an optional ll, l or q
    // length, then one conversion among @ d f i u %. Only the position and the conversion reach
    // the result, so "%.1f" and "%f" compare equal.
    static const QRegularExpression pattern(QStringLiteral("%(?:(\\d+)\\$)?(?:\\.\\d+)?(?:ll|l|q)?([@dfiu%])"));
    QStringList found;
    int sequential = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // "%%" is a literal percent sign, so it is skipped and does not advance the sequential
        // counter.
        if (match.captured(2) == QLatin1String("%"))
            continue;
        // Unnumbered placeholders take positions 1, 2, … in order of appearance, while numbered
        // ones keep their own number. For example "%d/%d" gives 1:d and 2:d, and "%2$@ — %1$@"
        // gives 2:@ and 1:@. A repeated "%1$@" appears twice, so repeats also have to match.
        const int position = match.captured(1).isEmpty() ? ++sequential : match.captured(1).toInt();
        QString conversion = match.captured(2);
        // Treats %i as %d so the two spellings of an integer compare equal.
        if (conversion == QLatin1String("i"))
            conversion = QStringLiteral("d");
        found << QStringLiteral("%1:%2").arg(position).arg(conversion);
    }
    // Plain string sort, so "10:d" comes before "2:d". Both sides are sorted the same way, so the
    // comparison stays consistent.
    found.sort();
    return found;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name.
class TestLocalization : public QObject {
    Q_OBJECT

private slots:
    void languagesInOrderWithTheirCodes()
    {
        const QList<Langue> all = allLangues();
        // The exact order is checked, and the codes below must follow that same order.
        QCOMPARE(all, (QList<Langue>{Langue::francais, Langue::anglais, Langue::allemand, Langue::espagnol}));
        QStringList codes;
        for (const Langue langue : all)
            codes << langueCode(langue);
        QCOMPARE(codes, (QStringList{"fr", "en", "de", "es"}));
    }

    void parsingIsExact_data()
    {
        QTest::addColumn<QString>("code");
        // Parsing must be exact: case, region suffixes, padding and the empty string all fail.
        QTest::addColumn<int>("expected"); // -1: no language
        QTest::newRow("fr") << "fr" << int(Langue::francais);
        QTest::newRow("en") << "en" << int(Langue::anglais);
        QTest::newRow("de") << "de" << int(Langue::allemand);
        QTest::newRow("es") << "es" << int(Langue::espagnol);
        QTest::newRow("capitals") << "DE" << -1;
        QTest::newRow("mixed case") << "Fr" << -1;
        QTest::newRow("region suffix") << "de-DE" << -1;
        QTest::newRow("underscore region") << "es_ES" << -1;
        QTest::newRow("padded") << " en" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("other language") << "it" << -1;
    }

    void parsingIsExact()
    {
        QFETCH(QString, code);
        QFETCH(int, expected);
        const std::optional<Langue> parsed = langueFromCode(code);
        // A negative expectation means no language. Any other value is cast back to Langue and
        // compared with the parsed optional.
        if (expected < 0)
            QVERIFY(!parsed.has_value());
        else
            QCOMPARE(parsed, std::optional<Langue>(Langue(expected)));
    }

    void tableHoldsEveryKeyInFourLanguages()
    {
        const LocalizationTable& table = localizationTable();
        // The exact key count, so adding or removing a key means updating this number. Each key
        // needs four texts, and none may be blank after trimming.
        QCOMPARE(table.size(), 182);
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            QVERIFY2(it.value().size() == 4, qPrintable(it.key()));
            for (const QString& text : it.value())
                QVERIFY2(!text.trimmed().isEmpty(), qPrintable(it.key()));
        }
    }

    void translationsUseTheSamePlaceholders()
    {
        const LocalizationTable& table = localizationTable();
        int withPlaceholders = 0;
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            // French is the reference. Languages 1 to 3 must yield the same sorted placeholder
            // list.
            const QStringList french = placeholders(it.value().at(0));
            if (!french.isEmpty())
                ++withPlaceholders;
            for (int i = 1; i < 4; ++i)
                QVERIFY2(placeholders(it.value().at(i)) == french,
                         qPrintable(it.key() + QStringLiteral(" in language ") + QString::number(i)));
        }
        // The families of counted and composed messages all carry arguments.
        QCOMPARE(withPlaceholders, 48);
    }

    void textsUseTypographicCharacters()
    {
        const LocalizationTable& table = localizationTable();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            for (const QString& text : it.value()) {
                // Rejects three dots, straight double quotes and '{' in every language.
                QVERIFY2(!text.contains(QLatin1String("...")), qPrintable(it.key()));
                QVERIFY2(!text.contains(QLatin1Char('"')), qPrintable(it.key()));
                QVERIFY2(!text.contains(QLatin1Char('{')), qPrintable(it.key()));
            }
        }
    }

    // French typography: a no-break space after « and before », and before : ; ! ? wherever a
    // space stands there, so that no line starts or ends on the sign alone.
    void frenchTextsKeepTheirSignsWithTheirWords()
    {
        const QChar noBreak(0x00A0);
        const LocalizationTable& table = localizationTable();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            const QString& text = it.value().at(0);
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                const QChar before = i > 0 ? text.at(i - 1) : QChar();
                const QChar after = i + 1 < text.size() ? text.at(i + 1) : QChar();
                // Context for a failure message: up to 12 characters before the sign and 24 in
                // all. mid() stops at the end of the text.
                const QString where = it.key() + QStringLiteral(": …") + text.mid(std::max<qsizetype>(0, i - 12), 24);
                // U+00AB must be followed by U+00A0, and U+00BB must be preceded by it.
                if (c == QChar(0x00AB))
                    QVERIFY2(after == noBreak, qPrintable(where));
                else if (c == QChar(0x00BB))
                    QVERIFY2(before == noBreak, qPrintable(where));
                else if (QStringView(u":;!?").contains(c) && before.isSpace())
                    QVERIFY2(before == noBreak, qPrintable(where));
            }
        }
    }

    void withFrenchSpacing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("guillemets and signs")
            << "« a » : b ; c ! d ?" << "«\u00A0a\u00A0»\u00A0: b\u00A0; c\u00A0! d\u00A0?";
        QTest::newRow("no space, no change") << "https://x «a» 12:30" << "https://x «a» 12:30";
        // Only the space right next to a sign is replaced. In "a  »" the first space stays, and a
        // dash has no rule, so the spaces around it stay too.
        QTest::newRow("other spaces stay") << "« a  » —  b" << "«\u00A0a \u00A0» —  b";
    }

    void withFrenchSpacing()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(palimor::withFrenchSpacing(text), expected);
    }

    // Nothing names a program or a signature this system does not have: files are shown in
    // the desktop's file manager, and the update check only announces a newer version.
    void textsTrueOnThisSystem()
    {
        const LocalizationTable& table = localizationTable();
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            for (const QString& text : it.value()) {
                // Both banned words are matched as substrings in all four languages, and the
                // second one ignores case.
                QVERIFY2(!text.contains(QLatin1String("Finder")), qPrintable(it.key()));
                QVERIFY2(!text.contains(QLatin1String("notari"), Qt::CaseInsensitive), qPrintable(it.key()));
            }
        }
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("langue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("state.pret fr") << "state.pret" << int(Langue::francais) << "Prêt";
        QTest::newRow("state.pret en") << "state.pret" << int(Langue::anglais) << "Ready";
        QTest::newRow("state.pret de") << "state.pret" << int(Langue::allemand) << "Bereit";
        QTest::newRow("state.pret es") << "state.pret" << int(Langue::espagnol) << "Listo";
        // Lookup returns the stored text with its no-break spaces and %@ untouched, so formatting
        // happens separately.
        QTest::newRow("guillemets") << "alert.nobackup.msg" << int(Langue::francais)
                                    << "Aucune sauvegarde n'existe pour «\u00A0%@\u00A0».";
        QTest::newRow("German quotes") << "alert.extract.msg" << int(Langue::allemand)
                                       << "Das Hintergrund-PDF von „%@“ konnte nicht gelesen werden.";
        QTest::newRow("credits fr") << "credits.prefix" << int(Langue::francais) << "Créé avec ❤️ par ";
        QTest::newRow("credits en") << "credits.prefix" << int(Langue::anglais) << "Made with ❤️ by ";
        QTest::newRow("paragraphs") << "help.2.body" << int(Langue::anglais)
                                    << "Each processed file keeps its original name. An intact copy is created next "
                                       "to it, named NAME.backup.goodnotes. An existing backup is never overwritten: "
                                       "on a second pass, the copy is named NAME.backup-2.goodnotes, then -3, and so "
                                       "on.\n\nThe blue button on a row, or a right-click, restores a document from "
                                       "one of its backups.";
        QTest::newRow("reveal fr") << "row.reveler" << int(Langue::francais) << "Afficher dans le gestionnaire de fichiers";
        QTest::newRow("reveal en") << "row.reveler" << int(Langue::anglais) << "Show in File Manager";
        QTest::newRow("reveal de") << "row.reveler" << int(Langue::allemand) << "Im Dateimanager zeigen";
        QTest::newRow("reveal es") << "row.reveler" << int(Langue::espagnol) << "Mostrar en el gestor de archivos";
        // An unknown key comes back as the key itself, and an empty key gives an empty string.
        QTest::newRow("unknown key") << "state.inconnu" << int(Langue::allemand) << "state.inconnu";
        QTest::newRow("empty key") << "" << int(Langue::espagnol) << "";
    }

    void lookup()
    {
        QFETCH(QString, key);
        QFETCH(int, langue);
        QFETCH(QString, expected);
        QCOMPARE(localized(key, Langue(langue)), expected);
    }

    void creditsKeepTheirTrailingSpace()
    {
        for (const Langue langue : allLangues()) {
            const QString text = localized(QStringLiteral("credits.prefix"), langue);
            // The trailing space is part of the prefix. A name is appended right after it, so
            // trimming the text would glue it to that name.
            QVERIFY(text.endsWith(QLatin1Char(' ')));
            QVERIFY(text.contains(QString::fromUtf8("\u2764\uFE0F")));
        }
    }

    void updateDetailNamesTheFeedHost()
    {
        // The detail text must name the host of the configured update feed. The expected strings
        // are built from that host, so changing the feed changes the text.
        const QString host = Updater::configuredFeedURL().host();
        QVERIFY(!host.isEmpty());
        QCOMPARE(localized(QStringLiteral("upd.auto.detail"), Langue::anglais),
                 QStringLiteral("Once a day, from ") + host
                     + QStringLiteral(". Only the installed version number is sent; nothing is downloaded or "
                                      "installed: a newer version is only announced."));
        QCOMPARE(localized(QStringLiteral("upd.auto.detail"), Langue::francais),
                 QStringLiteral("Une fois par jour, auprès d'") + host
                     + QStringLiteral(". Seul le numéro de version installé est transmis\u00A0; rien n'est téléchargé ni "
                                      "installé\u00A0: une version plus récente est seulement annoncée."));
        for (const Langue langue : allLangues())
            QVERIFY(localized(QStringLiteral("upd.auto.detail"), langue).contains(host));
    }

    void germanDimensionWarningNamesTheCountFirst()
    {
        // The first argument is the size and the second is the count. German puts the count first,
        // which shows it uses positional placeholders.
        const QVariantList arguments{QStringLiteral("4.5 pt"), QStringLiteral("2 files")};
        for (const Langue langue : allLangues()) {
            const QString text = formatText(localized(QStringLiteral("warn.dim"), langue), arguments);
            const qsizetype size = text.indexOf(QLatin1String("4.5 pt"));
            const qsizetype count = text.indexOf(QLatin1String("2 files"));
            QVERIFY(size >= 0 && count >= 0);
            // The count comes before the size only in German. In every other language the size
            // comes first.
            QCOMPARE(count < size, langue == Langue::allemand);
        }
        QCOMPARE(formatText(localized(QStringLiteral("warn.dim"), Langue::allemand), arguments),
                 QStringLiteral("Die Seitenmaße weichen bei 2 files um 4.5 pt ab (Toleranz: 2 pt). Anmerkungen "
                                "können gegenüber dem neuen Hintergrund verschoben sein."));
    }

    void formatting_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sequential") << "Traitement… %d/%d" << QVariantList{3, 7} << "Traitement… 3/7";
        // Numbers are written without thousands separators.
        QTest::newRow("no grouping") << "%d fichiers" << QVariantList{1234567} << "1234567 fichiers";
        QTest::newRow("negative") << "%d" << QVariantList{-4} << "-4";
        QTest::newRow("64-bit") << "%lld" << QVariantList{qint64(9000000000LL)} << "9000000000";
        QTest::newRow("text") << "« %@ »" << QVariantList{QStringLiteral("Cours")} << "« Cours »";
        QTest::newRow("positions reordered") << "%2$@ — %1$@" << QVariantList{"a", "b"} << "b — a";
        QTest::newRow("positional number") << "%1$d remplacés, %2$d en échec" << QVariantList{4, 1}
                                           << "4 remplacés, 1 en échec";
        QTest::newRow("argument used twice") << "%1$@/%1$@" << QVariantList{"x"} << "x/x";
        // "%.1f" rounds to one decimal, so 2.46 becomes 2.5.
        QTest::newRow("precision") << "%.1f pt" << QVariantList{2.46} << "2.5 pt";
        QTest::newRow("percent") << "100 %% — %d" << QVariantList{5} << "100 % — 5";
        // A placeholder with no matching argument is left as written.
        QTest::newRow("missing argument stays") << "%1$@ et %2$@" << QVariantList{"a"} << "a et %2$@";
        // An unsupported conversion stays literal and uses up no argument, so 7 goes to %d.
        QTest::newRow("unknown conversion stays") << "%s et %d" << QVariantList{7} << "%s et 7";
        // A lone percent sign at the end stays as it is.
        QTest::newRow("trailing percent") << "50%" << QVariantList{} << "50%";
        // Extra arguments are ignored.
        QTest::newRow("no placeholders") << "Prêt" << QVariantList{1} << "Prêt";
    }

    void formatting()
    {
        QFETCH(QString, format);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(formatText(format, arguments), expected);
    }
};

// Generates a main() without a GUI application. The moc include is needed because Q_OBJECT is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
