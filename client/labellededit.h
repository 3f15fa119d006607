#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QString>

// An edit with its caption just above it, as one labelled field. The label is named "lbl" + name.
inline QLineEdit *makeLabelledEdit(QWidget *parent, const QString &name, const QString &caption,
    const QRect &place, QLabel **label = nullptr)
{
    auto *caption_ = new QLabel(caption, parent);
    caption_->setObjectName(QStringLiteral("lbl") + name);
    caption_->setGeometry(place.left(), place.top() - 15, place.width() + 40, 13);
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    caption_->setBuddy(edit);
    if (label)
        *label = caption_;
    return edit;
}
