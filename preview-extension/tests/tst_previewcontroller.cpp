/*
 * Qt Test cases that write small .goodnotes archives through ArchiveFixtures and check the preview
 * controller. They cover the rounding of the preferred width, the footer's visibility and texts,
 * and the geometry of a shown window. They also cover a narrow picture without a footer, corrupt
 * files, the choice of language index, and wrapping that follows the view's width. writeDocument
 * builds each archive from a JPEG thumbnail of a chosen size and a chosen number of page entries.
 * prepare counts completion calls, so a missing or repeated call becomes an error with code -1.
 */
#include "PreviewViewController.h"

#include "ArchiveFixtures.h"
#include "PdfFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace palimor;
namespace AF = palimor::ArchiveFixtures;

namespace {

// Encodes a white image of the given size as JPEG bytes in memory.
QByteArray jpegOfSize(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A document with `pages` page entries under "notes/" (and one capitalised impostor).
bool writeDocument(const QString& path, QSize thumbnail, int pages)
{
    // With 1 page requested the tests expect no footer, so neither the capitalised entry nor the
    // attachment may count as a page.
    QList<AF::Entry> entries{AF::directory("notes/"), AF::file("Notes/ignored", "x"),
                             AF::file("attachments/A1B2C3D4", PdfFixtures::makeBlankPdf({QSizeF(595, 842)}))};
    for (int i = 0; i < pages; ++i)
        entries << AF::file(QString("notes/page-%1").arg(i), "page");
    entries << AF::file("thumbnail.jpg", jpegOfSize(thumbnail.width(), thumbnail.height()), false);
    return AF::write(path, entries);
}

std::optional<PreviewError> prepare(PreviewViewController& controller, const QString& file)
{
    int calls = 0;
    std::optional<PreviewError> error;
    controller.preparePreviewOfFileAtURL(file, [&](std::optional<PreviewError> e) {
        ++calls;
        error = e;
    });
    // A call count other than one becomes an error, failing any QVERIFY(!prepare(...)).
    if (calls != 1)
        return PreviewError{"completion called " + QString::number(calls) + " times", -1};
    return error;
}

} // namespace

class TestPreviewController : public QObject {
    Q_OBJECT

private slots:
    void preferredSize_data()
    {
        QTest::addColumn<QSize>("thumbnail");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("footer");
        // Width is round(w × 820 / h): 600 × 820 / 820 = 600.
        QTest::newRow("one page, picture alone") << QSize(600, 820) << 1 << 600 << false;
        // A count of zero hides the footer just as one page does.
        QTest::newRow("no pages counted") << QSize(600, 820) << 0 << 600 << false;
        // 200 × 820 / 300 = 546.67, rounded to 547.
        QTest::newRow("rounds 546.67 up") << QSize(200, 300) << 1 << 547 << false;
        // 1 × 820 / 1640 = 0.5, rounded away from zero to 1.
        QTest::newRow("half away from zero") << QSize(1, 1640) << 1 << 1 << false;
        // 600 × 820 / 800 = 615.
        QTest::newRow("two pages, footer") << QSize(600, 800) << 2 << 615 << true;
        QTest::newRow("many pages") << QSize(600, 800) << 12 << 615 << true;
    }
    void preferredSize()
    {
        QFETCH(QSize, thumbnail);
        QFETCH(int, pages);
        QFETCH(int, width);
        QFETCH(bool, footer);
        QTemporaryDir dir;
        const QString doc = dir.filePath("Cours.goodnotes");
        QVERIFY(writeDocument(doc, thumbnail, pages));

        PreviewViewController controller;
        QVERIFY(!prepare(controller, doc));
        QCOMPARE(controller.preferredContentSize().width(), width);
        QCOMPARE(controller.vue()->image().size(), thumbnail);
        QCOMPARE(!controller.compteur()->isHidden(), footer);
        QCOMPARE(!controller.explication()->isHidden(), footer);
        if (!footer) {
            QCOMPARE(controller.preferredContentSize().height(), 820);
            QCOMPARE(controller.respiration(), 0);
            QCOMPARE(controller.margeBasse(), 0);
            return;
        }
        QCOMPARE(controller.respiration(), 10);
        QCOMPARE(controller.margeBasse(), 12);
        // The controller here uses the system languages, so the expected texts do too.
        const int i = PreviewViewController::indiceLangue();
        QCOMPARE(controller.compteur()->text(),
                 QString(PreviewViewController::textesCompteur().at(i)).replace("%d", QString::number(pages)));
        QCOMPARE(controller.explication()->text(), PreviewViewController::textesExplication().at(i));
        // 32 is the two side margins of 16.
        QCOMPARE(controller.compteur()->preferredMaxLayoutWidth(), width - 32);
        const int footerHeight = controller.compteur()->fittingHeight() + 2 + controller.explication()->fittingHeight();
        QVERIFY(controller.compteur()->fittingHeight() > 0);
        // Recomputes the controller's sum: both label heights, spacing 2, spacer 10, bottom margin
        // 12, picture 820.
        QCOMPARE(controller.preferredContentSize().height(), footerHeight + 10 + 12 + 820);
    }

    // Both footer lines span the window's width less the side margins and the window is tall
    // enough for all their lines: the picture keeps its 820 and nothing of the text is cut.
    void footerHoldsItsWrappedText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("widthOverText");
        QTest::addColumn<bool>("wraps");
        for (const char* language : {"fr-FR", "en-US", "de-DE", "es-ES"}) {
            // 1.5 times the text's width leaves room for one line; 0.7 forces a wrap onto two.
            QTest::addRow("%s, one line", language) << QString(language) << 1.5 << false;
            QTest::addRow("%s, two lines", language) << QString(language) << 0.7 << true;
        }
    }
    void footerHoldsItsWrappedText()
    {
        QFETCH(QString, language);
        QFETCH(double, widthOverText);
        QFETCH(bool, wraps);

        PreviewViewController controller(QStringList{language});
        QWidget* view = controller.view();
        // A picture as wide as the explanation asks for, in the font it is drawn with.
        const int i = PreviewViewController::indiceLangue(QStringList{language});
        const QFontMetrics small(controller.explication()->font());
        const int textWidth = small.horizontalAdvance(PreviewViewController::textesExplication().at(i));
        // A text of 300 pixels at 0.7 gives 210, plus 32 for the margins: 242.
        const int width = int(std::lround(textWidth * widthOverText)) + 32;

        QTemporaryDir dir;
        const QString doc = dir.filePath("Cours.goodnotes");
        // A thumbnail 820 high keeps the computed width equal to width; three pages bring the
        // footer.
        QVERIFY(writeDocument(doc, QSize(width, 820), 3));
        QVERIFY(!prepare(controller, doc));
        QCOMPARE(controller.explication()->text(), PreviewViewController::textesExplication().at(i));
        const QSize preferred = controller.preferredContentSize();
        QCOMPARE(preferred.width(), width);

        view->resize(preferred);
        view->show();
        // Waiting for exposure lets the layout and the LayoutWatcher run before geometry is
        // checked.
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->size(), preferred);
        // The picture keeping 820 shows that the footer height computed in advance matches the
        // real layout.
        QCOMPARE(controller.vue()->height(), 820);

        int bottom = 0;
        for (PreviewLabel* label : {controller.compteur(), controller.explication()}) {
            QVERIFY(label->isVisible());
            QCOMPARE(label->width(), width - 32);
            QCOMPARE(label->preferredMaxLayoutWidth(), width - 32);
            // Each label starts after the footer's 16-pixel side margin.
            QCOMPARE(label->mapTo(view, QPoint(0, 0)).x(), 16);
            // As tall as the label itself finds its text at its width.
            QCOMPARE(label->height(), label->QLabel::heightForWidth(label->width()));
            // The loop leaves bottom at the explanation's lower edge.
            bottom = label->mapTo(view, QPoint(0, label->height())).y();
        }
        // Only the 12-pixel bottom margin lies below the last label.
        QCOMPARE(bottom + 12, view->height());
        // Taller than one line, as the painter lays one out, is a wrapped text.
        const auto oneLine = [](const QFont& font) {
            return QFontMetrics(font).boundingRect(QRect(0, 0, 10000, 10000), Qt::TextWordWrap, "X").height();
        };
        QCOMPARE(controller.explication()->height() > oneLine(controller.explication()->font()), wraps);
        // The page counter is expected to fit on one line at these widths.
        QCOMPARE(controller.compteur()->height(), oneLine(controller.compteur()->font()));
    }

    // The window is as narrow as the picture when there is no footer: the footer's side
    // margins count only when it is shown.
    void narrowPictureWithoutFooter()
    {
        QTemporaryDir dir;
        const QString doc = dir.filePath("Bande.goodnotes");
        // A 1×1640 thumbnail yields a 1-pixel-wide preview, narrower than the 32 pixels of footer
        // margins.
        QVERIFY(writeDocument(doc, QSize(1, 1640), 1));
        PreviewViewController controller;
        QVERIFY(!prepare(controller, doc));
        QCOMPARE(controller.preferredContentSize(), QSize(1, 820));

        QWidget* view = controller.view();
        view->resize(controller.preferredContentSize());
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->size(), QSize(1, 820));
        // With the footer hidden, the picture fills the whole view with no margin.
        QCOMPARE(controller.vue()->geometry(), QRect(0, 0, 1, 820));
    }

    void corruptFile_data()
    {
        QTest::addColumn<bool>("archive");
        // Both a file that is not a ZIP and an archive without a thumbnail must report the
        // corrupt-file error.
        QTest::newRow("not a ZIP") << false;
        QTest::newRow("no thumbnail") << true;
    }
    void corruptFile()
    {
        QFETCH(bool, archive);
        QTemporaryDir dir;
        const QString doc = dir.filePath("Casse.goodnotes");
        if (archive) {
            QVERIFY(AF::write(doc, {AF::file("notes/p1", "x"), AF::file("notes/p2", "y")}));
        } else {
            QFile f(doc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not an archive at all");
        }
        PreviewViewController controller;
        const auto error = prepare(controller, doc);
        QVERIFY(error.has_value());
        QCOMPARE(*error, PreviewError::fileReadCorruptFile());
        QCOMPARE(error->code, 259);
    }

    void languageIndex_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<int>("index");
        // Only the first entry counts, so "en" is ignored.
        QTest::newRow("Swiss German") << QStringList{"de-CH", "en"} << 2;
        QTest::newRow("Canadian French") << QStringList{"fr-CA"} << 0;
        QTest::newRow("Italian") << QStringList{"it-IT", "en"} << 0;
        QTest::newRow("British English") << QStringList{"en-GB"} << 1;
        QTest::newRow("Spanish") << QStringList{"es-MX"} << 3;
        QTest::newRow("none") << QStringList() << 0;
    }
    void languageIndex()
    {
        QFETCH(QStringList, preferred);
        QFETCH(int, index);
        QCOMPARE(PreviewViewController::indiceLangue(preferred), index);
    }

    void wrappingFollowsWidth()
    {
        PreviewViewController controller;
        QWidget* view = controller.view();
        view->resize(400, 900);
        controller.viewDidLayout();
        // 400 − 32 = 368.
        QCOMPARE(controller.compteur()->preferredMaxLayoutWidth(), 368);
        QCOMPARE(controller.explication()->preferredMaxLayoutWidth(), 368);
        view->resize(20, 900);
        controller.viewDidLayout();
        // 20 − 32 is negative and clamps to 0.
        QCOMPARE(controller.compteur()->preferredMaxLayoutWidth(), 0);
        QCOMPARE(controller.explication()->preferredMaxLayoutWidth(), 0);
    }
};

QTEST_MAIN(TestPreviewController)
#include "tst_previewcontroller.moc"
