// The main window's save-file dialog: its settings live as long as the window,
// so the last chosen file is proposed again.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace jorvip {

class TSaveDialog {
public:
    // "Name|pattern|Name|pattern..."; the first entry is selected.
    QString Filter;
    QString DefaultExt;  // appended to a name typed without an extension
    QString InitialDir;
    QString FileName;  // empty at first; afterwards the full path last chosen

    // Shows the dialog; true with FileName set when the user chose a file.
    // An existing file is overwritten without a question.
    bool Execute(QWidget* owner);

    // The filter as Qt's name filters; "*.*" means every file, as it does on
    // the system where this filter notation comes from.
    QStringList NameFilters() const;

    // Replaces the dialog (tests): the runner sees the dialog's settings and
    // returns whether a file was chosen, setting FileName itself.
    using Runner = std::function<bool(TSaveDialog&)>;
    static void SetRunnerForTests(Runner runner);
};

}  // namespace jorvip
