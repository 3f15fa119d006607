/*
 * Builds a metrics page by appending to one buffer, so the order of calls is the order of the
 * output: a family's header must be written before its samples. counter() and gauge() do both
 * steps for a single value. Help texts and label values are escaped on the way, while names and
 * types are appended as given.
 */
#include "common/prometheustext.h"

#include <QLocale>

#include <cmath>

void PrometheusText::family(QByteArrayView name, QByteArrayView type, QStringView help)
{
    page += "# HELP ";
    page += name;
    page += ' ';
    page += escapedHelp(help);
    page += "\n# TYPE ";
    page += name;
    page += ' ';
    page += type;
    page += '\n';
}

// Leaves the line open after a blank, for the caller to add the value and the line feed. Two
// labels give name{a="x",b="y"}; without labels the braces are left out.
void PrometheusText::beginSample(QByteArrayView name, const Labels &labels)
{
    page += name;
    if (!labels.isEmpty()) {
        page += '{';
        for (qsizetype i = 0; i < labels.size(); ++i) {
            if (i > 0)
                page += ',';
            page += labels.at(i).first;
            page += "=\"";
            page += escapedLabelValue(labels.at(i).second);
            page += '"';
        }
        page += '}';
    }
    page += ' ';
}

void PrometheusText::sample(QByteArrayView name, const Labels &labels, double value)
{
    // Checked before anything is appended, so no half line remains; after gauge() the header then
    // stands without a sample.
    if (!std::isfinite(value))
        return;
    beginSample(name, labels);
    page += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    page += '\n';
}

void PrometheusText::sample(QByteArrayView name, const Labels &labels, quint64 value)
{
    // Integers have their own overload because a double holds every whole number exactly only up
    // to 2^53.
    beginSample(name, labels);
    page += QByteArray::number(value);
    page += '\n';
}

void PrometheusText::counter(QByteArrayView name, QStringView help, quint64 value)
{
    family(name, "counter", help);
    sample(name, {}, value);
}

void PrometheusText::gauge(QByteArrayView name, QStringView help, double value)
{
    family(name, "gauge", help);
    sample(name, {}, value);
}

QByteArray PrometheusText::escapedLabelValue(QStringView value)
{
    // Cut at a whole character: a surrogate pair is not split.
    qsizetype length = qMin(value.size(), MaxLabelValueChars);
    // With 200 characters and a high surrogate at index 127, 127 are kept. The cut comes before
    // escaping, so no escape is split, but the result can exceed 128 bytes.
    if (length < value.size() && length > 0 && value.at(length - 1).isHighSurrogate())
        --length;
    const QByteArray utf8 = value.first(length).toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size());
    // Going byte by byte works because UTF-8 has no byte below 0x80 inside a longer sequence.
    for (const char c : utf8) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray PrometheusText::escapedHelp(QStringView help)
{
    QByteArray escaped;
    for (const char c : help.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}
