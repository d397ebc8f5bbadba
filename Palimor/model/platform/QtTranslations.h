#pragma once

#include "Langue.h"

#include <QTranslator>

#include <memory>

namespace palimor {

// Qt's own texts (file panels, message boxes, standard buttons) in one of the interface
// languages, from the catalogues that come with Qt. Only one catalogue is in force at a time;
// it leaves the application when this object goes.
class QtTranslations {
public:
    QtTranslations() = default;
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Puts the language's catalogue in force. Without one, Qt's texts are in English.
    void apply(Langue langue);

private:
    std::unique_ptr<QTranslator> m_translator;
};

} // namespace palimor
