#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace palimor {

// Kept in a namespace of its own so that the enumeration can carry meta-object data
// (QML and properties see it) without claiming the meta-object of namespace palimor.
namespace LangueType {
Q_NAMESPACE

// The four interface languages, in the order of the text table's columns and of the
// settings sheet.
enum class Langue { francais, anglais, allemand, espagnol };
Q_ENUM_NS(Langue)
} // namespace LangueType

using Langue = LangueType::Langue;

// The two-letter code that identifies a language and is what gets stored.
QString langueCode(Langue langue);

// Exact, case-sensitive match with one of the four codes; anything else is no language.
std::optional<Langue> langueFromCode(const QString& code);

// The four languages in order.
QList<Langue> allLangues();

} // namespace palimor
