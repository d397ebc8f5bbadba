import Palimor.Components
import QtQuick
import QtQuick.Layouts
import QtTest

// Renders every component on the backdrop in both appearances and saves the
// pictures for review. Nothing is compared; the test fails only if a grab fails.
TestCase {
    id: testCase
    name: "Grabs"
    when: windowShown
    visible: true
    width: 760
    height: 900

    Item {
        id: sheet
        width: 760
        height: 900

        AuroraBackground {
            id: backdrop
            anchors.fill: parent
            activite: false
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 18

            PremiumHeader {
                Layout.fillWidth: true
                icon: "gearshape.fill"
                titre: "Réglages"
                sousTitre: "Langue de l’interface et mises à jour"
                trailing: CircleIconButton {
                    systemName: "xmark"
                    color: Palette.dangerRed
                    size: 34
                    help: "Fermer"
                }
            }

            PremiumHeader {
                Layout.fillWidth: true
                icon: "questionmark.circle.fill"
                titre: "Aide"
            }

            RowLayout {
                spacing: 16
                CircleIconButton { systemName: "gearshape.fill"; color: Palette.selectionViolet }
                CircleIconButton { systemName: "questionmark"; color: Palette.infoBlue }
                CircleIconButton { systemName: "checkmark"; color: Palette.successGreen; enabled: false }
                CircleIconButton { id: litButton; systemName: "xmark"; color: Palette.dangerRed; isHovered: true }
                CircleIconButton { systemName: "trash"; color: Palette.dangerRed; size: 26 }
                CircleIconButton { systemName: "nonexistent.symbol"; color: Palette.watchAmber; size: 26 }
                IconChip { systemName: "pencil.line"; size: 46 }
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8
                StatusPill { texte: "Prêt"; couleur: Palette.successGreen; symbole: "checkmark" }
                StatusPill { texte: "Analyse…"; couleur: Palette.infoBlue }
                StatusPill { texte: "Exclu"; couleur: Palette.warningOrange; symbole: "exclamationmark.triangle.fill" }
                StatusPill { texte: "Surveillé · 2"; couleur: Palette.watchAmber; symbole: "arrow.triangle.2.circlepath" }
                StatusPill { texte: "Remplacé"; couleur: Palette.successGreen; symbole: "checkmark.seal.fill" }
            }

            PremiumWarningCard {
                Layout.fillWidth: true
                critique: true
                texte: "Le nouveau PDF compte 3 pages, le document en attend 5. Les pages en trop resteront vides."
            }
            PremiumWarningCard {
                Layout.fillWidth: true
                critique: false
                texte: "Les formats diffèrent de 4 points au plus."
            }

            RowLayout {
                spacing: 14
                PremiumSecondaryButtonStyle { text: "Ajouter…"; tint: Palette.accentBlue }
                PremiumSecondaryButtonStyle { text: "Tout retirer"; tint: Palette.dangerRed; enabled: false }
                PremiumSecondaryButtonStyle { text: "Vérifier"; symbol: "arrow.triangle.2.circlepath"; tint: Palette.successGreen }
                PremiumPrimaryButtonStyle { text: "Remplacer le fond"; tint: Palette.accentIndigo }
                PremiumPrimaryButtonStyle { text: "Remplacer"; tint: Palette.accentIndigo; enabled: false }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 190
                spacing: 16

                FileDropZone {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    extensions: ["pdf"]
                    cornerRadius: 20
                    DropPlaceholder {
                        symbole: "doc.richtext"
                        titre: "Déposez un PDF ici"
                        sousTitre: "ou choisissez-le"
                        teinte: Palette.selectionViolet
                        activite: false
                    }
                }

                FileDropZone {
                    id: targetedZone
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    extensions: ["goodnotes"]
                    cornerRadius: 20
                    cible: true
                    DropPlaceholder {
                        symbole: "doc.badge.plus"
                        titre: "Déposez des documents"
                        sousTitre: ".goodnotes"
                        teinte: Palette.accentBlue
                        activite: false
                    }
                }
            }

            RowLayout {
                spacing: 16
                PremiumHoverModifier {
                    id: liftedRow
                    cornerRadius: 14
                    tint: Palette.selectionViolet
                    hoverScale: 1.012
                    GlassCard {
                        cornerRadius: 14
                        padding: 14
                        implicitWidth: 220
                        Text { text: "Rangée (survol)"; color: Appearance.primaryText; font.pixelSize: 13 }
                    }
                }
                GlassCard {
                    cornerRadius: 14
                    padding: 14
                    implicitWidth: 220
                    tint: Palette.accentIndigo
                    Text { text: "Carte simple"; color: Appearance.primaryText; font.pixelSize: 13 }
                }
            }

            Item { Layout.fillHeight: true }
        }
    }

    function saveGrab(fileName) {
        waitForRendering(sheet)
        wait(400)
        const image = grabImage(sheet)
        image.save(grabDirectory + "/" + fileName)
    }

    function test_grabs() {
        const wasDark = Appearance.dark
        liftedRow.lift = 1
        Appearance.dark = false
        saveGrab("components-light.png")
        Appearance.dark = true
        saveGrab("components-dark.png")
        Appearance.dark = wasDark
        verify(true)
    }
}
