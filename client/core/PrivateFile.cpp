#include "PrivateFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palaverix::client {

namespace {

constexpr mode_t WritableByOthers = S_IWGRP | S_IWOTH;

} // namespace

bool isPrivateFolder(const QString& folder) {
    struct stat st {};
    // The folder itself may be reached through a link: what counts is who
    // may write in the folder the files end up in.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & WritableByOthers) == 0;
}

FileState fileState(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? FileState::Missing : FileState::Foreign;
    const bool own = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                     (st.st_mode & WritableByOthers) == 0;
    return own ? FileState::Private : FileState::Foreign;
}

bool narrowToOwner(const QString& path) {
    // O_NONBLOCK: a FIFO put there meanwhile does not hold the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     st.st_nlink == 1 && (st.st_mode & WritableByOthers) == 0;
    const bool done = own && ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    return done;
}

bool createPrivateFile(const QString& path) {
    // O_EXCL with O_CREAT fails on any name already there, a dangling link
    // included; O_NOFOLLOW says the same for the last part once more. The
    // mode can only lose bits to the umask, and fchmod gives them back on
    // this very file. (The umask is the process's: set on the writer's
    // thread it would change the files other threads create meanwhile.)
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool done = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return done;
}

QString fillTwo(const QString& text, const QString& dollar, const QString& hash) {
    QString out;
    out.reserve(text.size() + dollar.size() + hash.size());
    for (QChar c : text) {
        if (c == u'$')
            out += dollar;
        else if (c == u'#')
            out += hash;
        else
            out += c;
    }
    return out;
}

void sayOnce(const QString& line) {
    static QMutex mutex;
    static QSet<QString> said;
    QMutexLocker lock(&mutex);
    if (said.contains(line))
        return;
    said.insert(line);
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(line));
    std::fflush(stderr);
}

} // namespace palaverix::client
