#pragma once

#include "TextTable.h"

namespace palaverix::client {

// Text numbers as the German table numbers them. The English table keeps a
// few roles under other numbers; ClientEdition names those.
enum ClientText : int {
    TextAboutTitle = 100,
    TextVersionPlain = 101,
    TextVersionBeta = 102,
    TextCopyright = 103,
    TextCredits = 104,
    TextLicence = 105,
    TextAboutClose = 106,
    TextCaptionNamed = 110,
    TextCaptionConnected = 111,
    TextCaptionDisconnected = 112,
    TextCaptionHosting = 113,
    TextSettingsButton = 120,
    TextNotConnectedTip = 121,
    TextEntryLimitTip = 122,
    TextHistoryButtonTip = 123,
    TextEverybody = 130,
    TextMenuAbout = 140,
    TextMenuShow = 141,
    TextMenuSettings = 142,
    TextMenuQuit = 143,
    TextMenuHistory = 144,
    TextUnknownUser = 150,
    TextLogConnected = 160,
    TextLogDisconnected = 161,
    TextLogTextTooLong = 162,
    TextTextNotDelivered = 163,
    // The history's state in the chat log: "$" the file, "#" a count.
    TextLogHistoryMovedAside = 164,
    TextLogHistoryPaused = 165,
    TextLogHistoryInUse = 166,
    TextLogHistoryResumed = 167,
    TextLogHistorySkipped = 168,
    // The line in the history where lines are missing; "#" how many.
    TextHistoryNotKept = 169,
    // "$" the first character the code page cannot hold.
    TextLogOutsideCodePage = 170,
    TextLogNameOutsideCodePage = 171,
    // A file beside the program passed over ("$"), and the one used ("#").
    TextSideFileRefused = 190,
    // The history file "$" is another's or a link, and is left alone.
    TextLogHistoryRefused = 191,
    // The history's gap line for lines the program could not store before
    // it ended; "#" how many.
    TextHistoryNotKeptAtQuit = 180,
    // A name the server did not confirm in time; "$" the name.
    TextLogNameNotConfirmed = 181,
    TextSetupTitle = 300,
    TextSetupAbout = 301,
    TextSetupClose = 302,
    TextLabelUserName = 310,
    TextLabelServerAddress = 311,
    TextCheckAutostart = 312,
    TextCheckAlwaysOnFront = 313,
    TextCheckPopupAny = 314,
    TextCheckNotify = 315,
    TextCheckNotifyHideText = 316,
    TextSoundFrame = 320,
    TextSoundSystem = 321,
    TextSoundPublic = 322,
    TextSoundPrivate = 323,
    TextSoundDialogTitle = 330,
    TextSoundFilter = 331,
    TextServersFound = 340,
    // "#" the host name, "$" the address.
    TextServerItem = 341,
    // The settings dialog's history controls and the clearing question.
    TextCheckHistory = 360,
    TextLabelHistoryDays = 361,
    TextLabelHistoryLines = 362,
    TextHistoryClear = 363,
    TextHistoryClearTitle = 364,
    TextHistoryClearQuestion = 365,
    // The history window.
    TextHistoryTitle = 400,
    TextHistorySearch = 401,
    TextHistoryPerson = 402,
    TextHistoryFrom = 403,
    TextHistoryTo = 404,
    TextHistoryAny = 405,
    TextHistoryColumnDate = 406,
    TextHistoryColumnTime = 407,
    TextHistoryColumnSender = 408,
    TextHistoryColumnRecipient = 409,
    TextHistoryColumnText = 410,
    TextHistoryResults = 411,
    TextHistoryDay = 412,
    TextHistoryExportDay = 413,
    TextHistoryExportResults = 414,
    TextHistoryClose = 415,
    TextHistoryHits = 416,
    TextHistoryNewestHits = 417,
    TextHistoryFileFilter = 418,
    TextHistoryEmpty = 419,
    TextHistoryOff = 420,
    // Notification summaries, "#" the sender; the default action's label.
    TextNoticePublic = 350,
    TextNoticePrivate = 351,
    TextNoticeJoin = 352,
    TextNoticeOpen = 353,
    // The notification that counts those without a place, "#" how many.
    TextNoticeMore = 354,
    // Why the settings dialog will not take a name; "#" the longest length,
    // "$" the first character that cannot be used.
    TextNameEmpty = 380,
    TextNameTooLong = 381,
    TextNameOuterSpace = 382,
    TextNameBadCharacter = 383,
    // Spoken names of controls without a caption of their own: the address
    // box's parts ("#" which), its stepper, the entry's counter, a sound's
    // browse button ("#" the sound).
    TextAccessAddressPart = 390,
    TextAccessAddressStepper = 391,
    TextAccessEntryCounter = 392,
    TextAccessBrowseSound = 393,
    // The browser page's controls and notes; the main window's list, log and
    // entry are spoken by the same names.
    TextPageMessage = 370,
    TextPageUsers = 371,
    TextPageSetName = 372,
    TextPageSend = 373,
    TextPageLog = 374,
    TextPageNotifyNeedsHttps = 375,
    TextPageNotifyEnable = 376,
    // A private text to a name no longer in the list, "#" the name.
    TextLogRecipientGone = 377,
    // The page's choice of recipient went back to everybody, "#" who left.
    TextPageRecipientLeft = 378,
    // The name rule beside the name field, and why a name was refused.
    TextPageNameRule = 379,
    // A name the page asked for and that was refused at once, "$" why.
    TextNameNotChanged = 384,
    // The entry's counter near the limit and the user list's button, "#" a number.
    TextPageCharsLeft = 385,
    TextPageUsersButton = 386,
    // Lines kept in the browser: the switch, the search box, the marker
    // between earlier visits and this one.
    TextPageKeep = 387,
    TextPageSearch = 388,
    TextPageSessionStart = 389,
    // A page the gateway gives no session: its address has all it may
    // have; the chat server's seats are all taken.
    TextPageAddressFull = 394,
    TextPageGatewayFull = 395,
    // Chat log templates: 1000 plus the message code.
    TextLogTemplateBase = 1000,
};

// The chat log template of a message code.
constexpr int logTemplateText(int code) {
    return int(TextLogTemplateBase) + code;
}

const TextTable& germanTexts();
const TextTable& englishTexts();

} // namespace palaverix::client
