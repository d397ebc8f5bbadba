#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace palimor::PngEncoding {

// The image as a PNG written for speed: rows unfiltered and deflated at zlib's fastest level.
// 8-bit RGB for an opaque image, RGBA (not premultiplied) otherwise; an sRGB chunk when the image
// is tagged sRGB. Nothing for a null image, one tagged with another colour space (whose profile
// this writer does not carry) or when memory runs out.
std::optional<QByteArray> encode(const QImage& image);

// An opaque 8-bit RGB PNG of exactly `full` pixels, reduced to `reduced` (no larger on either
// side, the same size included) by averaging the area each reduced pixel covers, row by row as
// the rows inflate: the picture is never held at its full size. The result is RGBX8888, fourth
// byte 255. A null image when such a PNG is damaged (a chunk whose CRC does not match, data that
// does not inflate or whose check value does not match, rows missing, memory running out):
// nothing is printed, where a general decoder would complain. Nothing for any other kind of PNG
// (another colour type or depth, interlaced, a transparent colour, a palette, a colour profile or
// gamma of its own, image data beyond the end of its stream); those are for a general decoder.
std::optional<QImage> decodeReduced(const QByteArray& png, QSize full, QSize reduced);

} // namespace palimor::PngEncoding
