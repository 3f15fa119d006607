#pragma once

#include <QFrame>
#include <QString>

#include <optional>

// The seven-segment display of the panel groups, the status overview and the tuner windows:
// red segments on dark grey, a lowered frame, 8 pixels of margin and 2 pixels between digits.
// It shows the hexadecimal digits 0-9 and A-F; a text shorter than the display is shown
// right-aligned, a longer one by its last digits, and other characters leave their digit dark.
class SevenSegmentDisplay : public QFrame {
    Q_OBJECT

public:
    explicit SevenSegmentDisplay(int digitCount, QWidget *parent = nullptr);

    void setText(const QString &text);
    // A panel's value as it last answered, in hexadecimal digits or decimal; a dash in every digit
    // while it is unknown (never 0), which its accessible description says too.
    void showValue(std::optional<int> value, bool hexadecimal);
    QString text() const;
    int digitCount() const;

    // The characters that stand in the digits, left to right, blanks for dark digits.
    QString shownDigits() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintDigit(QPainter &painter, const QRectF &cell, QChar digit) const;

    int digitCount_;
    QString text_;
};
