/*
 * Holds the German edition's texts. Their numbers are the ClientText role numbers themselves,
 * which is why the German edition needs no renumbering. "$", "#" and "%" are placeholders. "&"
 * marks the following letter as the control's keyboard mnemonic, as Qt button texts do. A "|" ends
 * a line, so entry 105 shows as two lines, and entry 1019 puts the server's count on the first
 * line and the request to try again on the second. Entries 1000 and 1001 are the templates for
 * public and private texts. For these, "#" takes the sender, and the "|" and line feeds inside "$"
 * start continuation lines.
 */
#include "ClientTexts.h"

namespace palaverix::client {

namespace {

// The full table of the German edition. A vertical bar breaks a line.
constexpr NumberedText kGerman[] = {
    {100, u"Über Palaverix..."},
    {101, u"Palaverix Klient $"},
    {102, u"Palaverix Klient $ [beta %]"},
    {103, u"Copyright © 2025-2026 Die Palaverix-Entwickler"},
    {104, u"Weitere Informationen und Beteiligte: 'man PalvoGer'"},
    {105, u"Dieses Programm ist freie Software.|Es wird ohne jede Gewährleistung weitergegeben."},
    {106, u"&Schließen"},
    {110, u"Palaverix ($, verbunden)"},
    {111, u"Palaverix (verbunden)"},
    {112, u"Palaverix (getrennt)"},
    {113, u"Palaverix ($, Server)"},
    {120, u"Einstellungen..."},
    {121, u"Sie sind im Moment nicht verbunden"},
    {122, u"Höchstens # Zeichen je Text"},
    {130, u"<Alle>"},
    {140, u"Info..."},
    {141, u"Palaverix öffnen"},
    {142, u"Einstellungen"},
    {143, u"Beenden"},
    {150, u"Unbekannt"},
    {160, u"Verbindung wurde aufgebaut."},
    {161, u"Verbindung wurde getrennt."},
    {162, u"Text nicht gesendet: höchstens # Zeichen."},
    {163, u"Text nicht zugestellt: höchstens # Zeichen."},
    {170, u"Text nicht gesendet: das Zeichen „$“ lässt sich nicht übertragen."},
    {171, u"Name nicht geändert: das Zeichen „$“ lässt sich nicht übertragen."},
    {300, u"Einstellungen..."},
    {301, u"&Info..."},
    {302, u"Schlie&ßen"},
    {310, u"Benutzername"},
    {311, u"IP-Addresse des Servers"},
    {312, u"Automatisch bei der Anmeldung starten"},
    {313, u"Immer im Vordergrund"},
    {314, u"Bei allen Nachrichten aufpoppen"},
    {315, u"Desktop-Benachrichtigungen"},
    {316, u"Darin nur den Absender zeigen"},
    {320, u"Akustische Signale:"},
    {321, u"Bei Systemnachricht"},
    {322, u"Bei Textnachricht an alle"},
    {323, u"Bei persönlicher Textnachricht"},
    {330, u"Akustisches Signal..."},
    {331, u"Sounddateien (*.wav)"},
    {340, u"Gefundene Server:"},
    {341, u"# ($)"},
    {350, u"#"},
    {351, u"# (persönlich)"},
    {352, u"# ist jetzt da"},
    {353, u"Öffnen"},
    {370, u"Nachricht"},
    {371, u"Benutzer"},
    {372, u"Übernehmen"},
    {373, u"Senden"},
    {374, u"Verlauf"},
    {375, u"Benachrichtigungen brauchen HTTPS: diese Seite kam über unverschlüsseltes http."},
    {376, u"Benachrichtigungen einschalten"},
    {1000, u" #:  $"},
    {1001, u"(#:) $"},
    {1010, u"Verbindung zu # wurde aufgebaut."},
    {1011, u"Verbindung zu # wurde getrennt."},
    {1012, u"Verbindung zu # wurde getrennt (Antwortet nicht)."},
    {1013, u"Verbindung zu # wurde neu aufgebaut."},
    {1014, u"# nennt sich jetzt $."},
    {1019, u"Server voll (# Benutzer)|Bitte später nochmal versuchen."},
};

} // namespace

// A constexpr static, so the table is built at compile time and the same reference is returned on
// every call.
const TextTable& germanTexts() {
    static constexpr TextTable table{kGerman};
    return table;
}

} // namespace palaverix::client
