#include "WebView.h"

#include "ClientTexts.h"
#include "JsonWriter.h"
#include "TextTemplate.h"

namespace palaverix::web {

using client::NoticeKind;

WebView::WebView(const client::ClientEdition& edition, std::function<void()> changed)
    : m_edition(edition), m_changed(std::move(changed)) {}

void WebView::setRecording(bool recording) {
    m_recording = recording;
    m_ops.clear();
}

QByteArray WebView::take() {
    QByteArray out;
    out.reserve(m_ops.size() + 2);
    out += '[';
    out += m_ops;
    out += ']';
    m_ops.clear();
    return out;
}

QByteArray& WebView::begin() {
    if (m_ops.isEmpty())
        m_changed();
    else
        m_ops += ',';
    return m_ops;
}

void WebView::appendCaption(QByteArray& out, const QString& caption) {
    out += R"({"t":"caption","text":)";
    appendJsonString(out, caption);
    out += '}';
}

void WebView::appendStatus(QByteArray& out, bool connected) {
    out += connected ? R"({"t":"status","connected":true})" : R"({"t":"status","connected":false})";
}

void WebView::appendLimit(QByteArray& out, int characters) {
    out += R"({"t":"limit","chars":)" + QByteArray::number(characters) + '}';
}

void WebView::appendListReset(QByteArray& out, const QStringList& items) {
    out += R"({"t":"list","op":"clear"})";
    for (const QString& item : items) {
        out += R"(,{"t":"list","op":"add","item":)";
        appendJsonString(out, item);
        out += '}';
    }
}

void WebView::appendLogReset(QByteArray& out, const QStringList& lines, qsizetype budget) {
    // Newest first until the budget is spent, then written oldest first.
    QList<QByteArray> kept;
    qsizetype used = 0;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QByteArray line;
        appendJsonString(line, *it);
        used += line.size() + 1;
        if (used > budget)
            break;
        kept.append(line);
    }
    out += R"({"t":"log","reset":true,"drop":0,"add":[)";
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        if (it != kept.crbegin())
            out += ',';
        out += *it;
    }
    out += "]}";
}

void WebView::setCaption(const QString& caption) {
    if (m_recording)
        appendCaption(begin(), caption);
}

void WebView::setStatusPictureVisible(bool visible) {
    // The "not connected" sign shows exactly while there is no connection.
    if (m_statusListener)
        m_statusListener(!visible);
    if (m_recording)
        appendStatus(begin(), !visible);
}

void WebView::userListClear() {
    if (m_recording)
        begin() += R"({"t":"list","op":"clear"})";
}

void WebView::userListAdd(const QString& item) {
    if (!m_recording)
        return;
    QByteArray& out = begin();
    out += R"({"t":"list","op":"add","item":)";
    appendJsonString(out, item);
    out += '}';
}

void WebView::userListRemove(int index) {
    if (m_recording)
        begin() += R"({"t":"list","op":"remove","index":)" + QByteArray::number(index) + '}';
}

void WebView::userListSet(int index, const QString& item) {
    if (!m_recording)
        return;
    QByteArray& out = begin();
    out += R"({"t":"list","op":"set","index":)" + QByteArray::number(index) + R"(,"item":)";
    appendJsonString(out, item);
    out += '}';
}

void WebView::logChanged(const client::LogChange& change) {
    if (!m_recording || (change.dropped == 0 && change.added.isEmpty()))
        return;
    QByteArray& out = begin();
    out += R"({"t":"log","drop":)" + QByteArray::number(change.dropped) + R"(,"add":[)";
    for (qsizetype i = 0; i < change.added.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonString(out, change.added[i]);
    }
    out += "]}";
}

void WebView::setEntryLimit(int characters) {
    if (m_recording)
        appendLimit(begin(), characters);
}

void WebView::notifyEvent(NoticeKind kind, const QString& sender, const QString& text) {
    if (!m_recording)
        return;
    int title = client::TextNoticePublic;
    QByteArrayView kindName = "public";
    if (kind == NoticeKind::PrivateText) {
        title = client::TextNoticePrivate;
        kindName = "private";
    } else if (kind == NoticeKind::Join) {
        title = client::TextNoticeJoin;
        kindName = "join";
    }
    QByteArray& out = begin();
    out += R"({"t":"notice","kind":")" + kindName.toByteArray() + R"(","title":)";
    appendJsonString(out, fillPlaceholder(m_edition.LoadText(title), u'#', sender));
    out += R"(,"body":)";
    appendJsonString(out, text);
    out += '}';
}

} // namespace palaverix::web
