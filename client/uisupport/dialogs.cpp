/*
 * Routes message boxes and file dialogs through two replaceable functions. Each call looks at its
 * override first; if one is set it stands in for the real box, otherwise a modal Qt dialog runs
 * and blocks until it is closed. The overrides are shared by the whole program, so one stays in
 * force until it is replaced or cleared.
 */
#include "client/uisupport/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace Dialogs {
namespace {

// The static is built on first use, and the reference lets setMessageFunction assign to the same
// object that showMessage reads.
MessageFunction &messageOverride()
{
    static MessageFunction function;
    return function;
}

FileFunction &fileOverride()
{
    static FileFunction function;
    return function;
}

} // namespace

void showMessage(QWidget *parent, const QString &text)
{
    if (messageOverride()) {
        messageOverride()(parent, text);
        return;
    }
    // The text often carries a file name or a comment from a file: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString chooseFile(
    QWidget *parent, FileMode mode, const QString &caption, const QString &folder, const QString &filter)
{
    if (fileOverride())
        return fileOverride()(parent, mode, caption, folder, filter);
    return mode == FileMode::Open ? QFileDialog::getOpenFileName(parent, caption, folder, filter)
                                  : QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

QString chooseFileToSave(QWidget *parent, const QString &caption, const QString &proposal,
    const QString &filter, const QString &defaultSuffix)
{
    if (fileOverride())
        return fileOverride()(parent, FileMode::Save, caption, proposal, filter);
    // The proposal is split in two: "/data/a.cfg" opens the dialog in /data with a.cfg filled in.
    // A bare name resolves against the current directory.
    const QFileInfo proposed(proposal);
    QFileDialog dialog(parent, caption, proposed.absolutePath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(proposed.fileName());
    // Cancelling gives an empty string, as chooseFile does.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void setMessageFunction(MessageFunction function)
{
    messageOverride() = std::move(function);
}
void setFileFunction(FileFunction function)
{
    fileOverride() = std::move(function);
}

} // namespace Dialogs
