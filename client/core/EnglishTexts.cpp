/*
 * Holds the English edition's texts as a constant array of number and text pairs, which
 * englishTexts exposes as a compile-time TextTable. "$", "#" and "%" are placeholders, and "|" in
 * a template ends a log line. Entries from 1000 on are chat log templates at logTemplateText(code)
 * = 1000 + code. For example, code 14 reads entry 1014, "# renamed to $", where "#" takes the old
 * name and "$" the new one, since frameFields marks "$" as a text only for public and private
 * messages.
 */
#include "ClientTexts.h"

namespace palaverix::client {

namespace {

// The English edition's table, under its own numbers: the version lines,
// the copyright notice, the tray menu and the settings dialog's button sit
// elsewhere than in the German table (ClientEdition maps those roles).
constexpr NumberedText kEnglish[] = {
    {100, u"Palaverix Client $"},
    {101, u"Palaverix Client $ [beta %]"},
    {102, u"Copyright © 2025-2026 The Palaverix developers"},
    {110, u"Palaverix ($, connected)"},
    {111, u"Palaverix (connected)"},
    {112, u"Palaverix (disconnected)"},
    {113, u"Palaverix ($, server)"},
    {120, u"Settings..."},
    {121, u"You are currently not connected"},
    {122, u"At most # characters per text"},
    {130, u"<all users>"},
    {140, u"Show Palaverix"},
    {141, u"Quit Palaverix"},
    {150, u"UnknownUser"},
    {160, u"Connected"},
    {161, u"Disconnected"},
    {162, u"Text not sent: # characters at most"},
    {163, u"Text not delivered: # characters at most"},
    {170, u"Text not sent: the character \"$\" cannot be sent"},
    {171, u"Name not changed: the character \"$\" cannot be sent"},
    {300, u"Settings..."},
    {301, u"&Close"},
    {310, u"Username"},
    {311, u"Server address (Name or IP)"},
    {312, u"Start automatically at login"},
    {313, u"Allways on front"},
    {314, u"Popup on any message / event"},
    {315, u"Desktop notifications"},
    {316, u"Show only the sender in them"},
    {340, u"Servers found:"},
    {341, u"# ($)"},
    {350, u"#"},
    {351, u"# (private)"},
    {352, u"# joined"},
    {353, u"Open"},
    {370, u"Message"},
    {371, u"Users"},
    {372, u"Set name"},
    {373, u"Send"},
    {374, u"Chat log"},
    {375, u"Notifications need HTTPS: this page came over plain http."},
    {376, u"Turn on notifications"},
    {1000, u" #:  $"},
    {1001, u"(#): $"},
    {1010, u"# connected"},
    {1011, u"# disconnected"},
    {1012, u"# dropped"},
    {1013, u"# reconnected"},
    {1014, u"# renamed to $"},
    {1019, u"User maximum full (# users)|try again later"},
};

} // namespace

// A constexpr static, so the table is built at compile time and the same reference is returned on
// every call.
const TextTable& englishTexts() {
    static constexpr TextTable table{kEnglish};
    return table;
}

} // namespace palaverix::client
