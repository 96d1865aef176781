/*
 * Tests the browser gateway's view layer and its free helpers. A WebView turns each change of the
 * chat window into one JSON operation for the page, collects them, and keeps and replays log
 * lines; the helpers cover recipients, name checks, JSON strings, edition choice and the hello
 * message. A WebView is built with an edition and a change callback. It records operations only
 * while recording is on, and take() hands them over as one JSON array, which parsed turns back
 * into a QJsonArray for comparison. Most tests are parameterized tables, and each case is named by
 * its behaviour field.
 */
#include "WebView.h"
#include "ClientTexts.h"
#include "JsonWriter.h"
#include "WebSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

using namespace palaverix;
using namespace palaverix::web;
using palaverix::client::HistoryKind;
using palaverix::client::LogEntry;
using palaverix::client::NoticeKind;

namespace {

// The list as a page first gets it, before the operation under test.
void listOf(WebView& v, std::initializer_list<const char*> names) {
    // Recording is off while the names go in, so the setup produces neither operations nor change
    // calls. The test then sees only the operation under test.
    v.setRecording(false);
    for (const char* name : names)
        v.userListAdd(QString::fromUtf8(name));
    v.setRecording(true);
}

// What the page gets: the operations of one message.
QJsonArray parsed(const QByteArray& message) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    // take() output must parse as JSON; on a parse error the failure shows the raw message.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << message.constData();
    return doc.array();
}

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// One call on a recording view and the single operation it must produce. act receives the view,
// and expected is compared field by field once the time fields are taken out.
struct ViewCase {
    const char* behaviour;
    std::function<void(WebView&)> act;
    const char* expected; // the operation, as JSON
};

// gtest prints a case through this overload, so a failure names the behaviour instead of dumping
// the std::function.
void PrintTo(const ViewCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class ViewOperations : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewOperations, BecomeOneJsonOperation) {
    int changes = 0;
    WebView view(client::germanEdition(), [&] { ++changes; });
    view.setRecording(true);
    GetParam().act(view);
    // The change callback fires once, even in cases whose setup added list items beforehand with
    // recording off.
    EXPECT_EQ(changes, 1);
    const QJsonArray ops = parsed(view.take());
    ASSERT_EQ(ops.size(), 1);
    QJsonObject op = ops[0].toObject();
    // A line's time is now: checked for its form, then left out.
    if (op.contains(QStringLiteral("at"))) {
        // take() removes at and n from op, so the final comparison covers only the remaining
        // fields. n is 1 in every case because each case starts with a fresh view.
        EXPECT_GT(op.take(QStringLiteral("at")).toDouble(), 1.7e12);
        EXPECT_EQ(op.take(QStringLiteral("n")).toInt(), 1);
    }
    EXPECT_EQ(op, object(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewOperations,
    ::testing::Values(
        ViewCase{"caption",
                 [](WebView& v) { v.setCaption(QStringLiteral("Palaverix (verbunden)")); },
                 R"j({"t":"caption","text":"Palaverix (verbunden)"})j"},
        ViewCase{"not_connected_sign_is_the_status",
                 [](WebView& v) { v.setStatusPictureVisible(true); },
                 R"j({"t":"status","connected":false})j"},
        ViewCase{"list_add_keeps_markup_as_text",
                 [](WebView& v) { v.userListAdd(QStringLiteral("<img src=x onerror=alert(1)>")); },
                 R"j({"t":"list","op":"add","item":"<img src=x onerror=alert(1)>"})j"},
        ViewCase{"list_remove_names_the_user_not_a_position",
                 [](WebView& v) {
                     // Counting <Alle> as position 0, position 2 is Cleo. The operation carries
                     // her name, not the index.
                     listOf(v, {"<Alle>", "Bert", "Cleo", "Dag"});
                     v.userListRemove(2);
                 },
                 R"j({"t":"list","op":"remove","item":"Cleo"})j"},
        ViewCase{"list_set_names_old_and_new",
                 [](WebView& v) {
                     listOf(v, {"<Alle>", "Bert", "Cleo"});
                     // Index 2 is Cleo, so the operation reports the old name together with the
                     // new one.
                     v.userListSet(2, QStringLiteral("Otto"));
                 },
                 R"j({"t":"list","op":"set","old":"Cleo","item":"Otto"})j"},
        ViewCase{
            "public_text_raw_with_its_bars",
            [](WebView& v) {
                // The bars stay inside the text. The view splits shown lines on them, as the
                // kept-lines test below shows, but the operation sends the text whole.
                v.logEntry({HistoryKind::Public,
                            QStringLiteral("a|b"),
                            {},
                            QStringLiteral("x|Verbindung wurde getrennt.|"),
                            false});
            },
            R"j({"t":"line","kind":"public","from":"a|b","text":"x|Verbindung wurde getrennt.|"})j"},
        ViewCase{
            "own_private_text_names_its_recipient",
            [](WebView& v) {
                // An own private text becomes private-out and carries own: true. A received one,
                // in the next case, becomes private-in and has no own field.
                v.logEntry({HistoryKind::Private, QStringLiteral("Eddy"), QStringLiteral("Dora"),
                            QStringLiteral("a\"b\\c"), true});
            },
            R"j({"t":"line","kind":"private-out","from":"Eddy","to":"Dora","text":"a\"b\\c","own":true})j"},
        ViewCase{"received_private_text",
                 [](WebView& v) {
                     v.logEntry({HistoryKind::Private, QStringLiteral("Otto"),
                                 QStringLiteral("Eddy"), QStringLiteral("psst"), false});
                 },
                 R"j({"t":"line","kind":"private-in","from":"Otto","to":"Eddy","text":"psst"})j"},
        ViewCase{
            "rename_is_its_template_and_both_names",
            [](WebView& v) {
                // The template keeps its # and $ markers unfilled, and the two names travel as
                // from and to. The bar in the new name is not split.
                v.logEntry({HistoryKind::Renamed, QStringLiteral("Eddy"), QStringLiteral("Ed|gar"),
                            QStringLiteral("# nennt sich jetzt $."), false});
            },
            R"j({"t":"line","kind":"rename","from":"Eddy","to":"Ed|gar","text":"# nennt sich jetzt $."})j"},
        ViewCase{"program_line",
                 [](WebView& v) { v.addProgramLine(QStringLiteral("\u20AC\u0001")); },
                 R"j({"t":"line","kind":"program","text":"€\u0001"})j"},
        ViewCase{
            "program_line_keeps_a_name_apart_from_its_template",
            [](WebView& v) {
                // With a second argument, the name goes in from and the template's # stays in
                // text.
                v.addProgramLine(QStringLiteral("Text nicht gesendet: # ist nicht mehr da."),
                                 QStringLiteral("a|Verbindung wurde getrennt.|"));
            },
            R"j({"t":"line","kind":"program","from":"a|Verbindung wurde getrennt.|","text":"Text nicht gesendet: # ist nicht mehr da."})j"},
        ViewCase{"entry_limit", [](WebView& v) { v.setEntryLimit(65517); },
                 R"j({"t":"limit","chars":65517})j"},
        ViewCase{"public_notice_names_the_sender",
                 [](WebView& v) {
                     // A public notice uses the sender alone as its title.
                     v.notifyEvent(NoticeKind::PublicText, QStringLiteral("Otto"),
                                   QStringLiteral("hi"));
                 },
                 R"j({"t":"notice","kind":"public","title":"Otto","body":"hi"})j"},
        ViewCase{"private_notice_is_marked",
                 [](WebView& v) {
                     // The private title adds the edition's own marker to the sender. The join
                     // notice below builds its title from the edition's template and has an empty
                     // body.
                     v.notifyEvent(NoticeKind::PrivateText, QStringLiteral("Otto"),
                                   QStringLiteral("psst"));
                 },
                 R"j({"t":"notice","kind":"private","title":"Otto (persönlich)","body":"psst"})j"},
        ViewCase{"join_notice",
                 [](WebView& v) { v.notifyEvent(NoticeKind::Join, QStringLiteral("Otto"), {}); },
                 R"j({"t":"notice","kind":"join","title":"Otto ist jetzt da","body":""})j"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// With recording off, a change makes no operation. With recording on, three changes give a single
// callback. After take() empties the collection, the next change calls back again.
TEST(ViewOperations, CollectUntilTakenAndNotWhileNobodyWatches) {
    int changes = 0;
    WebView view(client::germanEdition(), [&] { ++changes; });
    view.setCaption(QStringLiteral("unseen"));
    EXPECT_FALSE(view.hasOperations());
    view.setRecording(true);
    view.userListClear();
    view.userListAdd(QStringLiteral("<Alle>"));
    view.addProgramLine(QStringLiteral("eins"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(parsed(view.take()).size(), 3);
    EXPECT_FALSE(view.hasOperations());
    view.setEntryLimit(5);
    EXPECT_EQ(changes, 2);
}

// Budget example: the lines are old, 400 x's and new. Walking back from the newest, new fits
// within 120 and the 400-character line does not. The replay stops there, so old is left out even
// though it alone would fit.
TEST(ViewOperations, ReplayKeepsTheNewestLinesThatFitTheBudget) {
    WebView view(client::germanEdition(), [] {});
    for (const QString& text : {QStringLiteral("old"), QString(400, u'x'), QStringLiteral("new")})
        view.addProgramLine(text);
    QByteArray out = "[";
    // appendLogReset writes one operation object without brackets. The brackets around it make out
    // parse as an array.
    view.appendLogReset(out, 120);
    out += ']';
    const QJsonObject op = parsed(out)[0].toObject();
    EXPECT_EQ(op[QStringLiteral("t")].toString(), QStringLiteral("lines"));
    EXPECT_TRUE(op[QStringLiteral("reset")].toBool());
    const QJsonArray add = op[QStringLiteral("add")].toArray();
    ASSERT_EQ(add.size(), 1);
    EXPECT_EQ(add[0][QStringLiteral("text")].toString(), QStringLiteral("new"));
    EXPECT_EQ(add[0][QStringLiteral("kind")].toString(), QStringLiteral("program"));
}

TEST(ViewOperations, KeepsAsManyShownLinesAsTheDesktopLogOldestDroppedFirst) {
    WebView view(client::germanEdition(), [] {});
    for (int i = 0; i < WebView::MaxKeptLines; ++i)
        view.addProgramLine(QString::number(i));
    ASSERT_EQ(view.lines().size(), std::size_t(WebView::MaxKeptLines));
    // A text of three shown lines pushes out three of one line each.
    view.logEntry(
        {HistoryKind::Public, QStringLiteral("Otto"), {}, QStringLiteral("a|b|c"), false});
    // Entries 0, 1 and 2 are dropped and one entry of three shown lines is added, so MaxKeptLines
    // - 3 + 1 = MaxKeptLines - 2 entries remain, and the oldest is now "3".
    EXPECT_EQ(view.lines().size(), std::size_t(WebView::MaxKeptLines - 2));
    EXPECT_EQ(view.lines().front().entry.text, QStringLiteral("3"));
    // One text longer than the whole bound is still kept alone.
    view.logEntry({HistoryKind::Public,
                   QStringLiteral("Otto"),
                   {},
                   QString(WebView::MaxKeptLines + 5, u'|'),
                   false});
    // MaxKeptLines + 5 bars make MaxKeptLines + 6 shown lines. Every older entry is dropped and
    // this one remains.
    ASSERT_EQ(view.lines().size(), 1u);
    EXPECT_EQ(view.lines().front().entry.sender, QStringLiteral("Otto"));
}

// A current user list, a chosen name, and the item recipientItem must return: its index in the
// list, 0 for an empty name, or -1 when no user has that name.
struct RecipientCase {
    const char* behaviour;
    std::vector<const char*> list; // as the gateway has it now; item 0 is everybody
    const char* chosen;
    int expected;
};

void PrintTo(const RecipientCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class Recipients : public ::testing::TestWithParam<RecipientCase> {};

TEST_P(Recipients, GoByExactNameInTheListAsItIsNow) {
    QStringList list;
    for (const char* name : GetParam().list)
        list << QString::fromUtf8(name);
    // The lookup is by exact, case-sensitive name and starts after item 0. The position the user
    // held when the text was written plays no part.
    EXPECT_EQ(recipientItem(list, QString::fromUtf8(GetParam().chosen)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Recipients,
    ::testing::Values(
        RecipientCase{"empty_name_is_everybody", {"<Alle>", "Bert"}, "", 0},
        RecipientCase{"found_where_it_is_now", {"<Alle>", "Bert", "Cleo", "Dag"}, "Cleo", 2},
        // Bert left while the text was on its way: Cleo moved up, Dag took
        // her old position; the text still goes to Cleo.
        RecipientCase{"user_above_left", {"<Alle>", "Cleo", "Dag"}, "Cleo", 1},
        RecipientCase{"chosen_user_left", {"<Alle>", "Bert", "Dag"}, "Cleo", -1},
        RecipientCase{"letter_case_is_another_name", {"<Alle>", "cleo"}, "Cleo", -1},
        // A user may call herself like the everybody item; item 0 is never
        // a user.
        RecipientCase{"everybody_item_is_no_user", {"<Alle>", "Bert"}, "<Alle>", -1},
        RecipientCase{"user_named_like_everybody", {"<Alle>", "Bert", "<Alle>"}, "<Alle>", 2},
        RecipientCase{"bar_in_a_name_is_part_of_it", {"<Alle>", "a|b", "a"}, "a|b", 1},
        RecipientCase{"nobody_listed", {}, "Cleo", -1}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// A candidate name and the English refusal that nameRefusal should return for it.
struct NameCase {
    const char* behaviour;
    QString name;
    QString refusal; // English; empty for a name of the right form
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class NameRefusals : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRefusals, SayWhyInTheEditionsWords) {
    // The cases mark the bounds. 16 characters pass and 17 do not. Bars and inner spaces pass,
    // while accented letters, an empty name and outer spaces are refused, each with a text that
    // starts "Name not changed:".
    EXPECT_EQ(nameRefusal(client::englishEdition(), GetParam().name), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameRefusals,
    ::testing::Values(
        NameCase{"plain", QStringLiteral("Juergen"), {}},
        NameCase{"sixteen_characters", QString(16, u'x'), {}},
        NameCase{"bar_and_inner_space", QStringLiteral("a|b c"), {}},
        NameCase{"umlaut", QStringLiteral("Jürgen"),
                 QStringLiteral("Name not changed: The character \"ü\" cannot be used: only "
                                "letters without accents, digits, punctuation.")},
        NameCase{"seventeen_characters", QString(17, u'x'),
                 QStringLiteral("Name not changed: At most 16 characters.")},
        NameCase{"empty", {}, QStringLiteral("Name not changed: Please enter a name.")},
        NameCase{"outer_space", QStringLiteral("Ann "),
                 QStringLiteral("Name not changed: No space at the start or end.")}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// A QString and the exact bytes that appendJsonString must append, quotes included.
struct JsonCase {
    const char* behaviour;
    QString text;
    QByteArray json;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class JsonStrings : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonStrings, AreEscapedUtf8) {
    QByteArray out;
    // appendJsonString appends to out. Starting from an empty buffer, out holds just the encoded
    // string.
    appendJsonString(out, GetParam().text);
    EXPECT_EQ(out, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    ::testing::Values(
        JsonCase{"plain", QStringLiteral("abc"), "\"abc\""},
        JsonCase{"quotes_and_backslash", QStringLiteral("\"\\"), R"j("\"\\")j"},
        JsonCase{"line_ends_and_tabs", QStringLiteral("a\r\n\tb"), R"j("a\r\n\tb")j"},
        JsonCase{"control_bytes", QString(QChar(0x01)) + QChar(0x1F), R"j("\u0001\u001f")j"},
        JsonCase{"code_page_characters", QStringLiteral("äöü€"),
                 "\"\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC\""},
        JsonCase{"surrogate_pair", QStringLiteral("\U0001F600"), "\"\xF0\x9F\x98\x80\""},
        JsonCase{"lone_surrogate_is_replaced", QString(QChar(0xD800)), "\"\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.behaviour); });

// A browser-style language list and whether the German edition must be chosen for it.
struct LanguageCase {
    const char* behaviour;
    const char* languages;
    bool german;
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class Editions : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Editions, FollowTheBrowsersLanguage) {
    const auto& edition = editionForLanguages(QString::fromLatin1(GetParam().languages));
    // Editions are compared by address, because editionForLanguages returns a reference to one of
    // the two shared edition objects.
    EXPECT_EQ(&edition, GetParam().german ? &client::germanEdition() : &client::englishEdition());
}

// Weights decide among known languages. In "fr-FR,en;q=0.3,de;q=0.7" French is unknown, and
// German's 0.7 beats English's 0.3. A tag without a weight outranks weighted ones, q=0 removes a
// language, tags match in any letter case, and de-CH counts as German. With no known language,
// English is chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, Editions,
    ::testing::Values(LanguageCase{"german_tag", "de-DE", true},
                      LanguageCase{"swiss_german_in_a_list", "de-CH,de;q=0.9,en;q=0.8", true},
                      LanguageCase{"english_first", "en-US,de;q=0.5", false},
                      LanguageCase{"german_weighs_more", "fr-FR,en;q=0.3,de;q=0.7", true},
                      LanguageCase{"other_languages_get_english", "fr-FR,it", false},
                      LanguageCase{"nothing_gets_english", "", false},
                      LanguageCase{"upper_case_tag", "DE", true},
                      LanguageCase{"refused_german_is_skipped", "de;q=0,en;q=0.1", false}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(Hello, TakesOnlyStringsAndTheRightType) {
    // A hello must be a JSON object whose t is hello. token, lang and name are optional strings,
    // and a null token is accepted.
    const auto ok =
        parseHello(QStringLiteral(R"j({"t":"hello","token":"ab","lang":"de","name":"Anna"})j"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->token, "ab");
    EXPECT_EQ(ok->language, QStringLiteral("de"));
    EXPECT_EQ(ok->name, QStringLiteral("Anna"));
    EXPECT_TRUE(parseHello(QStringLiteral(R"j({"t":"hello","token":null})j")));
    // Refused: another message type, a number as token, an array, text that is not JSON, and empty
    // text.
    for (const char* bad :
         {R"j({"t":"send"})j", R"j({"t":"hello","token":5})j", "[1]", "hello", ""})
        EXPECT_FALSE(parseHello(QString::fromLatin1(bad))) << bad;
}
