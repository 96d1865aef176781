/*
 * Runs one history window that searches stored chat lines and shows the day around a chosen line.
 * Each query goes through HistoryReader::ask with a function given the database, which the code
 * treats as possibly null, and a function that takes its result; search and day requests also pass
 * a channel. Filter changes restart a single-shot timer whose timeout runs search; showResults
 * fills the list and its hit ranges for HitDelegate, choosing a row asks for its day, showDay
 * marks the chosen line, and both exports write through the file dialog or a chooser set with
 * setSavePathChooser.
 */
#include "frmHistory.h"

#include "PlainText.h"

#include "ClientTexts.h"
#include "HistoryDatabase.h"
#include "HistoryFormat.h"
#include "HistoryReader.h"
#include "MODUL_FileDialog.h"
#include "SingleDialog.h"
#include "TextTemplate.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace palaverix::client {

namespace {

// The open window, or null; the destructor clears it only when it still points at that window.
frmHistory* loadedWindow = nullptr;

frmHistory::SavePathChooser& savePathChooser() {
    // A function-local static, so a chooser set before any window exists stays for later windows;
    // an empty chooser means the file dialog is used.
    static frmHistory::SavePathChooser chooser;
    return chooser;
}

// Item data: the entry's index into m_entries on the date column, and the list of hit ranges on
// the text column.
enum ResultRole { EntryIndexRole = Qt::UserRole, HitsRole };
enum Column { DateColumn, TimeColumn, SenderColumn, RecipientColumn, TextColumn };

// The text column with the hits marked: drawn as plain text with formats
// over the hit ranges, so nothing a peer sent is ever read as markup.
class HitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The style draws background, selection and focus with the text blanked, and the text is
        // then laid out and drawn here.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        QList<QTextLayout::FormatRange> formats;
        for (const QVariant& v : index.data(HitsRole).toList()) {
            // Each hit comes as a QPoint holding start and length within the row text.
            const QPoint range = v.toPoint();
            QTextLayout::FormatRange f;
            f.start = range.x();
            f.length = range.y();
            f.format.setFontWeight(QFont::Bold);
            // Hits take the tool-tip colours, bold, so they stand out against both plain and
            // selected rows.
            f.format.setBackground(opt.palette.brush(QPalette::ToolTipBase));
            f.format.setForeground(opt.palette.brush(QPalette::ToolTipText));
            formats << f;
        }
        QTextLayout layout(text, opt.font);
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(textOption);
        layout.setFormats(formats);
        // One unwrapped line holds the whole text; if no valid line results, nothing is drawn.
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return;
        const QRect r =
            style ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget) : opt.rect;
        painter->save();
        painter->setClipRect(r);
        painter->setPen(opt.palette.color(
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        // Drawn 2 pixels into the text rectangle and centred vertically: a 20-pixel rectangle and
        // a 14-pixel line start 3 pixels down.
        layout.draw(painter, QPointF(r.left() + 2, r.top() + (r.height() - line.height()) / 2));
        painter->restore();
    }
};

QString withoutAccessKey(QString caption) {
    // Removes every &, so "&Export" gives "Export" for accessible names and dialog captions.
    return caption.remove(u'&');
}

// A text on one row: line ends become blanks, other control characters
// their visible stand-in (the ranges stay where they are).
QString oneRow(QString text) {
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    hideControls(text);
    return text;
}

} // namespace

frmHistory* frmHistory::showHistory(const ClientEdition& edition, const QString& path,
                                    bool historyOn) {
    // showSingleDialog is given the open window and a factory for a new one; either way the search
    // text is then selected so typing replaces it.
    frmHistory* window =
        showSingleDialog(loadedWindow, [&] { return new frmHistory(edition, path, historyOn); });
    window->searchBox->setFocus();
    window->searchBox->selectAll();
    return window;
}

frmHistory* frmHistory::loadedHistory() {
    return loadedWindow;
}

void frmHistory::unloadHistory() {
    // Deleting runs the destructor, which clears loadedWindow; with no window open the delete does
    // nothing.
    delete loadedWindow;
}

void frmHistory::setSavePathChooser(SavePathChooser chooser) {
    savePathChooser() = std::move(chooser);
}

frmHistory::frmHistory(const ClientEdition& edition, const QString& path, bool historyOn)
    : QWidget(nullptr, Qt::Window), m_edition(edition), m_path(path), m_historyOn(historyOn) {
    setObjectName(QStringLiteral("frmHistory"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(text(TextHistoryTitle));
    buildControls();

    // The reader is made after buildControls, since its replies write into those controls.
    m_reader = std::make_unique<HistoryReader>(path);

    m_typing.setSingleShot(true);
    m_typing.setInterval(TypingPause);
    connect(&m_typing, &QTimer::timeout, this, &frmHistory::search);
    // The first search runs at once, so the window opens with results for the empty filters before
    // anything is typed.
    search();
    // The people of the newest lines for the person box.
    m_reader->ask(
        this,
        [](QSqlDatabase* db) { return db ? HistoryQuery::people(*db, 100'000) : QStringList(); },
        [this](const QStringList& people) {
            // The typed text is kept and put back around addItems, so filling the list never
            // replaces what the user has entered.
            const QString typed = personBox->currentText();
            personBox->addItems(people);
            personBox->setCurrentText(typed);
        });
    resize(760, 520);
}

frmHistory::~frmHistory() {
    if (loadedWindow == this)
        loadedWindow = nullptr;
}

void frmHistory::buildControls() {
    auto label = [this](int number, QWidget* buddy) {
        auto* l = new QLabel(text(number), this);
        l->setBuddy(buddy);
        // Accessible names come from the label text without & and colon: "&Search:" gives
        // "Search".
        buddy->setAccessibleName(withoutAccessKey(text(number)).remove(u':'));
        // An editable box's entry is spoken on its own, by the same name.
        if (auto* box = qobject_cast<QComboBox*>(buddy); box && box->lineEdit())
            box->lineEdit()->setAccessibleName(buddy->accessibleName());
        return l;
    };
    searchBox = new QLineEdit(this);
    searchBox->setClearButtonEnabled(true);
    searchBox->installEventFilter(this);
    personBox = new QComboBox(this);
    personBox->setEditable(true);
    personBox->setInsertPolicy(QComboBox::NoInsert);
    // The empty first item lets the box stand for any person, and the placeholder shows while it
    // is empty.
    personBox->addItem(QString());
    personBox->lineEdit()->setPlaceholderText(text(TextHistoryAny));
    auto dateBox = [this] {
        auto* box = new QDateEdit(this);
        box->setCalendarPopup(true);
        box->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // The earliest date stands for "no bound".
        box->setMinimumDate(QDate(2000, 1, 1));
        box->setSpecialValueText(text(TextHistoryAny));
        // Starting at the minimum shows the any text, which currentSearch reads as no bound.
        box->setDate(box->minimumDate());
        return box;
    };
    fromBox = dateBox();
    toBox = dateBox();

    results = new QTreeWidget(this);
    results->setRootIsDecorated(false);
    results->setUniformRowHeights(true);
    results->setAllColumnsShowFocus(true);
    results->setHeaderLabels({text(TextHistoryColumnDate), text(TextHistoryColumnTime),
                              text(TextHistoryColumnSender), text(TextHistoryColumnRecipient),
                              text(TextHistoryColumnText)});
    // Only the text column gets hit marking; the other columns draw as usual.
    results->setItemDelegateForColumn(TextColumn, new HitDelegate(results));
    results->header()->setStretchLastSection(true);
    results->setColumnWidth(DateColumn, 90);
    results->setColumnWidth(TimeColumn, 70);
    results->setColumnWidth(SenderColumn, 100);
    results->setColumnWidth(RecipientColumn, 100);

    dayView = new QPlainTextEdit(this);
    dayView->setReadOnly(true);
    dayView->setLineWrapMode(QPlainTextEdit::NoWrap);
    dayView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    dayView->document()->setUndoRedoEnabled(false);

    status = new QLabel(this);
    status->setAccessibleName(withoutAccessKey(text(TextHistoryTitle)));
    exportDayButton = new QPushButton(text(TextHistoryExportDay), this);
    exportResultsButton = new QPushButton(text(TextHistoryExportResults), this);
    closeButton = new QPushButton(text(TextHistoryClose), this);
    for (QPushButton* b : {exportDayButton, exportResultsButton, closeButton})
        b->setAccessibleName(withoutAccessKey(b->text()).remove(QStringLiteral("...")));
    // Day export needs a chosen line and results export needs results; chooseResult and
    // showResults turn them on.
    exportDayButton->setEnabled(false);
    exportResultsButton->setEnabled(false);

    auto* filters = new QGridLayout;
    filters->addWidget(label(TextHistorySearch, searchBox), 0, 0);
    filters->addWidget(searchBox, 0, 1, 1, 5);
    filters->addWidget(label(TextHistoryPerson, personBox), 1, 0);
    filters->addWidget(personBox, 1, 1);
    filters->addWidget(label(TextHistoryFrom, fromBox), 1, 2);
    filters->addWidget(fromBox, 1, 3);
    filters->addWidget(label(TextHistoryTo, toBox), 1, 4);
    filters->addWidget(toBox, 1, 5);
    filters->setColumnStretch(1, 1);

    auto* resultsPane = new QWidget(this);
    auto* resultsLayout = new QVBoxLayout(resultsPane);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->addWidget(label(TextHistoryResults, results));
    resultsLayout->addWidget(results);
    auto* dayPane = new QWidget(this);
    auto* dayLayout = new QVBoxLayout(dayPane);
    dayLayout->setContentsMargins(0, 0, 0, 0);
    dayLayout->addWidget(label(TextHistoryDay, dayView));
    dayLayout->addWidget(dayView);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(resultsPane);
    split->addWidget(dayPane);
    // Neither pane can be dragged shut, so the results and the day stay reachable.
    split->setChildrenCollapsible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status, 1);
    buttons->addWidget(exportDayButton);
    buttons->addWidget(exportResultsButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);

    setTabOrder(searchBox, personBox);
    setTabOrder(personBox, fromBox);
    setTabOrder(fromBox, toBox);
    setTabOrder(toBox, results);
    setTabOrder(results, dayView);
    setTabOrder(dayView, exportDayButton);
    setTabOrder(exportDayButton, exportResultsButton);
    setTabOrder(exportResultsButton, closeButton);

    // Every filter change restarts the single-shot timer, so one search runs TypingPause after the
    // last change instead of one per keystroke.
    auto typed = [this] { m_typing.start(); };
    connect(searchBox, &QLineEdit::textChanged, this, typed);
    connect(personBox, &QComboBox::currentTextChanged, this, typed);
    connect(fromBox, &QDateEdit::dateChanged, this, typed);
    connect(toBox, &QDateEdit::dateChanged, this, typed);
    // currentItemChanged follows both the mouse and the arrow keys, so moving through the list
    // loads each day.
    connect(results, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { chooseResult(item); });
    connect(exportDayButton, &QPushButton::clicked, this, &frmHistory::exportDay);
    connect(exportResultsButton, &QPushButton::clicked, this, &frmHistory::exportResults);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

HistorySearch frmHistory::currentSearch() const {
    HistorySearch s;
    s.words = searchBox->text();
    s.person = personBox->currentText().trimmed();
    // A date at the minimum leaves that side of the range unset in the search.
    if (fromBox->date() != fromBox->minimumDate())
        s.from = fromBox->date();
    if (toBox->date() != toBox->minimumDate())
        s.to = toBox->date();
    return s;
}

void frmHistory::search() {
    // Stopping the timer lets a direct call, as from Enter in the search box, stand in for a
    // pending timeout.
    m_typing.stop();
    const HistorySearch s = currentSearch();
    // A newer search asked for meanwhile makes this one moot (the channel).
    m_reader->ask(
        this,
        [s](QSqlDatabase* db) {
            // A null database gives nullopt, which the reply shows as the empty-history status
            // over an empty list.
            return db ? std::optional(HistoryQuery::search(*db, s)) : std::nullopt;
        },
        [this](std::optional<std::vector<HistoryEntry>> found) {
            if (!found)
                status->setText(text(TextHistoryEmpty));
            showResults(found ? std::move(*found) : std::vector<HistoryEntry>());
        },
        HistoryReader::SearchChannel);
}

void frmHistory::showResults(std::vector<HistoryEntry> entries) {
    // The entries are kept because each row stores only its index into them, used by chooseResult
    // and exportResults.
    m_entries = std::move(entries);
    const QString words = searchBox->text();
    results->clear();
    QList<QTreeWidgetItem*> items;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const HistoryEntry& e = m_entries[i];
        const QDateTime when = e.localTime();
        // The row text is flattened before the hit ranges are found, so the ranges index the text
        // the delegate draws.
        const QString row = oneRow(e.text);
        auto* item = new QTreeWidgetItem;
        item->setText(DateColumn, when.toString(QStringLiteral("yyyy-MM-dd")));
        item->setText(TimeColumn, when.toString(QStringLiteral("HH:mm:ss")));
        item->setText(SenderColumn, displayText(e.sender));
        item->setText(RecipientColumn,
                      e.kind == HistoryKind::Private ? displayText(e.recipient) : QString());
        item->setText(TextColumn, row);
        // A tool tip that looks like markup would be drawn as markup.
        item->setToolTip(TextColumn, plainToolTip(row));
        // The index goes on the date column, where chooseResult reads it back.
        item->setData(DateColumn, EntryIndexRole, qulonglong(i));
        QVariantList hits;
        for (const HitRange& h : hitRanges(row, words))
            hits << QPoint(int(h.start), int(h.length));
        item->setData(TextColumn, HitsRole, hits);
        items << item;
    }
    results->addTopLevelItems(items);
    exportResultsButton->setEnabled(!m_entries.empty());
    const int n = int(m_entries.size());
    // With history off and no hits the off text shows; at or above DefaultLimit hits the
    // newest-hits text; otherwise the count. With 0 hits after the empty-history status that
    // status stays, while 0 hits from a real search show a count of 0.
    if (!m_historyOn && n == 0)
        status->setText(text(TextHistoryOff));
    else if (n >= HistorySearch::DefaultLimit)
        status->setText(fillPlaceholder(text(TextHistoryNewestHits), u'#', QString::number(n)));
    else if (n > 0 || status->text() != text(TextHistoryEmpty))
        status->setText(fillPlaceholder(text(TextHistoryHits), u'#', QString::number(n)));
    // Emitted after every fill, empty ones included.
    emit resultsShown();
}

void frmHistory::chooseResult(QTreeWidgetItem* item) {
    if (!item)
        return;
    const auto index = std::size_t(item->data(DateColumn, EntryIndexRole).toULongLong());
    // An index beyond m_entries is ignored.
    if (index >= m_entries.size())
        return;
    const HistoryEntry& chosen = m_entries[index];
    // Days are cut in the time zone of now, as the date filter cuts them.
    const QDate day = QDateTime::fromMSecsSinceEpoch(chosen.at).date();
    m_day = day;
    exportDayButton->setEnabled(true);
    const qint64 id = chosen.id;
    m_reader->ask(
        this,
        [id, day](QSqlDatabase* db) {
            // The day query gets the chosen id and DayRadius, and the reply passes the id on so
            // showDay can find that line.
            return db ? HistoryQuery::day(*db, day, id, DayRadius) : std::vector<HistoryEntry>();
        },
        [this, id](const std::vector<HistoryEntry>& lines) { showDay(id, lines); },
        HistoryReader::DayChannel);
}

void frmHistory::showDay(qint64 chosen, const std::vector<HistoryEntry>& entries) {
    dayView->clear();
    QStringList lines;
    int chosenLine = -1;
    for (const HistoryEntry& e : entries) {
        // chosenLine counts the lines before the chosen entry; as lines are joined with line ends,
        // that is the block number of the entry's first line.
        if (e.id == chosen)
            chosenLine = int(lines.size());
        for (QString line : historyLogLines(e, m_edition)) {
            // As the chat log shows it: a control character in a text
            // would break its line or show as nothing.
            hideControls(line, Tabs::Keep);
            lines << line;
        }
    }
    dayView->setPlainText(lines.join(u'\n'));
    if (chosenLine >= 0) {
        const QTextBlock block = dayView->document()->findBlockByNumber(chosenLine);
        QTextCursor cursor(block);
        dayView->setTextCursor(cursor);
        // A full-width extra selection marks the chosen line without a real selection, so the user
        // can still select text.
        QTextEdit::ExtraSelection mark;
        mark.cursor = cursor;
        mark.format.setBackground(palette().brush(QPalette::Highlight));
        mark.format.setForeground(palette().brush(QPalette::HighlightedText));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        dayView->setExtraSelections({mark});
        // Centring scrolls the chosen line into the middle of the day view.
        dayView->centerCursor();
    }
    emit dayShown();
}

void frmHistory::exportResults() {
    // Exports the rows now listed, as many as the search returned.
    writeExport(text(TextHistoryExportResults), m_entries);
}

void frmHistory::exportDay() {
    // Without a chosen line there is no day to export.
    if (!m_day.isValid())
        return;
    // The day is copied for the query, so choosing another line meanwhile does not change what is
    // exported.
    const QDate day = m_day;
    m_reader->ask(
        this,
        [day](QSqlDatabase* db) {
            // The export asks for the day without the id and radius given for the view.
            return db ? HistoryQuery::day(*db, day) : std::vector<HistoryEntry>();
        },
        [this](const std::vector<HistoryEntry>& lines) {
            writeExport(text(TextHistoryExportDay), lines);
        });
}

void frmHistory::writeExport(const QString& title, const std::vector<HistoryEntry>& entries) {
    const QString caption = withoutAccessKey(title);
    QString path;
    // A chooser set with setSavePathChooser replaces the file dialog.
    if (const SavePathChooser& chooser = savePathChooser()) {
        path = chooser(this, caption);
    } else {
        const QChar nul(0);
        // One pair, description then "*.txt", each part ended by a NUL and the list by a second
        // NUL, as ShowFileDialog expects.
        const QString filter =
            text(TextHistoryFileFilter) + nul + QStringLiteral("*.txt") + nul + nul;
        // OfnSaveFile makes fileDialogResult return the single path up to its first NUL.
        path = ShowFileDialog(this, filter, OfnSaveFile, caption, QString());
    }
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.write(historyExportText(entries, m_edition).toUtf8());
        ok = file.commit();
    }
    // Emitted for every write attempt, failed ones included; a cancelled choice returned earlier
    // without it.
    emit exported(ok);
}

void frmHistory::keyPressEvent(QKeyEvent* event) {
    // Closing deletes the window, as it is deleted on close.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool frmHistory::eventFilter(QObject* watched, QEvent* event) {
    // From the search box the arrow keys go on into the results.
    if (watched == searchBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Down, Return or Enter in the search box go into the results when there are any; a search
        // still waiting on the timer is started first.
        if ((key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter) &&
            results->topLevelItemCount() > 0) {
            if (m_typing.isActive())
                search();
            results->setFocus();
            // With no current row the first one is made current, which also loads its day.
            if (!results->currentItem())
                results->setCurrentItem(results->topLevelItem(0));
            // The key is consumed so the search box does not act on it too.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace palaverix::client
