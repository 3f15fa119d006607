#include "u_frmTCPIP.h"

#include "windowplacement.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmTCPIP"));
    setWindowTitle(QStringLiteral("Configuring TCPIP connection"));
    setFixedSize(203, 75);

    leIP = makeLabelledEdit(
        this, QStringLiteral("leIP"), QStringLiteral("IP-address"), { 8, 15, 97, 21 }, lblIP);
    leIP->setText(QStringLiteral("127.0.0.1"));
    lePort = makeLabelledEdit(
        this, QStringLiteral("lePort"), QStringLiteral("Port"), { 116, 15, 49, 21 }, lblPort);
    lePort->setText(QStringLiteral("2501"));

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(120, 42, 75, 25);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmTCPIP::showEvent(QShowEvent *event)
{
    centreOverParentWindow(this);
    QDialog::showEvent(event);
}
