#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <utility>
#include <vector>

namespace palaverix::web {

// The head of one HTTP request, as the front reads it before it answers.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    // Names in lower case, values without the blanks around them, in the
    // order received.
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    // How often a header occurs.
    int count(QByteArrayView name) const;
    // All values of a header joined with ", " (a list header may be split
    // over several lines); empty when absent.
    QByteArray value(QByteArrayView name) const;
    bool has(QByteArrayView name) const { return count(name) > 0; }
};

// Largest request head the front reads; a longer one is refused.
inline constexpr qsizetype MaxHeadBytes = 8 * 1024;

// Where the head ends in what arrived so far: the length of the head with
// its empty last line, 0 while the head is incomplete, or -1 when it is
// already longer than MaxHeadBytes.
qsizetype headLength(QByteArrayView received);

// Reads a complete head (as headLength() measured it). Returns 0 when it is
// well formed, else the status to answer: 400 for a malformed head, 505
// for an HTTP version other than 1.0 and 1.1.
int parseHead(QByteArrayView head, RequestHead& out);

} // namespace palaverix::web
