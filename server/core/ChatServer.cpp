#include "ChatServer.h"

#include "Cp1252.h"
#include "NameRule.h"
#include "ServerTexts.h"
#include "TextTemplate.h"
#include "UserListField.h"

#include <cstring>

namespace palaverix::server {

namespace {

bool hasOuterSpace(QByteArrayView name) {
    return !name.isEmpty() && (name.front() == ' ' || name.back() == ' ');
}

} // namespace

ChatServer::ChatServer(quint16 port, QObject* parent)
    : QObject(parent), m_port(port), m_readBuffer(MaxReadPerTick, Qt::Uninitialized) {
    m_timer.setInterval(TickInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { eTimerEventVX(true); });
    m_floodTimer.setSingleShot(true);
    m_floodTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_floodTimer, &QTimer::timeout, this, [this] { m_dataTick.schedule(); });
    connect(&m_listener, &SocketControl::connectionRequest, this, &ChatServer::onConnectionRequest);
    connect(&m_listener, &SocketControl::error, this, &ChatServer::onListenerError);
    connect(&m_listener, &SocketControl::acceptPaused, this, &ChatServer::acceptPaused);
    connect(&m_listener, &SocketControl::acceptResumed, this, &ChatServer::acceptResumed);
    m_clock.start();
    m_floodClock = [this] { return m_clock.elapsed(); };
}

void ChatServer::setListenAddresses(const QList<QHostAddress>& addresses) {
    m_listener.setListenAddresses(addresses);
}

bool ChatServer::isAllowed(const QHostAddress& caller) const {
    if (m_allowed.isEmpty())
        return true;
    for (const Network& n : m_allowed) {
        if (caller.isInSubnet(n.first, n.second))
            return true;
    }
    return false;
}

bool ChatServer::admit(qintptr requestId) {
    if (m_allowed.isEmpty())
        return true;
    const QHostAddress caller = SocketControl::peerAddressOf(requestId);
    if (isAllowed(caller))
        return true;
    // Closed before it counts for anything: no slot, no frame, no
    // announcement. Reported at most once a minute per address, from a
    // table of bounded size, so a scan cannot flood the log or the memory.
    if (m_refusalReports.shouldReport(caller.toIPv4Address(), m_clock.elapsed()))
        emit callerRefused(caller.toString());
    return false;
}

ChatServer::~ChatServer() {
    shutdown();
}

void ChatServer::start() {
    FreeMap = QByteArray(UserMaximum, '\x01');
    m_running = true;
    m_sinceKeepAlive.start();
    setUpListening();
    m_timer.start();
}

void ChatServer::shutdown() {
    if (!m_running)
        return;
    m_running = false;
    m_timer.stop();
    m_floodTimer.stop();
    for (int p = 0; p < ConnectedCount; ++p) {
        if (User* u = m_users[ListSlots[p]].get())
            u->socket->abort();
    }
    m_listener.abort();
    IsListening = false;
}

void ChatServer::setUpListening() {
    // Looking the address up needs a descriptor; one that failed (none free)
    // must not replace a real address with the loopback fallback.
    const QString address = SocketControl::LocalIP();
    if (LocalAddress.isEmpty() || address != QStringLiteral("127.0.0.1"))
        LocalAddress = address;
    // Listening somewhere, only the addresses still missing are tried again:
    // one address that is absent must not keep the others deaf.
    if (IsListening) {
        const QList<QHostAddress> before = m_listener.listeningAddresses();
        m_listener.listenAgain();
        reportListening(before);
        return;
    }
    m_listener.setRemotePort(0);
    m_listener.setLocalPort(m_port);
    m_listener.Listen();
    reportListening({});
}

void ChatServer::reportListening(const QList<QHostAddress>& before) {
    const auto failures = m_listener.listenFailures();
    for (const SocketControl::ListenFailure& f : failures) {
        if (!m_listenFailuresReported.contains(f.address.toIPv4Address())) {
            m_listenFailuresReported.insert(f.address.toIPv4Address());
            emit listenFailed(f.reason, f.address);
        }
    }
    QList<QHostAddress> added;
    bool recovered = false;
    const auto now = m_listener.listeningAddresses();
    for (const QHostAddress& a : now) {
        if (!before.contains(a)) {
            added.append(a);
            recovered = m_listenFailuresReported.remove(a.toIPv4Address()) || recovered;
        }
    }
    IsListening = !now.isEmpty();
    if (!added.isEmpty())
        emit listening(LocalAddress, m_listener.listeningPort(), recovered, added);
}

void ChatServer::onListenerError() {
    IsListening = false;
}

void ChatServer::onConnectionRequest(qintptr requestId) {
    if (!admit(requestId))
        return; // the socket layer closes a request not accepted
    const int n = int(FreeMap.indexOf('\x01')) + 1; // instance number, 1..256
    if (n == 0) {
        refuse(requestId);
        return;
    }
    const int slot = n - 1;
    auto user = std::make_unique<User>();
    user->gate = FloodGate(m_floodLimit, m_floodClock());
    user->socket = new SocketControl(this);
    user->socket->setReadBufferSize(ReadBufferSize);
    if (!user->socket->Accept(requestId)) {
        delete user->socket;
        return;
    }
    FreeMap[slot] = '\x00';
    connect(user->socket, &SocketControl::dataArrival, this, [this] { m_dataTick.schedule(); });
    connect(user->socket, &SocketControl::closed, this, [this, slot] { onUserClosed(slot); });
    m_users[slot] = std::move(user);

    const int p = ConnectedCount;
    const QByteArray name = '#' + QByteArray::number(n);
    ListNames[p] = name;
    ListSlots[p] = slot;

    const QByteArray version = toWire(serverVersionText());
    const QByteArray copyright = toWire(serverText(TextCopyright));
    SendToUsers(p, buildFrame(MsgName, name));
    SendToUsers(TargetAll, buildFrame(MsgConnected, name));
    SendToUsers(p, buildFrame(MsgServerInfo, version, copyright));
    SendToUsers(p, buildFrame(MsgUserList, userListExcept(p)));
    ++ConnectedCount;
    emit userCountChanged(ConnectedCount);
    handOverOutput();
}

void ChatServer::refuse(qintptr requestId) {
    // Each refused caller gets a socket of its own, so its two frames can
    // never reach another caller.
    auto* refusal = new SocketControl(this);
    if (refusal->Accept(requestId)) {
        refusal->SendData(buildFrame(MsgServerInfo, toWire(serverVersionText()),
                                     toWire(serverText(TextCopyright))));
        refusal->SendData(buildFrame(MsgServerFull, QByteArray::number(UserMaximum)));
        refusal->Close();
    }
    refusal->deleteLater();
}

int ChatServer::positionOfSlot(int slot) const {
    for (int p = 0; p < ConnectedCount; ++p) {
        if (ListSlots[p] == slot)
            return p;
    }
    return -1;
}

void ChatServer::onUserClosed(int slot) {
    User* u = m_users[slot].get();
    if (!u)
        return;
    const int p = positionOfSlot(slot);
    if (p < 0)
        return;
    // What the user sent before closing is still handled: a text followed by
    // a quick exit must not be lost.
    if (!u->dropping)
        readUser(p, -1);

    const QByteArray name = ListNames[p];
    for (int q = p; q < ConnectedCount - 1; ++q) {
        ListNames[q] = ListNames[q + 1];
        ListSlots[q] = ListSlots[q + 1];
    }
    u->socket->abort();
    u->socket->deleteLater();
    m_users[slot].reset();
    --ConnectedCount;
    ListNames[ConnectedCount].clear();
    emit userCountChanged(ConnectedCount);
    FreeMap[slot] = '\x01';
    if (!name.isEmpty())
        SendToUsers(TargetAll, buildFrame(MsgDisconnected, name));
    handOverOutput();
}

void ChatServer::handOverOutput() {
    // What a handler queued goes to the kernel before the event loop takes
    // the next event: a peer that closes its sending side is closed at once
    // by the socket layer, and output still queued in the program would be
    // lost, although the peer was listed when the frame was relayed.
    SocketControl::flushAll();
}

void ChatServer::dropStuckUser(int slot) {
    User* u = m_users[slot].get();
    if (!u || u->dropping)
        return;
    // Announced like any other departure, but on the next pass: the caller
    // may be walking the user list right now.
    u->dropping = true;
    u->socket->abort();
    QMetaObject::invokeMethod(
        this, [this, slot] { onUserClosed(slot); }, Qt::QueuedConnection);
}

void ChatServer::eTimerEventVX(bool fromTimer) {
    if (m_inTick || !m_running)
        return;
    m_inTick = true;
    TickCounter = (TickCounter + 1) % TrayRecreateTicks;
    if (TickCounter == 0)
        emit trayRecreateDue();

    if (fromTimer || m_sinceKeepAlive.elapsed() >= KeepAliveMinGapMs) {
        m_sinceKeepAlive.start();
        static const QByteArray keepAlive = buildFrame(MsgKeepAlive, {});
        SendToUsers(TargetAll, keepAlive);
    }

    m_moreToRead = false;
    const int count = ConnectedCount;
    for (int p = 0; p < count && p < ConnectedCount; ++p)
        readUser(p, MaxReadPerTick);

    // Addresses still missing are tried by the timer alone: a data tick
    // comes with every arrival while the others serve.
    if (!IsListening || (fromTimer && !m_listener.listenFailures().isEmpty()))
        setUpListening();
    m_inTick = false;
    handOverOutput();
    if (m_moreToRead)
        m_dataTick.schedule();
}

void ChatServer::readUser(int position, qint64 limit) {
    User* u = m_users[ListSlots[position]].get();
    if (!u || u->dropping)
        return;
    // A tick takes no more than the user's gate allows; what a user sent
    // before leaving (no limit) is taken whole, the socket layer's buffer
    // bounds it.
    const qint64 now = limit < 0 ? 0 : m_floodClock();
    const qint64 allowed = limit < 0 ? limit : qMin(limit, u->gate.allowance(now));
    qint64 taken = 0;
    while (allowed < 0 || taken < allowed) {
        const qint64 want = allowed < 0 ? MaxReadPerTick : qMin(MaxReadPerTick, allowed - taken);
        const qint64 n = u->socket->readInto(m_readBuffer.data(), want);
        if (n <= 0)
            break;
        taken += n;
        u->reader.feed(QByteArrayView(m_readBuffer.constData(), n),
                       [&](const FrameView& f) { handleFrame(position, f); });
    }
    if (allowed < 0)
        return;
    u->gate.take(taken);
    if (u->socket->bytesAvailable() <= 0)
        return;
    // Held back: the socket stays unread until the gate opens, its buffer
    // fills and TCP stops the sender. A timer comes back for it, so nothing
    // polls meanwhile.
    if (const qint64 wait = u->gate.msUntilOpen(now); wait > 0)
        holdUntilOpen(wait);
    else
        m_moreToRead = true;
}

void ChatServer::holdUntilOpen(qint64 waitMs) {
    if (!m_floodTimer.isActive() || m_floodTimer.remainingTime() > waitMs)
        m_floodTimer.start(int(qMin<qint64>(waitMs, TickInterval.count())));
}

void ChatServer::handleFrame(int p, const FrameView& f) {
    switch (f.code) {
    case MsgPublic:
        if (f.field1.isEmpty())
            return;
        relayText(p, MsgPublic, f.field1, TargetAll, -1);
        return;
    case MsgPrivate: {
        if (f.field2.isEmpty())
            return;
        const int r = FindUser(f.field1);
        if (r < 0)
            return;
        relayText(p, MsgPrivate, f.field2, r, p);
        return;
    }
    case MsgServerInfo:
        SendToUsers(p, buildFrame(MsgServerInfo,
                                  toWire(serverVersionText() + u'|' + serverText(TextCopyright))));
        return;
    case MsgName: {
        if (!CheckNewName(f.field1, p))
            return;
        const QByteArray newName = f.field1.toByteArray();
        SendToUsers(TargetAllBut + p, buildFrame(MsgRenamed, ListNames[p], newName));
        ListNames[p] = newName;
        SendToUsers(p, buildFrame(MsgName, newName));
        return;
    }
    case MsgUserList:
        SendToUsers(p, buildFrame(MsgUserList, userListExcept(p)));
        return;
    default:
        return; // every other code is ignored without reply
    }
}

void ChatServer::relayText(int p, MsgCode code, QByteArrayView text, int target, int echo) {
    // With the name in front the frame may pass the limit every receiver
    // skips; it is then not relayed at all, and the sender hears why.
    if (text.size() > maxRelayedText(ListNames[p].size())) {
        const QString limit = QString::number(maxRelayedText(ListNames[p].size()));
        SendToUsers(p,
                    buildFrame(MsgServerInfo,
                               toWire(fillPlaceholder(serverText(TextNotDelivered), u'#', limit))));
        return;
    }
    m_out.clear();
    appendFrame(m_out, code, ListNames[p], text);
    SendToUsers(target, m_out);
    if (echo >= 0)
        SendToUsers(echo, m_out);
}

QByteArray ChatServer::userListExcept(int position) const {
    QByteArray field;
    for (int q = 0; q < ConnectedCount; ++q) {
        if (q != position)
            appendUserListName(field, ListNames[q]);
    }
    // The newcomer is not counted yet while it is greeted; it is left out
    // because position equals the count then.
    return field;
}

bool ChatServer::CheckNewName(QByteArrayView name, int position) const {
    if (nameFormProblem(name) != NameProblem::None)
        return false;
    for (int q = 0; q < ConnectedCount; ++q) {
        if (q != position && sameName(ListNames[q], name))
            return false;
    }
    return true;
}

int ChatServer::FindUser(QByteArrayView name) const {
    if (name.isEmpty() || hasOuterSpace(name))
        return -1;
    for (int q = 0; q < ConnectedCount; ++q) {
        if (sameName(ListNames[q], name))
            return q;
    }
    return -1;
}

void ChatServer::queueToPosition(int position, QByteArrayView frame) {
    const int slot = ListSlots[position];
    User* u = m_users[slot].get();
    if (!u || u->dropping)
        return;
    u->socket->SendData(frame);
    if (u->socket->pendingOutput() > MaxQueuedOutput)
        dropStuckUser(slot);
}

void ChatServer::SendToUsers(int target, QByteArrayView frame) {
    if (target == TargetAll) {
        const int count = ConnectedCount;
        for (int p = 0; p < count; ++p)
            queueToPosition(p, frame);
    } else if (target >= 0 && target < UserMaximum) {
        queueToPosition(target, frame);
    } else if (target >= TargetAllBut && target < TargetAllBut + UserMaximum) {
        const int except = target - TargetAllBut;
        for (int p = 0; p < ConnectedCount; ++p) {
            if (p != except)
                queueToPosition(p, frame);
        }
    }
    // Any other target sends nothing. The refusal socket has its own path.
}

} // namespace palaverix::server
