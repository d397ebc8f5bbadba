#pragma once

#include <QByteArray>
#include <QString>

// Helpers for the preview-reference tests.
namespace palimor::ApercuSupport {

// Whether files in the folder can carry "user." extended attributes.
bool filesystemHasUserAttributes(const QString& folder);

// The red, green and blue bytes of a pixel buffer, the fourth byte of each pixel left out.
QByteArray colourBytes(const QByteArray& buffer);

} // namespace palimor::ApercuSupport
