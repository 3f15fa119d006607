/*
 * Builds named child widgets at given places. The Qt parent owns each widget made, so callers keep
 * the returned pointer only for access. Labels are set to plain text before they get their
 * caption, and the labelled edit builds its caption with the fixed-size label maker.
 */
#include "client/uisupport/controlmakers.h"

#include "client/uisupport/groupcaption.h"

QString shownAsWritten(const QString &text)
{
    QString shown = text;
    // Qt draws a doubled ampersand as one: "R&D" becomes "R&&D" and appears as "R&D".
    return shown.replace(u'&', QStringLiteral("&&"));
}

QLabel *keepPlainText(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &caption, QPoint place)
{
    QLabel *label = keepPlainText(new QLabel(parent));
    label->setObjectName(name);
    label->setText(caption);
    label->move(place);
    // Must follow setText, since the size is worked out from the text.
    label->adjustSize();
    return label;
}

QLabel *makeLabel(QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    QLabel *label = keepPlainText(new QLabel(parent));
    label->setObjectName(name);
    label->setText(caption);
    label->setGeometry(place);
    return label;
}

QGroupBox *makeGroupBox(QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    auto *group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    group->setGeometry(place);
    putCaptionOnFrame(group);
    return group;
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    return button;
}

QLineEdit *makeLabelledEdit(
    QWidget *parent, const QString &name, const QString &caption, const QRect &place, QLabel **label)
{
    // The caption starts 15 px above the edit and is 40 px wider: an edit at 8, 15 sized 97 x 21
    // gets a label at 8, 0 sized 137 x 13.
    QLabel *captionLabel = makeLabel(parent, QStringLiteral("lbl") + name, caption,
        QRect(place.left(), place.top() - 15, place.width() + 40, 13));
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    captionLabel->setBuddy(edit);
    if (label)
        *label = captionLabel;
    return edit;
}
