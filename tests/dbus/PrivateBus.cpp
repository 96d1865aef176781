/*
 * Runs a dbus-daemon from a configuration written into the temporary folder, and stops it on
 * destruction. The constructor writes bus.conf with the socket path in the same folder, starts the
 * daemon on it and waits for the first output line. On any failure the address stays empty and
 * m_error gives the reason.
 */
#include "PrivateBus.h"

#include <QFile>

PrivateBus::PrivateBus() {
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    // Either failure ends here before any daemon starts, so address() stays empty.
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    file.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_dir.filePath(QStringLiteral("bus")))
            .toUtf8());
    // Closing flushes the file, so the daemon reads the whole configuration.
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    // The daemon prints its address once it listens.
    QByteArray out;
    // --print-address=1 writes the address to standard output. The loop reads until a full line
    // arrives, or until 20 seconds pass with no new output.
    while (!out.contains('\n') && m_daemon.waitForReadyRead(20000))
        out += m_daemon.readAllStandardOutput();
    // trimmed() drops the newline. A daemon that exits before printing leaves an empty address.
    m_address = QString::fromUtf8(out.trimmed());
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString() +
                  QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus() {
    // m_daemon is declared after m_dir, so it is destroyed first and the folder holding the socket
    // is removed only after the daemon has stopped.
    m_daemon.terminate();
    m_daemon.waitForFinished(10000);
}
