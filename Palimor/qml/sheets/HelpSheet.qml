import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The help: six cards that explain the application, scrolling between a fixed header and
// footer.
FocusScope {
    id: sheet

    // Title key, body key, symbol, colour; fixed when the sheet is made.
    readonly property var cartes: [
        { titre: "help.1.title", corps: "help.1.body", symbole: "doc.on.doc.fill", couleur: Palette.accentBlue },
        { titre: "help.2.title", corps: "help.2.body", symbole: "shield.fill", couleur: Palette.successGreen },
        { titre: "help.3.title", corps: "help.3.body", symbole: "pencil.line", couleur: Palette.selectionViolet },
        { titre: "help.4.title", corps: "help.4.body", symbole: "checkmark.seal.fill", couleur: Palette.selectionViolet },
        { titre: "help.5.title", corps: "help.5.body", symbole: "magnifyingglass", couleur: Palette.warningOrange },
        { titre: "help.6.title", corps: "help.6.body", symbole: "ruler.fill", couleur: Palette.infoBlue }
    ]

    function close() {
        SheetsBridge.afficheAide = false
    }

    implicitWidth: 600
    implicitHeight: 580
    focus: true

    Keys.onReturnPressed: close()
    Keys.onEnterPressed: close()
    Keys.onEscapePressed: close()

    Component.onCompleted: forceActiveFocus()

    AuroraBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        PremiumHeader {
            objectName: "header"
            Layout.fillWidth: true
            icon: "questionmark.circle.fill"
            titre: SheetsBridge.tr("help.tooltip")
            sousTitre: "Palimor"
            trailing: CircleIconButton {
                objectName: "closeButton"
                systemName: "xmark"
                color: Palette.dangerRed
                size: 34
                help: SheetsBridge.tr("common.close")
                onAction: sheet.close()
            }
        }

        Flickable {
            id: scroller
            objectName: "helpScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: cards.implicitHeight + 4
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ShownScrollBar {}

            ColumnLayout {
                id: cards
                x: 2
                y: 2
                width: scroller.width - 4
                spacing: 11

                Repeater {
                    model: sheet.cartes

                    GlassCard {
                        id: card
                        required property var modelData
                        objectName: "helpCard"
                        Layout.fillWidth: true
                        cornerRadius: 14
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 13
                        bottomPadding: 13

                        content: ColumnLayout {
                            spacing: 7

                            RowLayout {
                                spacing: 7

                                Symbol {
                                    name: card.modelData.symbole
                                    size: Appearance.px(12.5)
                                    font.weight: Font.DemiBold
                                    color: card.modelData.couleur
                                }

                                Text {
                                    objectName: "cardTitle"
                                    text: SheetsBridge.tr(card.modelData.titre)
                                    textFormat: Text.PlainText
                                    font.pixelSize: Appearance.px(13.5)
                                    font.weight: Font.Bold
                                    color: Appearance.primaryText
                                }
                            }

                            Text {
                                objectName: "cardBody"
                                Layout.fillWidth: true
                                text: SheetsBridge.tr(card.modelData.corps)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: Appearance.px(12.5)
                                font.weight: Font.Medium
                                color: Appearance.faded(Appearance.primaryText, 0.72)
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item { Layout.fillWidth: true }

            PremiumPrimaryButtonStyle {
                objectName: "closeFooterButton"
                text: SheetsBridge.tr("common.close")
                tint: Palette.accentIndigo
                onClicked: sheet.close()
            }
        }
    }
}
