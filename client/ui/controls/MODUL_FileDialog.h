#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QWidget;

namespace palaverix {

// Flag bits of a file dialog request, with the values the callers combine.
inline constexpr quint32 OfnOverwritePrompt = 0x2;
inline constexpr quint32 OfnHideReadOnly = 0x4;
inline constexpr quint32 OfnAllowMultiSelect = 0x200;
inline constexpr quint32 OfnFileMustExist = 0x1000;
inline constexpr quint32 OfnExplorer = 0x80000;

// Choosing one existing file, as the sound buttons of the settings dialog do.
inline constexpr quint32 OfnOpenOneFile = OfnExplorer | OfnFileMustExist | OfnHideReadOnly;
inline constexpr quint32 OfnOpenFiles = OfnOpenOneFile | OfnAllowMultiSelect;
inline constexpr quint32 OfnSaveFile = OfnExplorer | OfnOverwritePrompt | OfnHideReadOnly;

// Shows the open dialog for OfnOpenOneFile and OfnOpenFiles and the save
// dialog for any other flags, and waits for the user. filter is a list of
// description and pattern pairs, each part ended by a NUL ("Sounds (*.wav)",
// NUL, "*.wav", NUL, NUL); an empty startDirectory leaves the choice to the
// dialog. Returns the chosen path, or an empty text when cancelled; see
// fileDialogResult for the form.
QString ShowFileDialog(QWidget* owner, const QString& filter, quint32 flags, const QString& title,
                       const QString& startDirectory);

// The rules behind ShowFileDialog, apart from the dialog itself.

bool usesOpenDialog(quint32 flags);

// The filter pairs as the name filters QFileDialog takes.
QStringList qtNameFilters(const QString& filter);

// The chosen files as one text: a single path, or for several files their
// folder and then each name, every part ended by a NUL and the list by a
// second NUL. Nothing chosen gives an empty text.
QString fileDialogBuffer(const QStringList& chosen);

// For OfnOpenOneFile and OfnSaveFile the buffer up to its first NUL, and
// empty when it holds none; for other flags the buffer as it is.
QString fileDialogResult(quint32 flags, const QString& buffer);

} // namespace palaverix
