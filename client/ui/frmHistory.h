#pragma once

#include "ClientEdition.h"
#include "HistoryQuery.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace palaverix::client {

class HistoryReader;

// The history window: a search box whose results (newest first) come while
// typing, filters by person and by days, the day of the chosen result
// around it, and export of that day or of the results as a UTF-8 text
// file. Searches run on a thread of the window's own, so typing never
// waits for the disk. A program has at most one; it is never modal.
class frmHistory : public QWidget {
    Q_OBJECT
public:
    // Milliseconds of quiet typing before a search starts.
    static constexpr int TypingPause = 120;
    // Lines shown before and after the chosen one in the day view.
    static constexpr int DayRadius = 300;

    // Shows the window over the file at path, loading it unless loaded.
    static frmHistory* showHistory(const ClientEdition& edition, const QString& path,
                                   bool historyOn);
    static frmHistory* loadedHistory();
    static void unloadHistory();
    // Where an export goes; by default the save file dialog asks. An empty
    // function restores the default.
    using SavePathChooser = std::function<QString(QWidget* owner, const QString& title)>;
    static void setSavePathChooser(SavePathChooser chooser);

    ~frmHistory() override;

    QLineEdit* searchBox = nullptr;
    QComboBox* personBox = nullptr;
    QDateEdit* fromBox = nullptr;
    QDateEdit* toBox = nullptr;
    QTreeWidget* results = nullptr;
    QPlainTextEdit* dayView = nullptr;
    QLabel* status = nullptr;
    QPushButton* exportDayButton = nullptr;
    QPushButton* exportResultsButton = nullptr;
    QPushButton* closeButton = nullptr;

    const std::vector<HistoryEntry>& shownResults() const { return m_entries; }
    // The search the controls describe now.
    HistorySearch currentSearch() const;

signals:
    // The results of a search are on the screen.
    void resultsShown();
    // The day of the chosen result is in the day view.
    void dayShown();
    // An export was written (ok) or could not be (not ok).
    void exported(bool ok);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    frmHistory(const ClientEdition& edition, const QString& path, bool historyOn);
    void buildControls();
    void search();
    void showResults(std::vector<HistoryEntry> entries);
    void chooseResult(QTreeWidgetItem* item);
    void showDay(qint64 chosen, const std::vector<HistoryEntry>& entries);
    void exportDay();
    void exportResults();
    void writeExport(const QString& title, const std::vector<HistoryEntry>& entries);
    QString text(int number) const { return m_edition.LoadText(number); }

    const ClientEdition& m_edition;
    QString m_path;
    bool m_historyOn;
    std::unique_ptr<HistoryReader> m_reader;
    QTimer m_typing;
    std::vector<HistoryEntry> m_entries;
    QDate m_day;
};

} // namespace palaverix::client
