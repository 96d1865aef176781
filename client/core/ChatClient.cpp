#include "ChatClient.h"

#include "Blanks.h"
#include "ClientPictures.h"
#include "ClientTexts.h"
#include "Cp1252.h"
#include "LogTemplate.h"
#include "MODUL_ApplicationBase.h"
#include "NameRule.h"
#include "SettingsFile.h"
#include "SettingsKeys.h"
#include "TextTemplate.h"
#include "UserListField.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace palaverix::client {

namespace {

// A text as it reaches the other side: characters the code page cannot hold
// become "?".
QString asOnWire(const QString& text) {
    return fromWire(toWire(text));
}

// Codes that tell of a user or of the server's state, not a text: each has
// a log template and sounds the system-message sound.
bool isUserEvent(int code) {
    switch (code) {
    case MsgConnected:
    case MsgDisconnected:
    case MsgDropped:
    case MsgReconnected:
    case MsgRenamed:
    case MsgServerFull:
        return true;
    default:
        return false;
    }
}

} // namespace

ChatClient::ChatClient(const ClientEdition& edition, ChatView& view, QObject* parent)
    : QObject(parent), m_edition(edition), m_view(view),
      m_readBuffer(MaxReadPerTick, Qt::Uninitialized),
      m_arguments(MODUL_ApplicationBase::arguments()), m_entries(view.drawsLogEntries()) {
    m_timer.setInterval(TickInterval);
    m_nameConfirm.setSingleShot(true);
    m_nameConfirm.setInterval(NameConfirmTime);
    connect(&m_nameConfirm, &QTimer::timeout, this, &ChatClient::onNameNotConfirmed);
    m_socket.setReadBufferSize(ReadBufferSize);
    connect(&m_timer, &QTimer::timeout, this, &ChatClient::timerProcedure);
    connect(&m_socket, &SocketControl::connected, this, &ChatClient::onConnected);
    connect(&m_socket, &SocketControl::connectionRequest, this, &ChatClient::onConnectionRequest);
    connect(&m_socket, &SocketControl::dataArrival, this, &ChatClient::onDataArrival);
    connect(&m_socket, &SocketControl::closed, this, &ChatClient::onClosed);
    connect(&m_socket, &SocketControl::error, this, &ChatClient::onError);
    m_draw = [this] { return std::uniform_int_distribution<int>(0, ListenDraws - 1)(m_random); };
    m_clock.start();
    m_floodClock = [this] { return m_clock.elapsed(); };
    m_floodTimer.setSingleShot(true);
    m_floodTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_floodTimer, &QTimer::timeout, this, [this] { m_tickCall.schedule(); });
}

ChatClient::~ChatClient() = default;

void ChatClient::start() {
    m_random.seed(std::uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
    m_settings = ClientSettings{};

    setWindowIcon(IconDisconnected);
    setCaptionAndTip(LoadText(TextCaptionDisconnected));
    m_view.logChanged(m_log.setBanner(m_edition.versionLine(), LoadText(TextCopyright)));

    if (!m_store) {
        m_settingsFile = std::make_unique<SettingsFile>(
            SettingsFile::defaultLocation(m_edition.AppFilePath(SettingsKeys::FileExtension)),
            m_edition.soundNotifications);
        m_store = m_settingsFile.get();
    }
    m_settingsRead = m_store->LoadSettings(m_settings);
    if (!m_settingsRead)
        m_view.showSettingsDialog();
    setKnownName(m_settings.UserName);

    TrayUpdate();
    m_timer.start();
    eTimerEventVX();
    if (m_settings.AlwaysOnFront)
        m_view.setStaysOnTop(true);
    m_view.showAtStart(MODUL_ApplicationBase::isAutorun(m_arguments));
}

void ChatClient::shutdown() {
    // What arrived before the quit is still shown, and so kept; then the
    // connection (or the listening socket) closes in order, so that the
    // other side sees a departure, never a reset.
    if (IsConnected && !TrayRemoved)
        receive(-1);
    teardown();
    m_socket.Close();
    m_reader.reset();
    IsHosting = false;
    if (m_store && m_edition.settingsSaved == SettingsSaveTime::AtMainWindowUnload)
        m_store->SaveSettings(m_settings);
}

void ChatClient::teardown() {
    TrayRemoved = true;
    m_timer.stop();
    m_floodTimer.stop();
    m_nameConfirm.stop();
    m_tickCall.cancel();
    IsConnected = false;
}

// ---- the tick ------------------------------------------------------------

void ChatClient::timerProcedure() {
    // An edition whose settings dialog disables the window does no periodic
    // work while the dialog is open; arriving data still gets its own ticks.
    if (m_edition.ticksOnlyWhileWindowEnabled && !m_view.isWindowEnabled())
        return;
    eTimerEventVX();
}

void ChatClient::eTimerEventVX() {
    // No tick after the unload.
    if (TrayRemoved)
        return;
    if (m_inTick) {
        m_tickCall.schedule();
        return;
    }
    m_inTick = true;
    TickCounter = (TickCounter + 1) % TrayRecreateTicks;
    if (TickCounter == 0) {
        m_view.trayRecreate();
        if (m_settings.AlwaysOnFront)
            m_view.setStaysOnTop(true);
    }
    if (IsConnected)
        receive(MaxReadPerTick);
    else
        attemptConnection();
    m_inTick = false;
}

void ChatClient::attemptConnection() {
    const int r = m_dialOnly ? 1 : m_draw();
    m_socket.Close();
    if (m_dialOnly && (m_settings.ServerAddress.isEmpty() || (m_dialGate && !m_dialGate())))
        return;
    if (r == 0 || m_settings.ServerAddress.isEmpty()) {
        m_socket.setRemotePort(0);
        m_socket.setLocalPort(m_listenPort);
        m_socket.Listen();
    } else {
        m_socket.setLocalPort(0);
        m_socket.setRemoteHost(m_settings.ServerAddress);
        m_socket.setRemotePort(m_connectPort);
        m_socket.Connect();
    }
}

void ChatClient::receive(qint64 limit) {
    ++m_logBatch;
    const qint64 allowed = readAllowance(limit);
    qint64 taken = 0;
    while (allowed < 0 || taken < allowed) {
        const qint64 room = m_readBuffer.size();
        const qint64 want = allowed < 0 ? room : qMin(room, allowed - taken);
        const qint64 n = m_socket.readInto(m_readBuffer.data(), want);
        if (n <= 0)
            break;
        taken += n;
        m_reader.feed(QByteArrayView(m_readBuffer.constData(), n),
                      [this](const FrameView& f) { handleFrame(f); });
    }
    if (allowed >= 0) {
        m_gate.take(taken);
        if (m_socket.bytesAvailable() > 0) {
            // A peer held back waits, unread, for the gate's timer; TCP
            // stops it once the socket layer's buffer is full.
            const qint64 wait = m_gate.msUntilOpen(m_floodClock());
            if (wait > 0 && !m_floodTimer.isActive())
                m_floodTimer.start(int(qMin<qint64>(wait, TickInterval.count())));
            else if (wait == 0)
                m_tickCall.schedule();
        }
    }
    if (--m_logBatch == 0 && m_logPending)
        flushLog();
}

qint64 ChatClient::readAllowance(qint64 limit) {
    if (limit < 0 || !IsHosting)
        return limit;
    return qMin(limit, m_gate.allowance(m_floodClock()));
}

// ---- socket events ---------------------------------------------------------

void ChatClient::onConnected() {
    m_reader.reset();
    // A server relays everybody's texts; only a hosted peer is held back.
    m_gate = FloodGate(0);
    setKnownName(m_settings.UserName);
    setWindowIcon(NewEventPending ? IconDisconnected : IconConnected);
    setCaptionAndTip(LoadText(TextCaptionConnected));
    m_view.setStatusPictureVisible(false);
    TrayUpdate();
    appendLogLines(LoadText(TextLogConnected), {});
    m_historyServer = m_settings.ServerAddress;
    keepLine(HistoryKind::ClientLine, {}, {}, LoadText(TextLogConnected));
    IsConnected = true;
    popUpForConnection();
    if (!m_settings.UserName.isEmpty())
        sendName(m_settings.UserName);
}

void ChatClient::sendName(const QString& name) {
    eSendData(buildFrame(MsgName, toWire(name)));
    m_nameSent = name;
    m_nameConfirm.start();
}

void ChatClient::onNameNotConfirmed() {
    if (!IsConnected || IsHosting)
        return;
    const QString line = fillPlaceholder(LoadText(TextLogNameNotConfirmed), u'$', m_nameSent);
    AppendLog(line + u'|');
    keepLine(HistoryKind::ClientLine, {}, {}, line);
}

void ChatClient::onConnectionRequest(qintptr requestId) {
    IsHosting = true;
    IsConnected = true;
    m_socket.Close();
    m_socket.setLocalPort(0);
    m_historyServer = SocketControl::peerAddressOf(requestId).toString();
    if (!m_socket.Accept(requestId)) {
        // Without a connection there is nothing to host; the next tick tries
        // again instead of waiting for a close that never comes.
        IsHosting = false;
        IsConnected = false;
        return;
    }
    m_reader.reset();
    m_gate = FloodGate(m_floodLimit, m_floodClock());
    setKnownName(hostName());
    appendLogLines(LoadText(TextLogConnected), {});
    keepLine(HistoryKind::ClientLine, {}, {}, LoadText(TextLogConnected));
    PeerName = LoadText(TextUnknownUser);
    logEvent(HistoryKind::Joined, PeerName, PeerName, {});

    const QByteArray ownName = toWire(hostName());
    eSendData(buildFrame(MsgConnected, ownName));
    QByteArray list;
    appendUserListName(list, ownName);
    eSendData(buildFrame(MsgUserList, list));

    listClear();
    listAdd(LoadText(TextEverybody));
    listAdd(PeerName);
    setWindowIcon(NewEventPending ? IconDisconnected : IconConnected);
    setCaptionAndTip(hostingCaption());
    popUpForConnection();
    m_view.setStatusPictureVisible(false);
    TrayUpdate();
}

void ChatClient::onDataArrival() {
    m_tickCall.schedule();
}

void ChatClient::onClosed() {
    // What arrived before the close is handled first: a ticking client
    // would have read it on arrival (a refusal from a full server, a last
    // text).
    if (IsConnected)
        receive(-1);
    WSClose();
}

void ChatClient::onError() {
    if (!IsConnected) {
        emit connectFailed(m_socket.lastErrorString());
        return;
    }
    receive(-1);
    WSClose();
}

void ChatClient::WSClose() {
    m_tickCall.cancel();
    m_floodTimer.stop();
    m_gate = FloodGate(0);
    m_nameConfirm.stop();
    m_socket.Close();
    m_reader.reset();
    IsConnected = false;
    IsHosting = false;
    showDisconnected();
}

void ChatClient::eSendData(QByteArrayView frame) {
    m_socket.SendData(frame);
}

void ChatClient::showDisconnected() {
    setWindowIcon(IconDisconnected);
    setCaptionAndTip(LoadText(TextCaptionDisconnected));
    m_view.setStatusPictureVisible(true);
    TrayUpdate();
    listClear();
    appendLogLines(LoadText(TextLogDisconnected), {});
    keepLine(HistoryKind::ClientLine, {}, {}, LoadText(TextLogDisconnected));
}

void ChatClient::popUpForConnection() {
    if (m_view.isWindowHidden() && m_settings.PopupAny) {
        m_view.showWindow();
        BringToFront();
    }
}

// ---- receive dispatch --------------------------------------------------------

void ChatClient::handleFrame(const FrameView& frame) {
    const int received = frame.code;
    int code = received;
    QString f1 = fromWire(frame.field1);
    QString f2 = fromWire(frame.field2);
    if (IsHosting && !dispatchHosting(code, f1, f2))
        return;
    // The window rules go by the code as received; sound and log by the code
    // the host turned it into.
    noticeFrame(received, f1, f2);
    dispatch(received, f1, f2);
    playSoundFor(code, f1);
    logFrame(code, f1, f2);
    keepFrame(code, f1, f2);
}

// The host's additions, run before the common rules; they may turn a public
// text into a private one. False when the frame is fully handled.
bool ChatClient::dispatchHosting(int& code, QString& f1, QString& f2) {
    switch (code) {
    case MsgPublic:
        reflectToPeer(f1);
        f2 = f1;
        f1 = PeerName;
        code = MsgPrivate;
        if (m_view.isWindowHidden() && !NewEventPending)
            SignalNewEvent();
        return true;
    case MsgPrivate:
        reflectToPeer(f2);
        f1 = PeerName;
        return true;
    case MsgName: {
        logEvent(HistoryKind::Renamed, PeerName, PeerName, f1);
        PeerName = f1;
        listSet(1, PeerName);
        eSendData(buildFrame(MsgName, toWire(PeerName)));
        return false;
    }
    default:
        return true;
    }
}

void ChatClient::dispatch(int code, const QString& f1, const QString& f2) {
    switch (code) {
    case MsgPublic:
        if (m_view.isWindowHidden()) {
            if (m_settings.PopupAny) {
                RestoreWindow();
                BringToFront();
            } else if (!NewEventPending) {
                SignalNewEvent();
            }
        }
        return;
    case MsgPrivate:
        if (m_view.isWindowHidden()) {
            RestoreWindow();
            BringToFront();
        }
        return;
    case MsgName:
        // The server names a client only with the name it took.
        if (sameName(f1, m_nameSent))
            m_nameConfirm.stop();
        setKnownName(f1);
        setCaptionAndTip(fillPlaceholder(LoadText(TextCaptionNamed), u'$', f1));
        TrayUpdate();
        emit nameConfirmed(f1);
        return;
    case MsgUserList:
        if (!IsHosting)
            emit seated();
        UserCount = 0;
        listClear();
        listAdd(LoadText(TextEverybody));
        for (const QByteArray& name : splitUserList(toWire(f1), MaxUserNames))
            addUserName(fromWire(name));
        return;
    case MsgConnected:
    case MsgReconnected:
        if (UserCount == MaxUserNames)
            return;
        addUserName(f1);
        if (code == MsgConnected && m_view.isWindowHidden() && !NewEventPending)
            SignalNewEvent();
        return;
    case MsgDisconnected:
    case MsgDropped:
        for (int k = 0; k < UserCount; ++k) {
            if (UserNames[k] == f1) {
                for (int j = k; j + 1 < UserCount; ++j)
                    UserNames[j] = UserNames[j + 1];
                listRemove(k + 1);
                --UserCount;
                return;
            }
        }
        return;
    case MsgServerFull:
        emit serverFull();
        return;
    case MsgRenamed:
        for (int k = 0; k < UserCount; ++k) {
            if (UserNames[k] == f1) {
                UserNames[k] = f2;
                listSet(k + 1, f2);
                return;
            }
        }
        return;
    default:
        return;
    }
}

void ChatClient::addUserName(const QString& name) {
    UserNames[UserCount] = name;
    listAdd(name);
    ++UserCount;
}

void ChatClient::playSoundFor(int code, const QString& f1) {
    if (!m_edition.soundNotifications)
        return;
    int slot = -1;
    if (code == MsgPublic)
        slot = SoundPublicText;
    else if (code == MsgPrivate)
        slot = SoundPrivateText;
    else if (code == MsgServerInfo || isUserEvent(code))
        slot = SoundSystemMessage;
    if (slot < 0 || m_settings.SoundFiles[slot].isEmpty())
        return;
    // One's own public text comes back from the server and is no news; the
    // name is compared only when there is a sound to play.
    if (code == MsgPublic && f1 == asOnWire(m_settings.UserName))
        return;
    m_view.playSound(slot, m_settings.SoundFiles[slot]);
}

void ChatClient::logFrame(int code, const QString& f1, const QString& f2) {
    // A view that draws lines from their facts gets them from keepFrame().
    if (m_entries)
        return;
    // The server's own lines: every bar in them is its line break.
    if (code == MsgServerInfo)
        AppendLog(f1 + u'|' + f2 + u'|');
    else if (code == MsgPublic || code == MsgPrivate || isUserEvent(code))
        m_log.appendFilled(LoadText(logTemplateText(code)), frameFields(f1, f2, isText(code)));
    else
        return;
    logAppended();
}

bool ChatClient::isText(int code) {
    return code == MsgPublic || code == MsgPrivate;
}

QStringList ChatClient::filledLogLines(int code, const QString& f1, const QString& f2) const {
    return fillLogLines(LoadText(logTemplateText(code)), frameFields(f1, f2, isText(code)));
}

void ChatClient::logEvent(HistoryKind kind, const QString& sender, const QString& f1,
                          const QString& f2) {
    if (!m_entries) {
        m_log.appendFilled(LoadText(logTemplateText(int(kind))), frameFields(f1, f2, false));
        logAppended();
    }
    showEvent(kind, f1, f2, logTemplateText(int(kind)));
    keepFilled(kind, sender, f1, f2);
}

// ---- host mode and the message entry ---------------------------------------

QString ChatClient::hostName(const QString& userName) const {
    // A name of blanks only is no name: greeting, own lines and renames all
    // use the placeholder then, so the peer always hears one name.
    return trimBlanks(userName).isEmpty() ? LoadText(TextUnknownUser) : userName;
}

void ChatClient::reflectToPeer(const QString& text) {
    const QByteArray frame = buildFrame(MsgPrivate, toWire(PeerName), toWire(text));
    if (frame.size() <= MaxFrameSize) {
        eSendData(frame);
        return;
    }
    // The peer's name is longer than a server would register, so its text
    // cannot come back with the name in front; it is told instead of left
    // to wait for an echo that never comes.
    const qsizetype limit = std::max<qsizetype>(0, maxRelayedText(toWire(PeerName).size()));
    eSendData(buildFrame(MsgServerInfo, toWire(fillPlaceholder(LoadText(TextTextNotDelivered), u'#',
                                                               QString::number(limit)))));
}

void ChatClient::setKnownName(const QString& name) {
    m_knownName = name;
    m_view.setEntryLimit(maxTextLength());
}

int ChatClient::maxTextLength() const {
    const qsizetype known = toWire(m_knownName).size();
    return int(std::max<qsizetype>(0, maxRelayedText(std::max(MaxNameLength, known))));
}

QString ChatClient::hostingCaption() const {
    return fillPlaceholder(LoadText(TextCaptionHosting), u'$', hostName());
}

void ChatClient::RenameEvent() {
    setCaptionAndTip(hostingCaption());
    TrayUpdate();
}

bool ChatClient::sendEntry(const QString& text, int selectedIndex) {
    if (!IsConnected)
        return false;
    QByteArray frame;
    if (IsHosting)
        frame = buildFrame(MsgPrivate, toWire(hostName()), toWire(text));
    else if (selectedIndex <= 0 || selectedIndex > MaxUserNames)
        frame = buildFrame(MsgPublic, toWire(text));
    else
        frame = buildFrame(MsgPrivate, toWire(UserNames[selectedIndex - 1]), toWire(text));
    // A text that could not be relayed whole is refused here, where its
    // writer sees it, instead of being skipped by every receiver.
    const int limit = maxTextLength();
    if (text.size() > limit || frame.size() > MaxFrameSize) {
        const QString number = QString::number(limit);
        appendLogLines(LoadText(TextLogTextTooLong), {{u'#', number}});
        keepLine(HistoryKind::ClientLine, {}, {},
                 fillPlaceholder(LoadText(TextLogTextTooLong), u'#', number));
        return false;
    }
    eSendData(frame);
    if (IsHosting) {
        const QString name = asOnWire(hostName());
        const QString sent = asOnWire(text);
        if (!m_entries) {
            m_log.appendFilled(LoadText(logTemplateText(MsgPrivate)),
                               frameFields(name, sent, true));
            logAppended();
        }
        keepLine(HistoryKind::Private, name, PeerName, sent, true);
    } else if (selectedIndex > 0 && selectedIndex <= MaxUserNames) {
        keepSentPrivate(UserNames[selectedIndex - 1], text);
    }
    return true;
}

bool ChatClient::rename(const QString& name) {
    if (name.isEmpty())
        return false;
    const QString oldUserName = std::exchange(m_settings.UserName, name);
    if (!IsConnected || name == oldUserName)
        return true;
    if (IsHosting) {
        // The peer knows the host by its old host name, the placeholder when
        // it had none.
        const QString oldName = hostName(oldUserName);
        if (oldName != hostName())
            eSendData(buildFrame(MsgRenamed, toWire(oldName), toWire(hostName())));
        setKnownName(hostName());
        RenameEvent();
    } else {
        sendName(name);
    }
    return true;
}

void ChatClient::settingsDialogClosed(const QString& oldUserName, const QString& oldServerAddress) {
    // The dialog changed the name as it was typed; the close is the rename.
    const QString wanted = m_settings.UserName.isEmpty() ? oldUserName : m_settings.UserName;
    m_settings.UserName = oldUserName;
    if (IsConnected && m_settings.ServerAddress != oldServerAddress) {
        // The new connection announces the name.
        m_settings.UserName = wanted;
        WSClose();
        eTimerEventVX();
    } else if (IsConnected) {
        rename(wanted);
    } else {
        m_settings.UserName = wanted;
        eTimerEventVX();
    }
    if (m_store && m_edition.settingsSaved == SettingsSaveTime::AtSettingsDialogClose)
        m_store->SaveSettings(m_settings);
}

// ---- chat log, window and tray -------------------------------------------------

void ChatClient::AppendLog(QStringView text) {
    // A view that draws lines from their facts got them already.
    if (m_entries)
        return;
    m_log.append(text);
    logAppended();
}

void ChatClient::appendLogLines(QStringView logTemplate, std::initializer_list<LogField> fields) {
    if (m_entries)
        return;
    m_log.appendFilled(logTemplate, fields);
    logAppended();
}

void ChatClient::logAppended() {
    if (m_logBatch > 0)
        m_logPending = true;
    else
        flushLog();
}

void ChatClient::flushLog() {
    m_logPending = false;
    m_view.logChanged(m_log.takeChange());
}

void ChatClient::setWindowIcon(int iconNumber) {
    m_windowIcon = iconNumber;
    m_view.setWindowIconNumber(iconNumber);
}

void ChatClient::setCaptionAndTip(const QString& text) {
    m_caption = text;
    m_view.setCaption(text);
    m_trayTip = text.left(TrayTipLength);
}

void ChatClient::SignalNewEvent() {
    NewEventPending = true;
    setWindowIcon(IconNewEvent);
    TrayUpdate();
}

void ChatClient::RestoreWindow() {
    if (NewEventPending) {
        NewEventPending = false;
        setWindowIcon(IconConnected);
        TrayUpdate();
    }
    m_view.showWindow();
}

void ChatClient::BringToFront() {
    m_view.bringToFront();
}

void ChatClient::TrayUpdate() {
    if (!TrayRemoved)
        m_view.TrayUpdate(m_trayTip, m_windowIcon);
}

// ---- the list box model ------------------------------------------------------

void ChatClient::listClear() {
    m_listItems.clear();
    m_view.userListClear();
}

void ChatClient::listAdd(const QString& item) {
    m_listItems.append(item);
    m_view.userListAdd(item);
}

void ChatClient::listRemove(int index) {
    if (index < 0 || index >= m_listItems.size())
        return;
    m_listItems.removeAt(index);
    m_view.userListRemove(index);
}

void ChatClient::listSet(int index, const QString& item) {
    if (index < 0 || index >= m_listItems.size())
        return;
    m_listItems[index] = item;
    m_view.userListSet(index, item);
}

} // namespace palaverix::client
