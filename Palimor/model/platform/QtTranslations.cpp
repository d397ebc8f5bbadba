#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace palimor {

void QtTranslations::apply(Langue langue)
{
    // "qt_xx" gathers the catalogues of every Qt module installed, widgets included.
    auto next = std::make_unique<QTranslator>();
    const bool loaded = next->load(QStringLiteral("qt_") + langueCode(langue),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The catalogue in force leaves first, so that a missing one falls back to English rather
    // than to the previous language.
    m_translator.reset();
    if (loaded && QCoreApplication::installTranslator(next.get()))
        m_translator = std::move(next);
}

} // namespace palimor
