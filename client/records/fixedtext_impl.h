/*
 * Moves content in and out of the length-prefixed byte array: text() and setText() only convert
 * through Ansi and leave cutting and the length byte to ansi() and setAnsi(), while setImage()
 * replaces every byte.
 */
#pragma once

// Template bodies of FixedText; included at the end of fixedtext.h only.

#include "common/ansicodec.h"

#include <cstring>

template <int Capacity> QString FixedText<Capacity>::text() const
{
    return Ansi::decode(ansi());
}

template <int Capacity> void FixedText<Capacity>::setText(const QString &text)
{
    setAnsi(Ansi::encode(text));
}

template <int Capacity> void FixedText<Capacity>::setAnsi(QByteArrayView ansi)
{
    const qsizetype length = std::min<qsizetype>(ansi.size(), Capacity);
    // A length of 200 is stored as byte 0xC8, negative where char is signed; length() reads it
    // back through quint8.
    bytes_[0] = static_cast<char>(static_cast<quint8>(length));
    if (length > 0)
        std::memcpy(bytes_.data() + 1, ansi.data(), static_cast<size_t>(length));
}

template <int Capacity> QByteArray FixedText<Capacity>::ansi() const
{
    return QByteArray(bytes_.data() + 1, length());
}

template <int Capacity> void FixedText<Capacity>::setImage(QByteArrayView image)
{
    bytes_.fill(0);
    const qsizetype count = std::min<qsizetype>(image.size(), Size);
    if (count > 0)
        std::memcpy(bytes_.data(), image.data(), static_cast<size_t>(count));
}
