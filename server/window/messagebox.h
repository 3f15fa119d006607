#pragma once

#include <QString>

#include <functional>

class QWidget;

// The server window's one seam for message boxes: the program shows a real modal box, a test
// replaces the function so that nothing blocks and it can read the text.
namespace ServerMessages {

using ErrorFunction = std::function<void(QWidget *parent, const QString &text)>;

void showError(QWidget *parent, const QString &text);
// For tests: replace the real box (an empty function restores it).
void setErrorFunction(ErrorFunction function);

} // namespace ServerMessages
