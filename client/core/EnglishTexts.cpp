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
    {123, u"Search the history (Ctrl+F)"},
    {130, u"<all users>"},
    {140, u"Show Palaverix"},
    {141, u"Quit Palaverix"},
    {144, u"History..."},
    {150, u"UnknownUser"},
    {160, u"Connected"},
    {161, u"Disconnected"},
    {162, u"Text not sent: # characters at most"},
    {163, u"Text not delivered: # characters at most"},
    {164, u"History: the file was damaged and was moved to $; a new history was started."},
    {165, u"History paused: $ cannot be written (folder read-only or disk full)."},
    {166, u"History: $ is in use by another program; trying again."},
    {167, u"History is kept again."},
    {168, u"History: # lines came faster than they could be stored; the history marks where they "
          u"are missing."},
    {169, u"# lines are missing here: they came faster than the history could store them."},
    {300, u"Settings..."},
    {301, u"&Close"},
    {310, u"Username"},
    {311, u"Server address (Name or IP)"},
    {312, u"Start automatically at login"},
    {313, u"Always on top"},
    {314, u"Popup on any message / event"},
    {315, u"Desktop notifications"},
    {316, u"Show only the sender in them"},
    {340, u"Servers found:"},
    {341, u"# ($)"},
    {350, u"#"},
    {351, u"# (private)"},
    {352, u"# joined"},
    {353, u"Open"},
    {354, u"# more"},
    {360, u"Keep a chat history"},
    {361, u"Days:"},
    {362, u"Lines:"},
    {363, u"C&lear history..."},
    {364, u"Clear history"},
    {365, u"Delete the whole chat history for good?"},
    {400, u"Chat history"},
    {401, u"&Search:"},
    {402, u"&Person:"},
    {403, u"&From:"},
    {404, u"&To:"},
    {405, u"any"},
    {406, u"Date"},
    {407, u"Time"},
    {408, u"From"},
    {409, u"To"},
    {410, u"Text"},
    {411, u"&Results:"},
    {412, u"The &day:"},
    {413, u"&Export day..."},
    {414, u"Export res&ults..."},
    {415, u"&Close"},
    {416, u"# hits"},
    {417, u"The newest # hits"},
    {418, u"Text files"},
    {419, u"No history yet."},
    {420, u"The history is switched off (settings)."},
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

const TextTable& englishTexts() {
    static constexpr TextTable table{kEnglish};
    return table;
}

} // namespace palaverix::client
