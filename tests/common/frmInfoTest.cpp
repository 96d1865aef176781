/*
 * Tests the about box: showAbout fills a frmInfo from an AboutContent and shows it, and a second
 * call while it is loaded reuses that same box. Each way of closing the box unloads it, so the
 * next call builds a new one. The AboutBox fixture unloads and deletes any box after each test, so
 * no test sees another's window. The last test checks the shared icon and strip pictures that the
 * content uses.
 */
#include "frmInfo.h"
#include "SharedPictures.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using palaverix::AboutContent;
using palaverix::frmInfo;

namespace {

AboutContent content(const QString& title) {
    AboutContent c;
    c.title = title;
    c.versionLine = QStringLiteral("Palaverix Server 1.00 [beta 4]");
    c.copyright = QStringLiteral("Copyright line");
    // The bar splits the credits into lines, and the label shows it as a newline.
    c.credits = QStringLiteral("First credits line|second line");
    c.closeCaption = QStringLiteral("&Close");
    c.windowIcon = palaverix::sharedIcon(100);
    c.picture = palaverix::sharedIcon(100).pixmap(32, 32);
    c.strip = palaverix::sharedBitmap(100);
    return c;
}

// Gives "<missing>" instead of crashing when no label has that object name, so the comparison
// fails with a readable value.
QString labelText(const QWidget* box, const char* name) {
    const auto* label = box->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Leaves no about box behind for the next test.
struct AboutBox : ::testing::Test {
    void TearDown() override {
        frmInfo::unloadAbout();
        // Runs the posted deferred deletions now, so a box whose deletion is pending is gone
        // before the next test counts windows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(AboutBox, ShowsTheTextsAndPicturesItIsGiven) {
    frmInfo* box = frmInfo::showAbout(content(QStringLiteral("About...")));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About..."));
    EXPECT_EQ(labelText(box, "lLabel0"), QStringLiteral("Palaverix Server 1.00 [beta 4]"));
    EXPECT_EQ(labelText(box, "lLabel1"), QStringLiteral("Copyright line"));
    EXPECT_EQ(labelText(box, "lLabel2"), QStringLiteral("First credits line\nsecond line"));
    EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("lLabel0"))->font().bold());
    auto* button = box->findChild<QPushButton*>(QStringLiteral("eButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("&Close"));
    EXPECT_TRUE(button->isDefault());
    EXPECT_FALSE(box->windowIcon().isNull());
    EXPECT_FALSE(box->findChild<QLabel*>(QStringLiteral("ePic0"))->pixmap().isNull());
    EXPECT_FALSE(box->findChild<QLabel*>(QStringLiteral("ePic1"))->pixmap().isNull());
    // A fixed window at least as large as designed.
    EXPECT_EQ(box->minimumSize(), box->maximumSize());
    // 334 is also the strip's width, checked in the last test.
    EXPECT_GE(box->width(), 334);
    EXPECT_GE(box->height(), 160);
}

TEST_F(AboutBox, OpeningAgainShowsTheSameBoxWithoutLoadingIt) {
    frmInfo* first = frmInfo::showAbout(content(QStringLiteral("First")));
    first->hide();
    frmInfo* second = frmInfo::showAbout(content(QStringLiteral("Second")));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->isVisible());
    // The title is still "First": the second call showed the existing box and did not apply its
    // new content.
    EXPECT_EQ(second->windowTitle(), QStringLiteral("First"));
    int boxes = 0;
    for (const QWidget* window : QApplication::topLevelWidgets())
        boxes += qobject_cast<const frmInfo*>(window) != nullptr;
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(frmInfo::AboutOpen());
}

struct CloseCase {
    const char* behaviour;
    std::function<void(frmInfo*)> close;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.behaviour;
}

class AboutBoxClosing : public AboutBox, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AboutBoxClosing, UnloadsSoTheNextOpeningLoadsAfresh) {
    QPointer<frmInfo> box = frmInfo::showAbout(content(QStringLiteral("Old")));
    // Waiting until the box is active makes the key clicks below reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(box));
    ASSERT_TRUE(frmInfo::AboutOpen());

    GetParam().close(box);

    // AboutOpen turns false at once, before the box is actually destroyed, which is waited for
    // next.
    EXPECT_FALSE(frmInfo::AboutOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }));
    frmInfo* next = frmInfo::showAbout(content(QStringLiteral("New")));
    EXPECT_EQ(next->windowTitle(), QStringLiteral("New"));
}

// Return closes the box because its close button is the default button, as the first test checks.
// The last row closes it through unloadAbout alone.
const CloseCase kCloseCases[] = {
    {"EnterUnloadsIt", [](frmInfo* box) { QTest::keyClick(box, Qt::Key_Return); }},
    {"EscapeUnloadsIt", [](frmInfo* box) { QTest::keyClick(box, Qt::Key_Escape); }},
    {"ButtonUnloadsIt",
     [](frmInfo* box) {
         QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("eButton")), Qt::LeftButton);
     }},
    {"CloseBoxUnloadsIt", [](frmInfo* box) { box->close(); }},
    {"MainWindowUnloadTakesItAlong", [](frmInfo*) { frmInfo::unloadAbout(); }},
};

INSTANTIATE_TEST_SUITE_P(Table, AboutBoxClosing, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(SharedPictures, IconAndStripAtTheirSizes) {
    const QIcon icon = palaverix::sharedIcon(100);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(32, 32).deviceIndependentSize().toSize(), QSize(32, 32));

    const QImage strip = palaverix::sharedBitmap(100).toImage();
    // Divided by the device pixel ratio so the check holds on high-density screens, where the
    // image has more real pixels.
    ASSERT_EQ(strip.size() / strip.devicePixelRatio(), QSize(334, 5));
    // Light at both ends, deeper towards the middle.
    const int middle = QColor(strip.pixel(strip.width() / 2, 2)).lightness();
    // Lightness runs from 0 to 255, so both end pixels of row 2 must be more than 100 lighter than
    // the middle pixel.
    EXPECT_GT(QColor(strip.pixel(0, 2)).lightness(), middle + 100);
    EXPECT_GT(QColor(strip.pixel(strip.width() - 1, 2)).lightness(), middle + 100);

    // An id with no picture gives a null object rather than a fallback.
    EXPECT_TRUE(palaverix::sharedIcon(7).isNull());
    EXPECT_TRUE(palaverix::sharedBitmap(7).isNull());
}

} // namespace
