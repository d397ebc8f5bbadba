#include "FilePanels.h"

#include <QFileDialog>

namespace palimor {

namespace {

// "*.goodnotes *.GOODNOTES": the desktop's dialogs match name filters case-sensitively.
QStringList nameFilters(const QStringList& extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension.toLower();
        if (extension.toUpper() != extension.toLower())
            patterns << QStringLiteral("*.") + extension.toUpper();
    }
    return {patterns.join(QLatin1Char(' '))};
}

void applyTexts(QFileDialog& dialog, const QString& message, const QString& prompt)
{
    if (!message.isEmpty())
        dialog.setWindowTitle(message);
    if (!prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, prompt);
}

} // namespace

QStringList SystemFilePanels::runOpenPanel(const OpenPanelOptions& options)
{
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    const QStringList filters = nameFilters(options.allowedExtensions);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    applyTexts(dialog, options.message, options.prompt);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

std::optional<QString> SystemFilePanels::runSavePanel(const SavePanelOptions& options)
{
    QFileDialog dialog;
    // Qt's own panel on every desktop. A desktop's panel (GTK's, the portal's) asks about
    // replacing the name as typed, and Qt adds the default suffix only once it has closed: a
    // file of that other name would be replaced without anyone being asked.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = nameFilters(options.allowedExtensions);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // Added to a name typed without any suffix before the panel asks about replacing a
        // file, so the name it returns is the one it asked about, and the one written.
        dialog.setDefaultSuffix(options.allowedExtensions.constFirst());
    }
    if (!options.proposedName.isEmpty())
        dialog.selectFile(options.proposedName);
    applyTexts(dialog, options.message, options.prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.constFirst().isEmpty())
        return std::nullopt;
    return chosen.constFirst();
}

} // namespace palimor
