#pragma once

#include "groupcaption.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QString>

// Controls of the client's windows, made at their places and named for tests and look-ups.

// A group box with its caption on the frame line.
inline QGroupBox *makeGroupBox(
    QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    auto *group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    group->setGeometry(place);
    putCaptionOnFrame(group);
    return group;
}

inline QPushButton *makeButton(
    QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    return button;
}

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
