#include "dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace Dialogs {
namespace {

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

void setMessageFunction(MessageFunction function)
{
    messageOverride() = std::move(function);
}
void setFileFunction(FileFunction function)
{
    fileOverride() = std::move(function);
}

} // namespace Dialogs
