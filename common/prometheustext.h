#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

// A page of metrics in Prometheus' text format, written family by family: each family's HELP and
// TYPE lines, then its samples. Names are the program's own constants; label values may come from
// outside (a panel's name, a reason) and are escaped and cut to a bounded length.
class PrometheusText {
public:
    // The Content-Type of the page.
    static inline const QByteArray ContentType
        = QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
    // A label value is cut to this many characters: a value from outside cannot grow the page.
    static constexpr qsizetype MaxLabelValueChars = 128;

    using Labels = QList<QPair<QByteArray, QString>>;

    // Begins a family: "counter" or "gauge". A counter's name ends in "_total".
    void family(QByteArrayView name, QByteArrayView type, QStringView help);
    // A sample of the family begun last. A value that is not a number is left out: a scrape must
    // not read an unknown value as one.
    void sample(QByteArrayView name, const Labels &labels, double value);
    void sample(QByteArrayView name, const Labels &labels, quint64 value);

    // A family of one sample without labels.
    void counter(QByteArrayView name, QStringView help, quint64 value);
    void gauge(QByteArrayView name, QStringView help, double value);

    QByteArray text() const { return page; }

    // The escapes the format asks for: in a label value the backslash, the double quote and the
    // line feed; in a HELP text the backslash and the line feed.
    static QByteArray escapedLabelValue(QStringView value);
    static QByteArray escapedHelp(QStringView help);

private:
    void beginSample(QByteArrayView name, const Labels &labels);

    QByteArray page;
};
