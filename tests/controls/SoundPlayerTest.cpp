/*
 * Tests SoundPlayer against real files written into a temporary folder: two valid waves of
 * different lengths and a text file named .wav. A missing file or an empty path emits cannotPlay
 * during the call. A broken file emits it once loading fails, and again at once on a repeat. A
 * good file only starts loading before play returns. The last test reaches the same behaviour
 * through PlaySoundFile and the shared player.
 */
#include "SoundPlayer.h"
#include "MODUL_PlaySoundMM.h"
#include "WaveFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using palaverix::SoundPlayer;

namespace {

// Qt's sample loader frees its reader and network objects only when its
// thread winds down after a load; a test that ends sooner leaves them behind
// at exit, which the leak checker reports. The thread is found by its name.
bool sampleLoaderRunning() {
    // Each thread of the process has a folder here whose comm file holds its name followed by a
    // newline, hence startsWith.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QSampleCache"))
            return true;
    }
    return false;
}

struct SoundFiles : ::testing::Test {
    QTemporaryDir dir;
    QString wave = dir.filePath(QStringLiteral("tone.wav"));
    QString other = dir.filePath(QStringLiteral("other tone.wav"));
    QString broken = dir.filePath(QStringLiteral("broken.wav"));

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeTestWave(wave));
        // 300 ms against the default 100 ms, so the two sources differ in content as well as name.
        ASSERT_TRUE(writeTestWave(other, 300));
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a wave file, only text with a .wav name");
    }

    void TearDown() override {
        // Allows up to 10 seconds for the loader thread to finish before the fixture's folder is
        // removed.
        EXPECT_TRUE(QTest::qWaitFor([] { return !sampleLoaderRunning(); }, 10000));
    }
};

TEST_F(SoundFiles, MissingFileBeepsAtOnceEveryTime) {
    SoundPlayer player;
    QSignalSpy beeps(&player, &SoundPlayer::cannotPlay);
    player.play(dir.filePath(QStringLiteral("deleted.wav")));
    EXPECT_EQ(beeps.size(), 1);
    player.play(QString());
    EXPECT_EQ(beeps.size(), 2);
}

TEST_F(SoundFiles, UnplayableFileBeepsOncePerCall) {
    SoundPlayer player;
    QSignalSpy beeps(&player, &SoundPlayer::cannotPlay);
    player.play(broken);
    // The failure arrives asynchronously, so it is awaited with QSignalSpy's default timeout.
    ASSERT_TRUE(beeps.wait());
    EXPECT_EQ(beeps.size(), 1);
    // The same file again is not loaded again, and still beeps.
    player.play(broken);
    // Counted without waiting: the repeat beeps during the call itself.
    EXPECT_EQ(beeps.size(), 2);
}

TEST_F(SoundFiles, WaveFileStartsWithoutWaitingAndIsReplacedByTheNext) {
    SoundPlayer player;
    QSignalSpy beeps(&player, &SoundPlayer::cannotPlay);
    QSignalSpy status(&player.effect(), &QSoundEffect::statusChanged);

    player.play(wave);
    // The call came back before the file was even loaded.
    EXPECT_EQ(player.effect().status(), QSoundEffect::Loading);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return player.effect().status() != QSoundEffect::Loading; }, 5000));
    EXPECT_EQ(player.effect().status(), QSoundEffect::Ready);

    player.play(other);
    EXPECT_EQ(player.effect().source(), QUrl::fromLocalFile(other));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.effect().status() == QSoundEffect::Ready; }));
    // Repeating a source that is already ready raises no beep either.
    player.play(other);
    EXPECT_TRUE(beeps.isEmpty());
}

TEST_F(SoundFiles, PlaySoundFileUsesOnePlayerThatBeepsForBadFiles) {
    SoundPlayer& shared = palaverix::sharedSoundPlayer();
    QSignalSpy beeps(&shared, &SoundPlayer::cannotPlay);

    palaverix::PlaySoundFile(dir.filePath(QStringLiteral("deleted.wav")));
    EXPECT_EQ(beeps.size(), 1);
    palaverix::PlaySoundFile(wave);
    EXPECT_EQ(shared.effect().source(), QUrl::fromLocalFile(wave));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared.effect().status() == QSoundEffect::Ready; }));
    EXPECT_EQ(beeps.size(), 1);
}

} // namespace
