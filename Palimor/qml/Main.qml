import QtQuick
import QtQuick.Window

Window {
    id: window
    title: "Palimor"
    width: 900
    height: 700
    minimumWidth: 700
    minimumHeight: 520
    visible: true
}
