#pragma once

// What a record image becomes when read and written again: the same bytes, apart from the
// Boolean bytes, which are written as 0 or 1.

#include <QByteArray>

#include <initializer_list>

namespace RecordImages {

// `image` with the Booleans at the given offsets of every record of `recordSize` bytes as 0 or 1.
inline QByteArray normalised(QByteArray image, int recordSize, std::initializer_list<int> booleanOffsets)
{
    for (qsizetype record = 0; record + recordSize <= image.size(); record += recordSize) {
        for (int offset : booleanOffsets) {
            char &byte = image[record + offset];
            byte = byte != 0 ? 1 : 0;
        }
    }
    return image;
}

// `pattern` repeated and cut to exactly `size` bytes (zeros when the pattern is empty).
inline QByteArray tiled(const QByteArray &pattern, qsizetype size)
{
    if (pattern.isEmpty())
        return QByteArray(size, '\0');
    QByteArray image;
    image.reserve(size);
    while (image.size() < size)
        image += pattern.first(qMin(pattern.size(), size - image.size()));
    return image;
}

} // namespace RecordImages
