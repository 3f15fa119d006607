#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one seam for message boxes and file dialogs: the program shows real modal boxes, a test
// replaces the functions so that nothing blocks and it can assert the exact texts.
namespace Dialogs {

using MessageFunction = std::function<void(QWidget *parent, const QString &text)>;
enum class FileMode { Open, Save };
using FileFunction = std::function<QString(
    QWidget *parent, FileMode mode, const QString &caption, const QString &folder, const QString &filter)>;

// An information box with the text and an OK button; returns when the operator closes it.
void showMessage(QWidget *parent, const QString &text);
// A file dialog; an empty result means the operator cancelled.
QString chooseFile(
    QWidget *parent, FileMode mode, const QString &caption, const QString &folder, const QString &filter);

// A save dialog opened on `proposal` (a path) that adds `defaultSuffix` to a name typed without
// one before it asks whether to overwrite, so that it asks about the file that will be written. A
// test's file function gets FileMode::Save and the proposal; what it returns is used as it is.
QString chooseFileToSave(QWidget *parent, const QString &caption, const QString &proposal,
    const QString &filter, const QString &defaultSuffix);

// For tests: replace the real boxes (an empty function restores them).
void setMessageFunction(MessageFunction function);
void setFileFunction(FileFunction function);

} // namespace Dialogs
