import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The preferences: the interface language, applied at once and remembered, and the
// software updates (automatic checks, the last check, a check now).
FocusScope {
    id: sheet

    // Fixed texts, each name in its own language, in the order of the languages.
    readonly property var langues: [
        { flag: "\u{1F1EB}\u{1F1F7}", name: "Français" },
        { flag: "\u{1F1FA}\u{1F1F8}", name: "English (US)" },
        { flag: "\u{1F1E9}\u{1F1EA}", name: "Deutsch" },
        { flag: "\u{1F1EA}\u{1F1F8}", name: "Español" }
    ]
    readonly property var misesAJour: SheetsBridge.misesAJour

    function close() {
        SheetsBridge.afficheReglages = false
    }

    function selectLanguage(index) {
        SheetsBridge.langue = index
    }

    function checkNow() {
        SheetsBridge.checkNow()
    }

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 40
    focus: true

    Keys.onEscapePressed: close()

    Component.onCompleted: forceActiveFocus()

    AuroraBackground {
        anchors.fill: parent
    }

    component SectionTitle: RowLayout {
        property string symbol
        property color tint
        property string text

        spacing: 6

        Symbol {
            name: parent.symbol
            size: Appearance.px(11.5)
            font.weight: Font.Bold
            color: parent.tint
        }

        Text {
            text: parent.text
            textFormat: Text.PlainText
            font.pixelSize: Appearance.px(12.5)
            font.weight: Font.Bold
            color: Appearance.secondaryText
        }
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: sheet.width - 40
        spacing: 16

        PremiumHeader {
            objectName: "header"
            Layout.fillWidth: true
            icon: "gearshape.fill"
            titre: SheetsBridge.tr("settings.title")
            sousTitre: SheetsBridge.tr("settings.subtitle")
            trailing: CircleIconButton {
                objectName: "closeButton"
                systemName: "xmark"
                color: Palette.dangerRed
                size: 34
                help: SheetsBridge.tr("common.close")
                onAction: sheet.close()
            }
        }

        SectionTitle {
            objectName: "languageTitle"
            Layout.leftMargin: 2
            symbol: "globe"
            tint: Palette.infoBlue
            text: SheetsBridge.tr("settings.language")
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 9

            Repeater {
                model: sheet.langues

                SelectableCardRow {
                    id: row
                    required property var modelData
                    required property int index

                    objectName: "languageRow" + index
                    Layout.fillWidth: true
                    selected: SheetsBridge.langue === index
                    onTapped: sheet.selectLanguage(index)

                    rowContent: RowLayout {
                        spacing: 12

                        Text {
                            text: row.modelData.flag
                            textFormat: Text.PlainText
                            font.pixelSize: 22
                        }

                        Text {
                            objectName: "languageName"
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            font.pixelSize: Appearance.px(13.5)
                            font.weight: Font.DemiBold
                            color: Appearance.primaryText
                        }

                        Symbol {
                            objectName: "selectedMark"
                            visible: row.selected
                            name: "checkmark.circle.fill"
                            size: 19
                            color: Palette.successGreen
                        }
                    }
                }
            }
        }

        Text {
            objectName: "instantNote"
            Layout.fillWidth: true
            Layout.leftMargin: 2
            text: SheetsBridge.tr("settings.instant")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Appearance.px(11.5)
            font.weight: Font.Medium
            color: Appearance.secondaryText
        }

        SectionTitle {
            objectName: "updatesTitle"
            Layout.leftMargin: 2
            Layout.topMargin: 4
            symbol: "arrow.triangle.2.circlepath"
            tint: Palette.successGreen
            text: SheetsBridge.tr("upd.title")
        }

        GlassCard {
            objectName: "updatesCard"
            Layout.fillWidth: true
            cornerRadius: 14
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12

            content: ColumnLayout {
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    Text {
                        Layout.fillWidth: true
                        text: SheetsBridge.tr("upd.auto")
                        textFormat: Text.PlainText
                        font.pixelSize: Appearance.px(13.5)
                        font.weight: Font.DemiBold
                        color: Appearance.primaryText
                    }

                    T.Switch {
                        id: autoSwitch
                        objectName: "autoSwitch"
                        function followSetting() {
                            return sheet.misesAJour ? sheet.misesAJour.verificationAuto : false
                        }

                        checked: followSetting()
                        enabled: sheet.misesAJour !== null
                        onToggled: {
                            sheet.misesAJour.verificationAuto = checked
                            // A toggle replaces the binding; the switch keeps following the
                            // setting, which may also change outside the sheet.
                            checked = Qt.binding(followSetting)
                        }
                        implicitWidth: 38
                        implicitHeight: 22

                        indicator: Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: autoSwitch.checked ? Palette.successGreen : Appearance.faded(Appearance.systemGrey, 0.35)
                            Behavior on color { ColorAnimation { duration: 150 } }

                            Rectangle {
                                width: parent.height - 4
                                height: width
                                radius: width / 2
                                y: 2
                                x: autoSwitch.checked ? parent.width - width - 2 : 2
                                color: "white"
                                border.width: 0.5
                                border.color: Qt.rgba(0, 0, 0, 0.12)
                                Behavior on x { ResponseSpring { response: 0.25; dampingFraction: 0.8 } }
                            }
                        }

                        HandCursorModifier {}
                    }
                }

                Text {
                    objectName: "autoDetail"
                    Layout.fillWidth: true
                    text: SheetsBridge.tr("upd.auto.detail")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Appearance.px(11.5)
                    font.weight: Font.Medium
                    color: Appearance.secondaryText
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10

                    Text {
                        objectName: "lastCheck"
                        Layout.fillWidth: true
                        text: SheetsBridge.lastCheckText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Appearance.px(11.5)
                        font.weight: Font.Medium
                        color: Appearance.secondaryText
                    }

                    PremiumSecondaryButtonStyle {
                        objectName: "checkNowButton"
                        text: SheetsBridge.tr("upd.now")
                        symbol: "arrow.triangle.2.circlepath"
                        tint: Palette.successGreen
                        enabled: sheet.misesAJour ? sheet.misesAJour.peutVerifier : false
                        onClicked: sheet.checkNow()
                    }
                }
            }
        }
    }
}
