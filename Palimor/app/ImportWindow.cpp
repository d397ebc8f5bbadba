#include <QtQml/qqmlextensionplugin.h>

// The window's module is a static library: a program that links it must import its plugin.
Q_IMPORT_QML_PLUGIN(PalimorPlugin)
