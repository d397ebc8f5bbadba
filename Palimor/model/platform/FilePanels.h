#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace palimor {

// Settings of a panel that chooses existing files.
struct OpenPanelOptions {
    bool allowsMultipleSelection = false;
    // File name extensions accepted, without the dot ("goodnotes", "pdf"); empty: any file.
    QStringList allowedExtensions;
    // What the panel asks, and the title of its confirm button.
    QString message;
    QString prompt;

    bool operator==(const OpenPanelOptions&) const = default;
};

// Settings of a panel that chooses where to save a file.
struct SavePanelOptions {
    QStringList allowedExtensions;
    QString proposedName;
    QString message;
    QString prompt;

    bool operator==(const SavePanelOptions&) const = default;
};

// The modal file panels the model asks the user with. Folders are never chosen.
class FilePanels {
public:
    virtual ~FilePanels() = default;

    // The chosen files in the panel's order; empty when the user cancelled.
    virtual QStringList runOpenPanel(const OpenPanelOptions& options) = 0;
    // The chosen destination; nothing when the user cancelled.
    virtual std::optional<QString> runSavePanel(const SavePanelOptions& options) = 0;
};

// The desktop's own file dialogs.
class SystemFilePanels : public FilePanels {
public:
    QStringList runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QString> runSavePanel(const SavePanelOptions& options) override;
};

} // namespace palimor
