#pragma once

#include "TextTable.h"

#include <QString>

#include <span>

namespace palaverix::client {

// A role whose number in an edition's table differs from the German number;
// tableNumber -1 means the edition has no text for that role.
struct TextRenumbering {
    int role;
    int tableNumber;
};

// What tells the two client editions apart: the text table, the version and
// the features one of them lacks. The program picks one at build time.
struct ClientEdition {
    const char* programName;
    const TextTable* table;
    std::span<const TextRenumbering> renumbered;
    int versionMajor;
    int versionMinor;
    int versionRevision;
    // Sound slots: the three sound settings and the sound step on receipt.
    bool soundNotifications;

    // The text of a role, asked for by its German number.
    QString LoadText(int role) const;
    // "Palaverix Klient 1.00 [beta 2]" and the like.
    QString versionLine() const;
};

const ClientEdition& germanEdition();
const ClientEdition& englishEdition();

} // namespace palaverix::client
