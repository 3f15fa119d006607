#include "u_frmTCPIP.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// An edit with its caption just above it, as one labelled field.
QLineEdit *makeLabelledEdit(
    QWidget *parent, const QString &name, const QString &caption, const QRect &place, QLabel *&label)
{
    label = new QLabel(caption, parent);
    label->setObjectName(QStringLiteral("lbl") + name);
    label->setGeometry(place.left(), place.top() - 15, place.width() + 40, 13);
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    label->setBuddy(edit);
    return edit;
}

} // namespace

TfrmTCPIP::TfrmTCPIP(QWidget *parent)
    : ToolDialog(
        QStringLiteral("frmTCPIP"), QStringLiteral("Configuring TCPIP connection"), { 203, 75 }, parent)
{

    leIP = makeLabelledEdit(
        this, QStringLiteral("leIP"), QStringLiteral("IP-address"), { 8, 15, 97, 21 }, lblIP);
    leIP->setText(QStringLiteral("127.0.0.1"));
    lePort = makeLabelledEdit(
        this, QStringLiteral("lePort"), QStringLiteral("Port"), { 116, 15, 49, 21 }, lblPort);
    lePort->setText(QStringLiteral("2501"));

    btnClose = addCloseButton({ 120, 42, 75, 25 });
}
