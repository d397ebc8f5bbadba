/*
 * Writes test PDFs in two ways: by hand, as numbered object bodies that assemblePdf lays out with
 * a header, an exact cross-reference table and a trailer, or through QPdfWriter and QPainter for
 * compressed, real output. RawPdf hands out object numbers in the order objects are reserved or
 * added, so addDocument reserves the catalog and page tree first and fills them in once the page
 * objects exist. Fills and free drawing become one content stream per page.
 */
#include "PdfFixtures.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace palimor::PdfFixtures {

namespace {

// PDF numbers have no exponent form.
QByteArray num(double value)
{
    // The 'f' form always holds a dot, so trailing zeros stop at it: 1.5 gives "1.5", 100 gives
    // "100.0000", then "100." and "100", and -0.00001 gives "-0.0000", then "-0", then "0".
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    if (text == "-0")
        text = "0";
    return text;
}

QByteArray box(const QRectF& rect)
{
    // Boxes are written as [left top right bottom], and with QRectF's top being the smaller y this
    // is the lower-left then upper-right corner: QRectF(100, 0, 200, 300) gives [100 0 300 300].
    return "[" + num(rect.left()) + " " + num(rect.top()) + " " + num(rect.right()) + " "
        + num(rect.bottom()) + "]";
}

QByteArray ref(int object)
{
    return QByteArray::number(object) + " 0 R";
}

// Objects are numbered from 1 in the order they are added; the cross-reference table is
// computed from where each one lands.
class RawPdf {
public:
    // Object numbers start at 1: the first reserve returns 1 and its body lives in m_objects[0];
    // set must only be given numbers already reserved.
    int reserve()
    {
        m_objects.append(QByteArray());
        return int(m_objects.size());
    }
    void set(int object, const QByteArray& body) { m_objects[object - 1] = body; }
    int add(const QByteArray& body)
    {
        const int object = reserve();
        set(object, body);
        return object;
    }
    int addStream(const QByteArray& content)
    {
        // /Length is the content's byte count; the newline after stream is not part of the data,
        // and the one before endstream is outside it.
        return add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                   + "\nendstream");
    }

    QByteArray build(int root, const QByteArray& extraTrailer = {}) const
    {
        return assemblePdf(m_objects, root, extraTrailer);
    }

private:
    QList<QByteArray> m_objects;
};

QByteArray contentOf(const Page& page)
{
    QByteArray content;
    for (const Fill& fill : page.fills) {
        // Each fill sets the fill colour with rg from components in 0..1 and fills one rectangle
        // given by its lower-left corner and size: QColor(255, 0, 0) writes "1 0 0 rg".
        content += num(fill.color.redF()) + " " + num(fill.color.greenF()) + " "
            + num(fill.color.blueF()) + " rg " + num(fill.rect.x()) + " " + num(fill.rect.y())
            + " " + num(fill.rect.width()) + " " + num(fill.rect.height()) + " re f\n";
    }
    return content + page.drawing;
}

// Catalog, page tree and pages; returns the catalog's object number.
int addDocument(RawPdf& pdf, const QList<Page>& pages)
{
    const int catalog = pdf.reserve();
    const int tree = pdf.reserve();
    QByteArray kids;
    for (const Page& page : pages) {
        // A broken page's kid references a bare integer object, so the page tree names something
        // that is not a page dictionary.
        if (page.broken) {
            kids += " " + ref(pdf.add("42"));
            continue;
        }
        const int content = pdf.addStream(contentOf(page));
        QByteArray dict =
            "<< /Type /Page /Parent " + ref(tree) + " /MediaBox " + box(page.mediaBox);
        // Only a null rectangle skips /CropBox; an empty but non-null one such as QRectF(0, 0,
        // 300, 0) is still written, which the tests use for an empty crop box.
        if (!page.cropBox.isNull())
            dict += " /CropBox " + box(page.cropBox);
        if (page.rotate != 0)
            dict += " /Rotate " + QByteArray::number(page.rotate);
        dict += " /Resources << >> /Contents " + ref(content) + " >>";
        kids += " " + ref(pdf.add(dict));
    }
    // /Count is the number of kids, broken ones included.
    pdf.set(tree, "<< /Type /Pages /Kids [" + kids + " ] /Count "
                      + QByteArray::number(pages.size()) + " >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " >>");
    return catalog;
}

} // namespace

QByteArray assemblePdf(const QList<QByteArray>& objects, int root, const QByteArray& extraTrailer)
{
    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    QList<qsizetype> offsets;
    // Each offset is taken before its object is appended, so it points at the start of "N 0 obj",
    // counted from the first byte of the file.
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table covers objects 0 to n: object 0 is the free-list head with generation 65535, and
    // every entry, with its trailing space and newline, is exactly 20 bytes.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n";
    out += "0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Size is the object count plus one for object 0; startxref gives the byte offset of the xref
    // keyword.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root " + ref(root) + extraTrailer
        + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray makeRawPdf(const QList<Page>& pages)
{
    RawPdf pdf;
    const int catalog = addDocument(pdf, pages);
    return pdf.build(catalog);
}

QByteArray makeBlankPdf(const QList<QSizeF>& pageSizesInPoints)
{
    QList<Page> pages;
    for (const QSizeF& size : pageSizesInPoints)
        pages.append(Page{.mediaBox = QRectF(QPointF(0, 0), size)});
    return makeRawPdf(pages);
}

QByteArray makePdf(const QList<QSizeF>& pageSizesInPoints)
{
    // QPdfWriter always writes at least one page.
    if (pageSizesInPoints.isEmpty())
        return makeRawPdf({});

    // The writer and painter live in their own scope so that they are destroyed, ending the PDF
    // and flushing it into the buffer, before buffer.data() is read.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the mark at (4, 4) is 8 points
        // square on every page.
        writer.setResolution(72);
        const auto layoutFor = [](const QSizeF& size) {
            return QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
                               QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        };
        // The first page's layout is set before the painter begins; each later layout is set
        // before newPage so that it applies to the page that starts.
        writer.setPageLayout(layoutFor(pageSizesInPoints.first()));
        QPainter painter(&writer);
        for (qsizetype i = 0; i < pageSizesInPoints.size(); ++i) {
            if (i > 0) {
                writer.setPageLayout(layoutFor(pageSizesInPoints.at(i)));
                writer.newPage();
            }
            // Painter coordinates start at the top-left corner with y going down, so the mark sits
            // near the top left of each page.
            painter.fillRect(QRectF(4, 4, 8, 8), Qt::black);
        }
    }
    return buffer.data();
}

QList<Fill> quadrants(const QRectF& rect)
{
    // For QRectF(0, 0, 300, 400): halfW is 150 and halfH 200, so red is QRectF(0, 200, 150, 200),
    // the top-left quarter.
    const double halfW = rect.width() / 2;
    const double halfH = rect.height() / 2;
    const double x = rect.x();
    const double y = rect.y();
    // User space has y going up: the top half starts at y + halfH.
    return {
        {QRectF(x, y + halfH, halfW, halfH), QColor(255, 0, 0)},
        {QRectF(x + halfW, y + halfH, halfW, halfH), QColor(0, 255, 0)},
        {QRectF(x, y, halfW, halfH), QColor(0, 0, 255)},
        {QRectF(x + halfW, y, halfW, halfH), QColor(255, 255, 0)},
    };
}

QByteArray makeLockedPdf()
{
    RawPdf pdf;
    // The catalog is reserved first, so it is object 1, then the page tree 2, the content stream 3
    // and the page 4; the encryption dictionary added next is object 5.
    const int catalog = addDocument(pdf, {Page{.mediaBox = QRectF(0, 0, 200, 200)}});
    // Standard security handler, revision 2. The /U entry is not the one the empty user
    // password would produce, so no password we can supply opens the file.
    const QByteArray filler = QByteArray(32, '\x5a').toHex();
    // The encryption dictionary is reached only through the trailer's /Encrypt; its /O and /U
    // strings are 32 bytes each, written as hexadecimal.
    const int encrypt = pdf.add("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + filler
                                + "> /U <" + QByteArray(32, '\x3c').toHex() + "> >>");
    // The trailer carries an /ID pair, whose first string the standard handler uses when checking
    // a password.
    const QByteArray id = QByteArray(16, '\x11').toHex();
    return pdf.build(catalog, " /Encrypt " + ref(encrypt) + " /ID [<" + id + "> <" + id + ">]");
}

} // namespace palimor::PdfFixtures
