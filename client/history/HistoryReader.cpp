/*
 * Keeps the reader's read-only connection in step with the file at its path, and runs the reader's
 * connection object on a named thread that the destructor stops and joins before deleting that
 * object.
 */
#include "HistoryReader.h"

#include <QFile>

#include <sys/stat.h>

namespace palaverix::client {

QSqlDatabase* HistoryConnection::database() {
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) {
        m_db.reset();
        return nullptr;
    }
    // An inode other than the remembered one means the path now names a different file, so a
    // connection still open on the old file must be replaced.
    if (!m_db || !m_db->isOpen() || st.st_ino != m_inode) {
        m_db = std::make_unique<HistoryDatabase>(m_path, true);
        m_inode = st.st_ino;
        if (m_db->open() != HistoryDatabase::Status::Ok) {
            m_db.reset();
            return nullptr;
        }
    }
    return &m_db->db();
}

HistoryReader::HistoryReader(QString path) : m_connection(new HistoryConnection(std::move(path))) {
    m_connection->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("history reader"));
    m_thread.start();
}

HistoryReader::~HistoryReader() {
    m_thread.quit();
    m_thread.wait();
    delete m_connection;
}

} // namespace palaverix::client
