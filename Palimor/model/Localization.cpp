/*
 * Looks up interface texts by key and language, fills printf-style placeholders from a list of
 * arguments, and adjusts French spacing. formatText walks the format once, copying plain
 * characters and replacing each recognized placeholder. Sequential placeholders draw from a
 * counter that positional ones never advance.
 */
#include "Localization.h"

namespace palimor {

QString localized(const QString& key, Langue langue)
{
    const LocalizationTable& table = localizationTable();
    const auto found = table.constFind(key);
    if (found == table.constEnd())
        return key;
    const QStringList& texts = found.value();
    // The enumerator order is the column order, so English (1) takes the second text. A shorter
    // row falls back to French at index 0, and an empty row gives an empty string through value().
    const qsizetype index = static_cast<qsizetype>(langue);
    if (index < texts.size())
        return texts.at(index);
    return texts.value(0);
}

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QString formatText(const QString& format, const QVariantList& arguments)
{
    QString out;
    out.reserve(format.size() + 16 * arguments.size());
    qsizetype nextSequential = 0;
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype p = i + 1;
        // "%%" emits one percent sign and uses no argument.
        if (p < n && format.at(p) == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            i = p + 1;
            continue;
        }

        // Optional argument position: digits followed by "$".
        qsizetype position = -1;
        qsizetype q = p;
        while (q < n && isDigit(format.at(q)))
            ++q;
        // Digits count as a position only when a "$" follows them. "%12d" has none, so the digit
        // becomes the conversion, is unknown, and the whole text stays verbatim.
        if (q > p && q < n && format.at(q) == QLatin1Char('$')) {
            // Positions are 1-based in the text, so "%2$d" reads arguments[1].
            position = format.mid(p, q - p).toLongLong() - 1;
            p = q + 1;
        }

        // Optional precision, for floating-point numbers.
        int precision = -1;
        if (p < n && format.at(p) == QLatin1Char('.')) {
            qsizetype r = p + 1;
            while (r < n && isDigit(format.at(r)))
                ++r;
            // A dot without digits, as in "%.f", gives precision 0, because an empty string
            // converts to 0.
            precision = format.mid(p + 1, r - p - 1).toInt();
            p = r;
        }

        // Length modifiers carry no meaning here: arguments know their own type.
        while (p < n && (format.at(p) == QLatin1Char('l') || format.at(p) == QLatin1Char('q')
                         || format.at(p) == QLatin1Char('h') || format.at(p) == QLatin1Char('z')))
            ++p;

        // A format that ends inside a placeholder, such as "abc%l", keeps that tail verbatim.
        if (p >= n) {
            out.append(format.mid(start));
            break;
        }
        const QChar conversion = format.at(p);
        const bool known = conversion == QLatin1Char('@') || conversion == QLatin1Char('d')
            || conversion == QLatin1Char('i') || conversion == QLatin1Char('u')
            || conversion == QLatin1Char('f');
        // An unknown conversion such as "%s" is copied with its position and modifiers and uses no
        // argument.
        if (!known) {
            out.append(format.mid(start, p + 1 - start));
            i = p + 1;
            continue;
        }
        // In "%2$@ %@", the second placeholder reads arguments[0].
        const qsizetype index = position >= 0 ? position : nextSequential++;
        if (index < 0 || index >= arguments.size()) {
            out.append(format.mid(start, p + 1 - start));
            i = p + 1;
            continue;
        }
        const QVariant& argument = arguments.at(index);
        // "%f" defaults to six decimals, so 2.5 gives "2.500000", and with "%.1f" it gives "2.5".
        if (conversion == QLatin1Char('@'))
            out.append(argument.toString());
        else if (conversion == QLatin1Char('u'))
            out.append(QString::number(argument.toULongLong()));
        else if (conversion == QLatin1Char('f'))
            out.append(QString::number(argument.toDouble(), 'f', precision < 0 ? 6 : precision));
        else
            out.append(QString::number(argument.toLongLong()));
        i = p + 1;
    }
    return out;
}

QString withFrenchSpacing(QString text)
{
    const QChar space(QLatin1Char(' '));
    const auto signAfter = [&text](qsizetype i) {
        return i < text.size() && QStringView(u"»:;!?").contains(text.at(i));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "« Oui ! »" gets three no-break spaces: after «, before !, and before ».
        if (text.at(i) == space && ((i > 0 && text.at(i - 1) == QChar(0x00AB)) || signAfter(i + 1)))
            text[i] = QChar(0x00A0);
    }
    return text;
}

} // namespace palimor
