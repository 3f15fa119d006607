#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <array>

// A fixed-capacity text field of the record files: one length byte, then Capacity bytes of which
// the first `length` are ANSI text. All Capacity + 1 bytes are kept: storing a shorter text
// changes the length byte and the leading bytes and leaves the tail as it was, so a record read
// and written again is identical byte for byte.
template <int Capacity> class FixedText {
    static_assert(Capacity > 0 && Capacity <= 255);

public:
    static constexpr int Size = Capacity + 1;

    // The text of the first `length` bytes; a length byte above the capacity reads as the capacity.
    QString text() const;
    // Converts to ANSI and keeps at most the first Capacity bytes.
    void setText(const QString &text);
    // Sets raw ANSI bytes (cut to the capacity), for example an exact preset image.
    void setAnsi(QByteArrayView ansi);
    QByteArray ansi() const;
    int length() const { return std::min<int>(static_cast<quint8>(bytes_[0]), Capacity); }
    bool isEmpty() const { return length() == 0; }

    // The whole Size-byte image, tail included.
    QByteArray image() const { return QByteArray(bytes_.data(), Size); }
    // Takes exactly Size bytes from `image` (missing bytes become zero).
    void setImage(QByteArrayView image);

    bool operator==(const FixedText &) const = default;

private:
    std::array<char, Size> bytes_ {};
};

#include "client/records/fixedtext_impl.h"
