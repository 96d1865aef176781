#pragma once

#include "ClientEdition.h"
#include "HistoryQuery.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace palaverix::client {

// A kept line as the chat log showed it, in the edition's words, behind
// its date and time: texts through their log templates (their continuation
// lines as in the log), a server's lines cut at its bars, every other line
// as it was kept (a line feed between its lines). The lines after the first
// are indented under the time.
QStringList historyLogLines(const HistoryEntry& entry, const ClientEdition& edition);

// Lines for a text file: one or more per entry, each ended by a line feed.
QString historyExportText(const std::vector<HistoryEntry>& entries, const ClientEdition& edition);

} // namespace palaverix::client
