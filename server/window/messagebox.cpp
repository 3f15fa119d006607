/*
 * Shows an error through the installed replacement function, or in a critical QMessageBox while
 * none is set; both public functions reach that one static through replacement().
 */
#include "server/window/messagebox.h"

#include <QMessageBox>

namespace ServerMessages {

static ErrorFunction &replacement()
{
    static ErrorFunction function;
    return function;
}

void showError(QWidget *parent, const QString &text)
{
    if (replacement()) {
        replacement()(parent, text);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Zelmora Control Server"), text);
}

void setErrorFunction(ErrorFunction function)
{
    replacement() = std::move(function);
}

} // namespace ServerMessages
