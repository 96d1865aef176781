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

using namespace palaverix;
using namespace palaverix::web;
using palaverix::client::NoticeKind;

namespace {

// What the page gets: the operations of one message.
QJsonArray parsed(const QByteArray& message) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << message.constData();
    return doc.array();
}

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

struct ViewCase {
    const char* behaviour;
    std::function<void(WebView&)> act;
    const char* expected; // the operation, as JSON
};

void PrintTo(const ViewCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class ViewOperations : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewOperations, BecomeOneJsonOperation) {
    int changes = 0;
    WebView view(client::germanEdition(), [&] { ++changes; });
    view.setRecording(true);
    GetParam().act(view);
    EXPECT_EQ(changes, 1);
    const QJsonArray ops = parsed(view.take());
    ASSERT_EQ(ops.size(), 1);
    EXPECT_EQ(ops[0].toObject(), object(GetParam().expected));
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
        ViewCase{"list_remove", [](WebView& v) { v.userListRemove(3); },
                 R"j({"t":"list","op":"remove","index":3})j"},
        ViewCase{"list_set", [](WebView& v) { v.userListSet(2, QStringLiteral("Otto")); },
                 R"j({"t":"list","op":"set","index":2,"item":"Otto"})j"},
        ViewCase{"log_drops_then_adds",
                 [](WebView& v) {
                     v.logChanged({2, {QStringLiteral("a\"b\\c"), QStringLiteral("\u20AC\u0001")}});
                 },
                 R"j({"t":"log","drop":2,"add":["a\"b\\c","€\u0001"]})j"},
        ViewCase{"entry_limit", [](WebView& v) { v.setEntryLimit(65517); },
                 R"j({"t":"limit","chars":65517})j"},
        ViewCase{"public_notice_names_the_sender",
                 [](WebView& v) {
                     v.notifyEvent(NoticeKind::PublicText, QStringLiteral("Otto"),
                                   QStringLiteral("hi"));
                 },
                 R"j({"t":"notice","kind":"public","title":"Otto","body":"hi"})j"},
        ViewCase{"private_notice_is_marked",
                 [](WebView& v) {
                     v.notifyEvent(NoticeKind::PrivateText, QStringLiteral("Otto"),
                                   QStringLiteral("psst"));
                 },
                 R"j({"t":"notice","kind":"private","title":"Otto (persönlich)","body":"psst"})j"},
        ViewCase{"join_notice",
                 [](WebView& v) { v.notifyEvent(NoticeKind::Join, QStringLiteral("Otto"), {}); },
                 R"j({"t":"notice","kind":"join","title":"Otto ist jetzt da","body":""})j"}),
    [](const auto& info) { return std::string(info.param.behaviour); });

TEST(ViewOperations, CollectUntilTakenAndNotWhileNobodyWatches) {
    int changes = 0;
    WebView view(client::germanEdition(), [&] { ++changes; });
    view.setCaption(QStringLiteral("unseen"));
    EXPECT_FALSE(view.hasOperations());
    view.setRecording(true);
    view.userListClear();
    view.userListAdd(QStringLiteral("<Alle>"));
    view.logChanged({0, {QStringLiteral("eins")}});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(parsed(view.take()).size(), 3);
    EXPECT_FALSE(view.hasOperations());
    view.setEntryLimit(5);
    EXPECT_EQ(changes, 2);
}

TEST(ViewOperations, ReplayKeepsTheNewestLinesThatFitTheBudget) {
    QByteArray out = "[";
    WebView::appendLogReset(out, {QStringLiteral("old"), QString(40, u'x'), QStringLiteral("new")},
                            20);
    out += ']';
    const QJsonObject op = parsed(out)[0].toObject();
    EXPECT_TRUE(op[QStringLiteral("reset")].toBool());
    EXPECT_EQ(op[QStringLiteral("add")].toArray(), QJsonArray{QStringLiteral("new")});
}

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
    EXPECT_EQ(&edition, GetParam().german ? &client::germanEdition() : &client::englishEdition());
}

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
    const auto ok =
        parseHello(QStringLiteral(R"j({"t":"hello","token":"ab","lang":"de","name":"Anna"})j"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->token, "ab");
    EXPECT_EQ(ok->language, QStringLiteral("de"));
    EXPECT_EQ(ok->name, QStringLiteral("Anna"));
    EXPECT_TRUE(parseHello(QStringLiteral(R"j({"t":"hello","token":null})j")));
    for (const char* bad :
         {R"j({"t":"send"})j", R"j({"t":"hello","token":5})j", "[1]", "hello", ""})
        EXPECT_FALSE(parseHello(QString::fromLatin1(bad))) << bad;
}
