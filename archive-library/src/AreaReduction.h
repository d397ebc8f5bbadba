#pragma once

#include <QImage>
#include <QSize>

#include <vector>

namespace palimor {

// Reduces a picture fed row by row, top row first, to a smaller size (no larger on either side)
// by averaging the area each reduced pixel covers: the full-size picture is never held whole.
// The result is RGBX8888 with the fourth byte 255.
class AreaReducer {
public:
    AreaReducer(QSize full, QSize reduced);

    // False when the sizes do not allow a reduction or memory ran out.
    bool valid() const { return !m_out.isNull(); }
    // The next source row: red, green and blue of each pixel, `step` bytes apart (3 or 4).
    // False when every row has been given already.
    bool addRow(const uchar* pixels, int step);
    // The reduced picture once every row has been given, else a null image.
    QImage result() const { return m_next == m_full.height() ? m_out : QImage(); }

private:
    // Where a source column or row falls on the reduced side (see AreaReduction.cpp).
    struct Span {
        int first;
        quint32 weight;
    };
    static std::vector<Span> spans(int from, int to);
    void emitRow(int target);

    QSize m_full;
    QSize m_reduced;
    QImage m_out;
    std::vector<Span> m_columns;
    std::vector<Span> m_rows;
    std::vector<quint32> m_across;
    std::vector<quint64> m_current;
    std::vector<quint64> m_following;
    // How many source columns make one reduced column when that is a whole number, else 0.
    int m_columnFactor = 0;
    quint64 m_total = 0;
    int m_next = 0;
};

} // namespace palimor
