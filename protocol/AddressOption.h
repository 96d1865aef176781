#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace palaverix {

// The command-line values that say where a program listens, whom it lets
// in and how fast one caller may send, read alike by every program that
// takes them. Only one spelling is
// taken: four decimal numbers 0-255 without leading zeros, and for a network
// a prefix length 0-32 after a slash. Shorter, octal, hexadecimal or integer
// forms are refused rather than guessed, since the system's own readers
// take some of them with a different meaning.
//
// Each function returns the value, or an error message that names the
// option and the text and says what is wrong.

template <typename T> struct OptionValue {
    T value{};
    QString error; // empty when the value is good
    bool ok() const { return error.isEmpty(); }
};

using Ipv4Network = QPair<QHostAddress, int>; // address and prefix length

// A TCP port: decimal 0-65535 (0: the system picks one).
OptionValue<quint16> parsePortOption(QStringView option, QStringView text);

// Bytes per second one caller may send (FloodGate): decimal
// 0-FloodGate::MaxRate, 0 for no limit.
OptionValue<qint64> parseFloodLimit(QStringView option, QStringView text);

// An address of this machine to listen on: no multicast or broadcast
// address; 0.0.0.0 stands for every address.
OptionValue<QHostAddress> parseListenAddress(QStringView option, QStringView text);

// A network, "a.b.c.d/n", or a bare address for a network of one. The
// address must be the network's own (no host bits set).
OptionValue<Ipv4Network> parseNetwork(QStringView option, QStringView text);

// Listen addresses that cannot all be bound at once: one given twice, or
// 0.0.0.0 (every address) beside any other. Empty when they can.
QString conflictingListenAddresses(QStringView option, const QList<QHostAddress>& addresses);

// Every value of a repeatable listen option, in order: the first bad one's
// error, else the conflict between them, else the addresses.
OptionValue<QList<QHostAddress>> parseListenAddresses(QStringView option, const QStringList& texts);

// Every value of a repeatable network option, in order, or the first bad
// one's error.
OptionValue<QList<Ipv4Network>> parseNetworks(QStringView option, const QStringList& texts);

// Listen addresses as a program reports them: "all IPv4 addresses" for none
// given or 0.0.0.0 alone, else the addresses separated by commas.
QString describeAddresses(const QList<QHostAddress>& addresses);

} // namespace palaverix
