/*
 * Shows a Qt file dialog for a request given as flag bits and a NUL-separated filter list, and
 * returns the choice as a NUL-separated buffer. qtNameFilters turns the filter pairs into Qt name
 * filters, ShowFileDialog picks the save, multi-open or single-open dialog, fileDialogBuffer joins
 * the chosen paths, and fileDialogResult cuts the buffer to its first path for the single-file
 * flag sets.
 */
#include "MODUL_FileDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace palaverix {

QString ShowFileDialog(QWidget* owner, const QString& filter, quint32 flags, const QString& title,
                       const QString& startDirectory) {
    const QString nameFilter = qtNameFilters(filter).join(QStringLiteral(";;"));
    QStringList chosen;
    if (!usesOpenDialog(flags)) {
        // Without OfnOverwritePrompt the save dialog is told not to ask before replacing a file.
        const QFileDialog::Options options = (flags & OfnOverwritePrompt)
                                                 ? QFileDialog::Options()
                                                 : QFileDialog::DontConfirmOverwrite;
        chosen << QFileDialog::getSaveFileName(owner, title, startDirectory, nameFilter, nullptr,
                                               options);
    } else if (flags & OfnAllowMultiSelect) {
        chosen = QFileDialog::getOpenFileNames(owner, title, startDirectory, nameFilter);
    } else {
        chosen << QFileDialog::getOpenFileName(owner, title, startDirectory, nameFilter);
    }
    // A cancelled dialog returns an empty path; dropping it leaves an empty list, which
    // fileDialogBuffer turns into an empty text.
    chosen.removeAll(QString());
    return fileDialogResult(flags, fileDialogBuffer(chosen));
}

bool usesOpenDialog(quint32 flags) {
    return flags == OfnOpenOneFile || flags == OfnOpenFiles;
}

QStringList qtNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QChar(0));
    QStringList filters;
    // Parts are taken two at a time: "Sounds (*.wav)", NUL, "*.wav", NUL, NUL splits into four
    // parts, the pair at 0 is read and the empty description at 2 ends the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty())
            break;
        // QFileDialog reads the patterns from the last parentheses; a
        // description that already ends in them is taken as it is.
        QString patterns = parts[i + 1];
        // "*.wav;*.mp3" becomes "(*.wav *.mp3)", the space-separated form QFileDialog reads.
        patterns.replace(u';', u' ');
        const QString group = u'(' + patterns + u')';
        filters << (description.endsWith(group) ? description : description + u' ' + group);
    }
    return filters;
}

QString fileDialogBuffer(const QStringList& chosen) {
    if (chosen.isEmpty())
        return {};
    const QChar nul(0);
    if (chosen.size() == 1)
        return chosen.front() + nul + nul;
    // For several files only the first path's folder is kept; each entry then adds just its file
    // name.
    QString buffer = QFileInfo(chosen.front()).absolutePath() + nul;
    for (const QString& path : chosen)
        buffer += QFileInfo(path).fileName() + nul;
    return buffer + nul;
}

QString fileDialogResult(quint32 flags, const QString& buffer) {
    if (flags != OfnOpenOneFile && flags != OfnSaveFile)
        return buffer;
    const qsizetype end = buffer.indexOf(QChar(0));
    return end < 0 ? QString() : buffer.left(end);
}

} // namespace palaverix
