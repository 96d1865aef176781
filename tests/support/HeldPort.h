#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback TCP port the test holds, so that no other program takes it
// while the test needs it. Held without listening, it refuses callers, and
// a program that binds with address reuse (as the chat programs do) can
// still listen on it; listening, it keeps everybody else from listening
// there.
class HeldPort {
public:
    explicit HeldPort(const char* address = "127.0.0.1", quint16 port = 0, bool listening = false) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (!listening)
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
            (listening && ::listen(m_fd, 8) != 0) ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            close();
            return;
        }
        m_port = ntohs(sa.sin_port);
    }
    ~HeldPort() { close(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // 0 when the port could not be had.
    quint16 port() const { return m_port; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
