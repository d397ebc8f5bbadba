/*
 * Turns a byte count into short localized text: a fixed word for zero and for one byte, a plain
 * count below 1000, and above that a number in decimal units (1 KB = 1000 bytes) rounded to the
 * unit's decimals, with trailing zeros trimmed. The words come from the locale's language, with
 * English for any language not listed, while the digits and the decimal point follow the full
 * locale.
 */
#include "palimor/ByteCount.h"

#include <array>
#include <cmath>

namespace palimor {

namespace {

struct UnitWords {
    QString zero;
    QString oneByte;
    QString bytes; // "%1 bytes"
    // Indexed by the same unit number as kDecimals, so the climb to a larger unit stops at the
    // last entry.
    std::array<QString, 5> units; // KB, MB, GB, TB, PB
};

const UnitWords& wordsFor(QLocale::Language language)
{
    static const UnitWords english{QStringLiteral("Zero KB"), QStringLiteral("1 byte"), QStringLiteral("%1 bytes"),
                                   {QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                    QStringLiteral("TB"), QStringLiteral("PB")}};
    static const UnitWords french{QStringLiteral("Zéro ko"), QStringLiteral("1 octet"), QStringLiteral("%1 octets"),
                                  {QStringLiteral("ko"), QStringLiteral("Mo"), QStringLiteral("Go"),
                                   QStringLiteral("To"), QStringLiteral("Po")}};
    static const UnitWords german{QStringLiteral("Null KB"), QStringLiteral("1 Byte"), QStringLiteral("%1 Byte"),
                                  {QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                   QStringLiteral("TB"), QStringLiteral("PB")}};
    static const UnitWords spanish{QStringLiteral("Cero KB"), QStringLiteral("1 byte"), QStringLiteral("%1 bytes"),
                                   {QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                    QStringLiteral("TB"), QStringLiteral("PB")}};
    switch (language) {
    case QLocale::French:
        return french;
    case QLocale::German:
        return german;
    case QLocale::Spanish:
        return spanish;
    default:
        return english;
    }
}

// Decimals shown per unit: kilobytes whole, megabytes one, larger two.
constexpr std::array<int, 5> kDecimals{0, 1, 2, 2, 2};

} // namespace

QString formatByteCount(quint64 bytes, const QLocale& locale)
{
    const UnitWords& words = wordsFor(locale.language());
    if (bytes == 0)
        return words.zero;
    if (bytes == 1)
        return words.oneByte;
    if (bytes < 1000)
        return words.bytes.arg(bytes);

    double value = double(bytes) / 1000.0;
    std::size_t unit = 0;
    // Rounds at the current unit's precision and climbs one unit whenever the rounded figure
    // reaches 1000. For example, 1,499,999 bytes is 1499.999 KB, which rounds to 1500; that figure
    // is 1000 or more, so the value becomes 1.499999 MB, and at one decimal it shows as 1.5 MB.
    for (;;) {
        const double scale = std::pow(10.0, kDecimals[unit]);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes rounds to 1000 KB: show it as 1 MB instead.
        if (rounded >= 1000.0 && unit + 1 < words.units.size()) {
            value /= 1000.0;
            ++unit;
            continue;
        }
        QString number = locale.toString(rounded, 'f', kDecimals[unit]);
        // Trimming is done only when the unit shows decimals, because a whole figure such as 10 KB
        // must keep its zeros; 2.00 becomes 2.
        if (kDecimals[unit] > 0) {
            // The locale's own point is used so that French "1,50" trims to "1,5".
            const QString point = locale.decimalPoint();
            while (number.endsWith(QLatin1Char('0')))
                number.chop(1);
            if (number.endsWith(point))
                number.chop(point.size());
        }
        return number + QLatin1Char(' ') + words.units[unit];
    }
}

} // namespace palimor
