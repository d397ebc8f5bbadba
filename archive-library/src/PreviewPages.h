#pragma once

// A background's first page drawn for comparison with a preview: both the building of a
// reference and the recomposition of a thumbnail draw it.

#include "palimor/PdfDocument.h"

#include <QImage>

namespace palimor::ApercuFinder {

// Whether the document's first page, as shown, has the shape of a W × H picture (within 3 %).
bool firstPageAspectMatches(const PdfDocument* document, int width, int height);

// The document's first page drawn into a white RGBX8888 image of W × H, each axis scaled on its
// own, rotation applied; a null image when there is no page or nothing could be drawn.
QImage renderFirstPageOf(const PdfDocument* document, int width, int height,
                         PdfPage::ThinLines thinLines = PdfPage::ThinLines::full);

} // namespace palimor::ApercuFinder
