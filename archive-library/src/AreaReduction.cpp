#include "AreaReduction.h"

#include <algorithm>
#include <new>

namespace palimor {

AreaReducer::AreaReducer(QSize full, QSize reduced)
    : m_full(full)
    , m_reduced(reduced)
{
    if (full.width() <= 0 || full.height() <= 0 || reduced.width() <= 0 || reduced.height() <= 0
        || reduced.width() > full.width() || reduced.height() > full.height())
        return;
    try {
        m_columns = spans(full.width(), reduced.width());
        m_rows = spans(full.height(), reduced.height());
        const size_t channels = size_t(reduced.width()) * 3;
        m_across.assign(channels, 0);
        m_current.assign(channels, 0);
        m_following.assign(channels, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Each source pixel adds its value × its share of a reduced column (out of the reduced
    // width) × its share of a reduced row (out of the reduced height): a reduced pixel's
    // weights add up to the full width × the full height.
    m_total = quint64(full.width()) * quint64(full.height());
    if (full.width() % reduced.width() == 0)
        m_columnFactor = full.width() / reduced.width();
    m_out = QImage(reduced, QImage::Format_RGBX8888);
}

// Measured in units of which a source position is `to` long and a reduced position `from` long,
// source position i covers [i × to, (i + 1) × to) and reduced position j covers
// [j × from, (j + 1) × from): a source position lies within one reduced position or straddles
// two. `first` is the one it starts in and `weight` how much of it lies there (out of `to`); the
// rest lies in the next.
std::vector<AreaReducer::Span> AreaReducer::spans(int from, int to)
{
    std::vector<Span> result(static_cast<size_t>(from));
    for (int i = 0; i < from; ++i) {
        const qint64 start = qint64(i) * to;
        const int first = int(start / from);
        const qint64 end = std::min(start + to, qint64(first + 1) * from);
        result[size_t(i)] = {first, quint32(end - start)};
    }
    return result;
}

bool AreaReducer::addRow(const uchar* pixels, int step)
{
    if (!valid() || m_next >= m_full.height())
        return false;
    const int width = m_full.width();
    const quint32 reducedWidth = quint32(m_reduced.width());
    if (m_columnFactor > 0) {
        // Every source column lies whole in one reduced column (its weight is the reduced
        // width): the same sums, without looking up where each column goes. Previews shrink
        // by whole factors, so this is the usual way.
        quint32* into = m_across.data();
        for (quint32 column = 0; column < reducedWidth; ++column, into += 3) {
            quint32 red = 0, green = 0, blue = 0;
            for (int i = 0; i < m_columnFactor; ++i, pixels += step) {
                red += pixels[0];
                green += pixels[1];
                blue += pixels[2];
            }
            into[0] = red * reducedWidth;
            into[1] = green * reducedWidth;
            into[2] = blue * reducedWidth;
        }
    } else {
        std::fill(m_across.begin(), m_across.end(), 0u);
        for (int x = 0; x < width; ++x, pixels += step) {
            const Span& s = m_columns[size_t(x)];
            quint32* into = m_across.data() + size_t(s.first) * 3;
            into[0] += pixels[0] * s.weight;
            into[1] += pixels[1] * s.weight;
            into[2] += pixels[2] * s.weight;
            if (const quint32 rest = reducedWidth - s.weight) {
                into[3] += pixels[0] * rest;
                into[4] += pixels[1] * rest;
                into[5] += pixels[2] * rest;
            }
        }
    }
    const Span& s = m_rows[size_t(m_next)];
    const quint32 rest = quint32(m_reduced.height()) - s.weight;
    for (size_t i = 0; i < m_across.size(); ++i)
        m_current[i] += quint64(m_across[i]) * s.weight;
    if (rest) {
        for (size_t i = 0; i < m_across.size(); ++i)
            m_following[i] += quint64(m_across[i]) * rest;
    }
    // A reduced row is complete once a source row reaches its end.
    if (rest || m_next + 1 == m_full.height() || m_rows[size_t(m_next) + 1].first != s.first) {
        emitRow(s.first);
        std::swap(m_current, m_following);
        std::fill(m_following.begin(), m_following.end(), 0u);
    }
    ++m_next;
    return true;
}

void AreaReducer::emitRow(int target)
{
    uchar* line = m_out.scanLine(target);
    for (int x = 0; x < m_reduced.width(); ++x) {
        for (int c = 0; c < 3; ++c)
            line[4 * x + c] = uchar((m_current[size_t(x) * 3 + c] + m_total / 2) / m_total);
        line[4 * x + 3] = 0xff;
    }
}

} // namespace palimor
