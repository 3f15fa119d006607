#pragma once

// Field-by-field access to the byte images of the record files. Every field sits at a fixed
// offset; integers are 32-bit little-endian, Booleans one byte.

#include "client/records/fixedtext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <array>
#include <cstring>

namespace RecordBytes {

// Exactly `size` bytes: the given ones, cut or filled up with zeros.
inline QByteArray exactly(QByteArrayView bytes, int size)
{
    QByteArray image(size, '\0');
    std::memcpy(image.data(), bytes.data(), size_t(std::min<qsizetype>(bytes.size(), size)));
    return image;
}

inline void putInt32(QByteArray &image, int offset, qint32 value)
{
    qToLittleEndian(value, image.data() + offset);
}

inline qint32 int32At(const QByteArray &image, int offset)
{
    return qFromLittleEndian<qint32>(image.constData() + offset);
}

// True is always written as 1; any non-zero byte reads as true.
inline void putBool(QByteArray &image, int offset, bool value)
{
    image[offset] = value ? 1 : 0;
}

inline bool boolAt(const QByteArray &image, int offset)
{
    return image.at(offset) != 0;
}

template <int Capacity> void putText(QByteArray &image, int offset, const FixedText<Capacity> &text)
{
    image.replace(offset, FixedText<Capacity>::Size, text.image());
}

template <int Capacity> FixedText<Capacity> textAt(const QByteArray &image, int offset)
{
    FixedText<Capacity> text;
    text.setImage(QByteArrayView(image).sliced(offset, FixedText<Capacity>::Size));
    return text;
}

template <size_t N> void putRaw(QByteArray &image, int offset, const std::array<char, N> &raw)
{
    std::memcpy(image.data() + offset, raw.data(), N);
}

template <size_t N> std::array<char, N> rawAt(const QByteArray &image, int offset)
{
    std::array<char, N> raw;
    std::memcpy(raw.data(), image.constData() + offset, N);
    return raw;
}

} // namespace RecordBytes
