/*
 * Shows the panel records as plain text in a dialog and copies that text to the clipboard. Each
 * showing builds the text afresh from the caller's records, which the dialog holds by reference,
 * so the array must outlive it.
 */
#include "client/u_frmStatus4Print.h"

#include "client/core/configurations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>

TfrmShowArray::TfrmShowArray(const TSystemArray &records, QWidget *parent)
    : ToolDialog(QStringLiteral("frmShowArray"), QStringLiteral("Show status"), { 351, 239 }, parent)
    , records_(records)
{
    memArray = new QPlainTextEdit(this);
    memArray->setObjectName(QStringLiteral("memArray"));
    memArray->setGeometry(8, 8, 333, 194);
    memArray->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnToclpbrd = new QPushButton(QStringLiteral("To clipboard"), this);
    btnToclpbrd->setObjectName(QStringLiteral("btnToclpbrd"));
    btnToclpbrd->setGeometry(185, 208, 75, 25);
    connect(btnToclpbrd, &QPushButton::clicked, this, &TfrmShowArray::btnToclpbrdClick);

    btnClose = addCloseButton({ 266, 208, 75, 25 });
}

QString TfrmShowArray::statusReport(const TSystemArray &records)
{
    QStringList lines = Configurations::panelLines(
        records, QStringLiteral("Address: 0x"), QStringLiteral("Description:: "));
    // The empty last element makes the join end with a line feed: lines A, B and this one give
    // "A\nB\n".
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

void TfrmShowArray::showEvent(QShowEvent *event)
{
    FormShow();
    ToolDialog::showEvent(event);
}

void TfrmShowArray::FormShow()
{
    memArray->setPlainText(statusReport(records_));
}

void TfrmShowArray::btnToclpbrdClick()
{
    memArray->selectAll();
    QString text = memArray->toPlainText();
    // toPlainText separates lines with a bare line feed; the clipboard text carries CR LF pairs
    // instead.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QGuiApplication::clipboard()->setText(text);
}
