#pragma once

// Chat lines for the history benchmarks: texts of 4 to 12 words drawn by
// Zipf's law (word k about 1/k as often as the first) from a vocabulary of
// 20,000 pseudo-words whose length grows with their rank, so that frequent
// words are short as in speech; the named words below are spread over ranks
// 10 to about 1,800. Eight people; every 17th line is private.

#include "HistorySink.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace palaverix::client {

class ChatLines {
public:
    static constexpr const char* NamedWords[] = {
        "Raum",    "morgen",     "Kaffee",   "Besprechung", "Müller",   "heute",      "gleich",
        "Drucker", "kaputt",     "Mittag",   "wer",         "kommt",    "Straße",     "Café",
        "Zug",     "Verspätung", "Projekt",  "Bericht",     "fertig",   "Kantine",    "Termin",
        "Urlaub",  "Server",     "Netzwerk", "Fehler",      "Software", "Kunde",      "Angebot",
        "Montag",  "Freitag",    "Woche",    "Schlüssel",   "Büro",     "Telefon",    "Nachricht",
        "wichtig", "später",     "danke",    "ja",          "nein",     "vielleicht", "Paket",
        "Post",    "Lager",      "Auto",     "Parkplatz",   "Regen",    "Sonne",
    };
    static constexpr int NamedWordCount = int(std::size(NamedWords));
    static constexpr const char* People[] = {"Anna", "Bernd", "Carla", "Dieter",
                                             "Eva",  "Frank", "Gina",  "Hans"};
    static constexpr int Size = 20000;

    ChatLines() {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "bo", "di", "fu",
                                   "ga", "he", "ji", "ko", "lu", "ma", "no", "pe", "ri", "su"};
        for (int k = 0; k < Size; ++k) {
            if (k >= 10 && (k - 10) % 37 == 0 && (k - 10) / 37 < NamedWordCount) {
                m_words << QString::fromUtf8(NamedWords[(k - 10) / 37]);
                continue;
            }
            QString w;
            for (int n = k; n > 0 || w.isEmpty(); n /= 20)
                w += QString::fromLatin1(syllables[n % 20]);
            m_words << w;
        }
        double sum = 0;
        for (int k = 1; k <= Size; ++k) {
            sum += 1.0 / k;
            m_cumulative.push_back(sum);
        }
        for (double& c : m_cumulative)
            c /= sum;
    }

    // Line n of a chat, the same every time.
    QString text(quint64 n) const {
        quint64 x = n * 6364136223846793005ull + 1442695040888963407ull;
        const int count = 4 + int(x % 9);
        QString t;
        for (int i = 0; i < count; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            if (i)
                t += u' ';
            t += draw(double(x >> 11) / double(1ull << 53));
        }
        return t;
    }

    HistoryLine line(qint64 n, qint64 at) const {
        const bool priv = n % 17 == 0;
        return {at,
                priv ? HistoryKind::Private : HistoryKind::Public,
                QString::fromUtf8(People[n % 8]),
                priv ? QString::fromUtf8(People[(n / 8) % 8]) : QString(),
                QStringLiteral("10.0.0.1"),
                text(quint64(n))};
    }

private:
    const QString& draw(double u) const {
        const auto it = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), u);
        return m_words[int(std::min<std::ptrdiff_t>(it - m_cumulative.begin(), Size - 1))];
    }

    QStringList m_words;
    std::vector<double> m_cumulative;
};

} // namespace palaverix::client
