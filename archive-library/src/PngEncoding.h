#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace palimor::PngEncoding {

// The image as a PNG written for speed: rows unfiltered and deflated at zlib's fastest level.
// 8-bit RGB for an opaque image, RGBA (not premultiplied) otherwise; an sRGB chunk when the image
// is tagged sRGB. Nothing for a null image, one tagged with another colour space (whose profile
// this writer does not carry) or when memory runs out.
std::optional<QByteArray> encode(const QImage& image);

} // namespace palimor::PngEncoding
