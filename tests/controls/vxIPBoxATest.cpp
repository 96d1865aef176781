/*
 * Tests vxIPBoxA by driving it in a real window with scripted key clicks, mouse clicks and scroll
 * bar steps. Each run then checks the dotted value, the text of each of the four fields, where the
 * focus and caret are, and how many ValueChange signals were raised. A second table checks how
 * parseAddressText reads dotted text. The remaining tests cover the value setters, the fixed size,
 * and how the grayed and disabled states reach the fields.
 */
#include "vxIPBoxA.h"
#include "AddressText.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <ostream>

using palaverix::vxIPBoxA;

namespace {

// A window with one ordinary field before the address box, so the focus can
// enter and leave the box the way a user moves it.
struct Host {
    QWidget window;
    // Created before the box, so in Qt's default tab order a Tab from this field moves into the
    // box.
    QLineEdit* outside = new QLineEdit(&window);
    vxIPBoxA* box = new vxIPBoxA(&window);
    QList<QLineEdit*> fields;

    Host() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(outside);
        layout->addWidget(box);
        // Collected in child order, which the field indices in the scripts and expected texts
        // follow.
        fields = box->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        window.show();
        window.activateWindow();
        outside->setFocus();
    }

    // indexOf gives -1 when the focus is outside the four fields.
    int focusedField() const { return int(fields.indexOf(QApplication::focusWidget())); }

    QString texts() const {
        QStringList parts;
        for (const QLineEdit* field : fields)
            parts << field->text();
        // Fields are joined with bars, so "10||0|0" means field 1 is empty.
        return parts.join(u'|');
    }

    // enter, leave, type:DIGITS, key:NAME, click:FIELD, spin:up, spin:down
    void run(const QString& script) {
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            const QString arg = step.section(u':', 1);
            if (step == u"enter") {
                // Entering always starts from the outside field so the focus arrives by Tab. Which
                // field it lands in is part of what the rows check.
                outside->setFocus();
                QTest::keyClick(outside, Qt::Key_Tab);
            } else if (step == u"leave") {
                outside->setFocus();
            } else if (step.startsWith(u"type:")) {
                // Each key goes to whatever has focus at that moment, so a jump to the next field
                // while typing is followed.
                for (const QChar c : arg)
                    QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            } else if (step.startsWith(u"key:")) {
                QTest::keyClick(QApplication::focusWidget(), keyNamed(arg));
            } else if (step.startsWith(u"click:")) {
                QTest::mouseClick(fields[arg.toInt()], Qt::LeftButton);
            } else if (step == u"spin:up") {
                // The up step is the scroll bar's subtracting action. The table expects it to add
                // one to the focused field, 9 to 10.
                spin()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            } else if (step == u"spin:down") {
                spin()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            } else {
                ADD_FAILURE() << "unknown step " << step.toStdString();
            }
        }
    }

    QScrollBar* spin() const { return box->findChild<QScrollBar*>(); }

    static Qt::Key keyNamed(const QString& name) {
        static const QHash<QString, Qt::Key> keys = {
            {QStringLiteral("Up"), Qt::Key_Up},
            {QStringLiteral("Down"), Qt::Key_Down},
            {QStringLiteral("PgUp"), Qt::Key_PageUp},
            {QStringLiteral("PgDown"), Qt::Key_PageDown},
            {QStringLiteral("Left"), Qt::Key_Left},
            {QStringLiteral("Right"), Qt::Key_Right},
            {QStringLiteral("Backspace"), Qt::Key_Backspace},
        };
        // An unknown name gives Qt::Key_unknown rather than failing the step.
        return keys.value(name, Qt::Key_unknown);
    }
};

struct EditCase {
    const char* behaviour;
    const char* start;
    const char* script;
    const char* value;
    const char* texts;
    int focus; // -1: outside the box
    int caret; // -1: not looked at
    int events;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// Each row is named after the behaviour it expects.
const EditCase kEditCases[] = {
    {"TypedOverflowClampedAtOnce", "10.0.0.0", "enter type:999", "10.255.0.0", "10|255||0", 2, -1,
     3},
    {"TypedTextKeptUntilLeaving", "1.2.3.0", "enter type:300", "1.2.3.255", "1|2|3|300", 3, -1, 3},
    {"LeavingNormalisesFields", "1.2.3.0", "enter type:300 leave", "1.2.3.255", "1|2|3|255", -1, -1,
     3},
    {"DotsAndLettersKeptOutOfField", "10.0.0.0", "enter type:1.a2", "10.12.0.0", "10|12|0|0", 1, -1,
     2},
    {"MovingOnNormalisesLeadingZero", "10.0.0.0", "enter type:07 key:Right", "10.7.0.0", "10|7||0",
     2, 0, 2},
    {"ArrowUpWrapsAt255", "1.1.1.255", "enter key:Up", "1.1.1.0", "1|1|1|0", 3, -1, 1},
    {"ArrowDownWrapsAt0", "1.1.1.0", "enter key:Down", "1.1.1.255", "1|1|1|255", 3, -1, 1},
    {"PageUpWraps", "1.1.1.250", "enter key:PgUp", "1.1.1.4", "1|1|1|4", 3, -1, 1},
    {"PageDownWraps", "1.1.1.5", "enter key:PgDown", "1.1.1.251", "1|1|1|251", 3, -1, 1},
    {"BackspaceInEmptyFieldStepsBack", "1.22.0.0", "enter key:Backspace", "1.22.0.0", "1|22|0|0", 1,
     2, 0},
    {"BackspaceInEmptyFirstFieldChangesNothing", "0.0.0.0", "enter key:Backspace", "0.0.0.0",
     "|0|0|0", 0, -1, 0},
    {"BackspaceAfterDigitsDeletesOne", "1.1.1.25", "enter key:Backspace", "1.1.1.2", "1|1|1|2", 3,
     1, 1},
    {"EntryGoesToFieldAfterLastNonZeroOctet", "10.0.0.0", "enter", "10.0.0.0", "10||0|0", 1, -1, 0},
    {"EntryGoesToLastFieldForZeroEnd", "192.168.1.0", "enter", "192.168.1.0", "192|168|1|", 3, -1,
     0},
    {"EntryGoesToFirstFieldForZeroAddress", "0.0.0.0", "enter", "0.0.0.0", "|0|0|0", 0, -1, 0},
    {"EntryPutsCaretAfterNumber", "1.2.3.45", "enter", "1.2.3.45", "1|2|3|45", 3, 2, 0},
    {"ClickEntryRedirectedLikeTab", "10.0.0.0", "click:3", "10.0.0.0", "10||0|0", 1, -1, 0},
    {"LeftAtStartStepsBack", "1.22.0.0", "enter key:Left", "1.22.0.0", "1|22|0|0", 1, 2, 0},
    {"RightAtEndStepsOn", "10.0.0.0", "enter key:Right", "10.0.0.0", "10|0||0", 2, -1, 0},
    {"SpinUpCountsCurrentField", "1.1.1.9", "enter spin:up", "1.1.1.10", "1|1|1|10", 3, -1, 1},
    {"SpinDownWraps", "1.1.1.0", "enter spin:down", "1.1.1.255", "1|1|1|255", 3, -1, 1},
    {"TypingAfterHostValueStringRaisesEvent", "10.0.0.0", "enter type:0", "10.0.0.0", "10|0|0|0", 1,
     -1, 1},
    {"LeavingRaisesNoEvent", "1.2.3.4", "enter leave", "1.2.3.4", "1|2|3|4", -1, -1, 0},
};

class AddressBoxEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(AddressBoxEditing, EndsWithValueTextsFocusAndEvents) {
    const EditCase& c = GetParam();
    Host host;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    // Set before the spy exists, so only events caused by the script are counted.
    host.box->setValueString(QString::fromLatin1(c.start));
    QSignalSpy events(host.box, &vxIPBoxA::ValueChange);

    host.run(QString::fromLatin1(c.script));

    EXPECT_EQ(host.box->ValueString(), QString::fromLatin1(c.value));
    EXPECT_EQ(host.texts(), QString::fromLatin1(c.texts));
    EXPECT_EQ(host.focusedField(), c.focus);
    // The caret is checked only for rows that name one and end with the focus in a field.
    if (c.caret >= 0 && c.focus >= 0) {
        EXPECT_EQ(host.fields[c.focus]->cursorPosition(), c.caret);
    }
    ASSERT_EQ(events.size(), c.events);
    if (!events.isEmpty()) {
        // Every event carries the address as it was when it was raised;
        // the last one the final address.
        EXPECT_EQ(events.last().at(1).toString(), QString::fromLatin1(c.value));
        EXPECT_EQ(events.last().at(0).toString(), host.box->Value());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AddressBoxEditing, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

struct ParseCase {
    const char* behaviour;
    const char* text;
    const char* address;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.behaviour;
}

// The rows pin down these rules. Missing parts become 0 and a fifth part is ignored. A part
// outside 0 to 255 becomes 0, and leading blanks are skipped. Anything after a part's digits is
// cut, and leading zeros are read as decimal, so 010 gives 10. 4294967297 is 2 to the 32 plus 1
// and still gives 0, not 1, so the number does not wrap at 32 bits.
const ParseCase kParseCases[] = {
    {"PlainAddressRead", "192.168.0.1", "192.168.0.1"},
    {"MissingPartZero", "10.0.0", "10.0.0.0"},
    {"FifthPartIgnored", "1.2.3.4.5", "1.2.3.4"},
    {"OutOfRangePartZero", "300.1.1.1", "0.1.1.1"},
    {"NegativePartZero", "-1.2.3.4", "0.2.3.4"},
    {"EmptyTextZero", "", "0.0.0.0"},
    {"HostNameZero", "chatserver", "0.0.0.0"},
    {"LeadingBlankSkipped", " 7.8.9.10", "7.8.9.10"},
    {"TrailingJunkCut", "1x.2.3.4", "1.2.3.4"},
    {"LeadingZerosDropped", "010.001.0.00", "10.1.0.0"},
    {"HugeNumberZero", "4294967297.1.1.1", "0.1.1.1"},
};

class AddressTextParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AddressTextParsing, GivesOctets) {
    const ParseCase& c = GetParam();
    // Read back through addressText so each row compares dotted strings.
    EXPECT_EQ(palaverix::addressText(palaverix::parseAddressText(QString::fromLatin1(c.text))),
              QString::fromLatin1(c.address));
}

INSTANTIATE_TEST_SUITE_P(Table, AddressTextParsing, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(AddressBox, HostSetValuesRaiseNoEventAndReadBackInBothForms) {
    vxIPBoxA box;
    QSignalSpy events(&box, &vxIPBoxA::ValueChange);

    box.setValueString(QStringLiteral("192.168.0.1"));
    EXPECT_EQ(box.ValueString(), QStringLiteral("192.168.0.1"));
    const QString value = box.Value();
    ASSERT_EQ(value.size(), 4);
    EXPECT_EQ(value[0].unicode(), 192);
    EXPECT_EQ(value[1].unicode(), 168);
    EXPECT_EQ(value[2].unicode(), 0);
    EXPECT_EQ(value[3].unicode(), 1);

    // Values that are not exactly four characters are ignored, leaving the address as it was.
    box.setValue(QStringLiteral("abc"));
    box.setValue(QStringLiteral("abcde"));
    // Four code units, but only two characters: not an address.
    box.setValue(QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
    EXPECT_EQ(box.ValueString(), QStringLiteral("192.168.0.1"));

    // Every octet has a character of its own and comes back from it.
    for (int octet = 0; octet < 256; ++octet) {
        // All 256 octets, 0 included, survive a round trip through Value. Clearing in between
        // keeps a stale address from passing.
        box.setValueString(QStringLiteral("1.2.3.%1").arg(octet));
        const QString asValue = box.Value();
        box.setValueString(QString());
        box.setValue(asValue);
        ASSERT_EQ(box.ValueString(), QStringLiteral("1.2.3.%1").arg(octet));
    }
    // None of the setters, valid or ignored, raised ValueChange.
    EXPECT_TRUE(events.isEmpty());
}

TEST(AddressBox, ValueSetByHostIsWhatTheNextEditComparesWith) {
    Host host;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
    host.box->setValueString(QStringLiteral("10.0.0.0"));
    // setValue also sets the value the next edit is compared with, unlike setValueString alone
    // (see the TypingAfterHostValueStringRaisesEvent row). So retyping 0 here raises nothing.
    host.box->setValue(host.box->Value());
    QSignalSpy events(host.box, &vxIPBoxA::ValueChange);

    // The emptied field 1 typed back to 0 gives the value the host set.
    host.run(QStringLiteral("enter type:0"));

    EXPECT_EQ(host.box->ValueString(), QStringLiteral("10.0.0.0"));
    EXPECT_TRUE(events.isEmpty());
}

TEST(AddressBox, KeepsItsSizeAndFieldsShowThreeDigits) {
    vxIPBoxA box;
    const QSize designed = box.size();
    // A request for double the size is refused, and the box keeps its designed size.
    box.resize(designed * 2);
    EXPECT_EQ(box.size(), designed);
    // Each field must fit the widest octet text, 255, with 4 pixels to spare.
    for (const QLineEdit* field : box.findChildren<QLineEdit*>())
        EXPECT_GE(field->width(),
                  field->fontMetrics().horizontalAdvance(QStringLiteral("255")) + 4);
}

TEST(AddressBox, GrayedAndEnabledReachTheFields) {
    vxIPBoxA box;
    const auto fields = box.findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);

    box.setGrayed(true);
    // Grayed fields take the box's button colours for background and text; field 2 is sampled.
    EXPECT_EQ(fields[2]->palette().color(QPalette::Base), box.palette().color(QPalette::Button));
    EXPECT_EQ(fields[2]->palette().color(QPalette::Text),
              box.palette().color(QPalette::ButtonText));
    box.setGrayed(false);
    EXPECT_EQ(fields[2]->palette().color(QPalette::Base), box.palette().color(QPalette::Base));

    // Disabling the box reaches its fields and its scroll bar; field 0 is sampled.
    box.setEnabled(false);
    EXPECT_FALSE(fields[0]->isEnabled());
    EXPECT_FALSE(box.findChild<QScrollBar*>()->isEnabled());
}

} // namespace
