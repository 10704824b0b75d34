/*
 * Turns the stored settings into a QFileDialog and writes the chosen path back into FileName, so
 * that the next call starts from it. A runner, once set, takes the place of the dialog.
 */
#include "app/save_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace jorvip {
namespace {

// An empty runner tests false, which selects the real dialog.
TSaveDialog::Runner& TestRunner() {
    static TSaveDialog::Runner runner;
    return runner;
}

}  // namespace

void TSaveDialog::SetRunnerForTests(Runner runner) { TestRunner() = std::move(runner); }

QStringList TSaveDialog::NameFilters() const {
    QStringList filters;
    const QStringList parts = Filter.split(QLatin1Char('|'));
    // Names and patterns alternate; a last name without a pattern is dropped. "Txt Files|*.txt|All
    // Files|*.*" gives "Txt Files (*.txt)" and "All Files (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

bool TSaveDialog::Execute(QWidget* owner) {
    if (TestRunner()) return TestRunner()(*this);
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setDirectory(InitialDir);
    // A remembered path opens the dialog in that file's directory.
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    // Cancelling leaves the earlier FileName in place.
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = QFileInfo(chosen.front()).absoluteFilePath();
    return true;
}

}  // namespace jorvip
