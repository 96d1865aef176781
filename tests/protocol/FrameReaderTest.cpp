/*
 * Checks FrameReader, which cuts a byte stream into frames made of a code byte and two
 * NUL-terminated fields, handing each frame to a callback. Incomplete frames are held between feed
 * calls, so the same frames must come out however the stream is split. Frames longer than
 * MaxFrameSize are skipped and counted while the held bytes stay bounded. The same file covers
 * splitting and building user-list fields, whose names end in byte 1, and the version and
 * placeholder text helpers.
 */
#include "FrameReader.h"
#include "Frame.h"
#include "TextTemplate.h"
#include "UserListField.h"

#include <gtest/gtest.h>

#include <vector>

using namespace palaverix;

namespace {

// Builds bytes from integers so that NUL and byte 1 can be written without string-literal escapes
// running into following characters.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Feeds the stream in slices that end at each cut and then at the stream's end. The cuts must be
// ascending and within the stream, and equal cuts give an empty slice.
std::vector<Frame> cutInChunks(const QByteArray& stream, const std::vector<qsizetype>& cuts,
                               FrameReader* reader = nullptr) {
    FrameReader local;
    FrameReader& r = reader ? *reader : local;
    std::vector<Frame> frames;
    qsizetype start = 0;
    auto feed = [&](qsizetype end) {
        r.feed(QByteArrayView(stream).sliced(start, end - start),
               [&](const FrameView& f) { frames.push_back(Frame::fromView(f)); });
        start = end;
    };
    for (qsizetype c : cuts)
        feed(c);
    feed(stream.size());
    return frames;
}

std::vector<Frame> cutWhole(const QByteArray& stream) {
    return cutInChunks(stream, {});
}

} // namespace

struct LayoutCase {
    const char* name;
    QByteArray stream;
    std::vector<Frame> frames;
    // The number of bytes the reader still holds after the feed, belonging to a frame that is not
    // yet complete.
    qsizetype pendingAfter;
};

TEST(FrameReader, LayoutTable) {
    // The code byte is taken before any NUL is looked for, so a 0 there does not end field 1.
    // Literals holding NUL pass their length explicitly, as in "\x00hel" with 4.
    const std::vector<LayoutCase> cases = {
        {"public frame with code byte 0 and empty fields", bytes({0, 0, 0}), {{0, "", ""}}, 0},
        {"two fields", buildFrame(MsgPrivate, "bob", "hi"), {{1, "bob", "hi"}}, 0},
        {"three frames in one read keep their order",
         buildFrame(0, "a") + buildFrame(1, "b", "c") + buildFrame(255, ""),
         {{0, "a", ""}, {1, "b", "c"}, {255, "", ""}},
         0},
        {"code byte NUL is not taken as the first NUL",
         bytes({0, 'x', 0, 'y', 0}),
         {{0, "x", "y"}},
         0},
        {"frame cut in field 1 waits for the rest", QByteArray("\x00hel", 4), {}, 4},
        {"frame holding only its first NUL waits", QByteArray("\x03name\x00", 6), {}, 6},
        {"byte 1 inside a field is carried unchanged",
         buildFrame(0, "a\x01"
                       "b"),
         {{0,
           "a\x01"
           "b",
           ""}},
         0},
        {"empty read yields nothing", QByteArray(), {}, 0},
        {"lone code byte waits", bytes({2}), {}, 1},
    };
    for (const auto& c : cases) {
        // A fresh reader for each case, so no bytes held back from an earlier case leak into the
        // next.
        FrameReader r;
        std::vector<Frame> got;
        r.feed(c.stream, [&](const FrameView& f) { got.push_back(Frame::fromView(f)); });
        EXPECT_EQ(got, c.frames) << c.name;
        EXPECT_EQ(r.pendingBytes(), c.pendingAfter) << c.name;
    }
}

TEST(FrameReader, EverySplitPositionYieldsTheSameFrames) {
    const QByteArray stream = buildFrame(MsgPublic, "#1", "hello") + bytes({0, 0, 0}) +
                              buildFrame(MsgUserList, "A\x01"
                                                      "B\x01") +
                              buildFrame(MsgRenamed, "old", "new");
    const auto whole = cutWhole(stream);
    ASSERT_EQ(whole.size(), 4u);
    // Tries every single split point, and second points from a onward in steps of 3, including
    // cuts at 0 and at the very end.
    for (qsizetype a = 0; a <= stream.size(); ++a) {
        EXPECT_EQ(cutInChunks(stream, {a}), whole) << "split at " << a;
        for (qsizetype b = a; b <= stream.size(); b += 3)
            EXPECT_EQ(cutInChunks(stream, {a, b}), whole) << "split at " << a << "," << b;
    }
    // One byte per read, the worst case for a peer writing byte by byte.
    std::vector<qsizetype> everyByte;
    for (qsizetype i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(cutInChunks(stream, everyByte), whole);
}

TEST(FrameReader, OversizeFrameIsSkippedAndTheNextOneHandled) {
    // A field of MaxFrameSize bytes alone makes any frame holding it too large.
    const QByteArray big(MaxFrameSize, 'x');
    const QByteArray after = buildFrame(MsgPublic, "after");
    struct Case {
        const char* name;
        QByteArray stream;
    };
    const std::vector<Case> cases = {
        {"oversize field 1", buildFrame(0, big) + after},
        {"oversize field 2", buildFrame(1, "to", big) + after},
        {"frame of exactly the limit plus one", buildFrame(0, big.left(MaxFrameSize - 2)) + after},
    };
    for (const auto& c : cases) {
        // Chunks of 1000 and 65536 bytes and the whole stream, so the oversize frame is met both
        // arriving piece by piece and all at once.
        for (qsizetype chunk : {qsizetype(1000), qsizetype(65536), c.stream.size()}) {
            FrameReader r;
            std::vector<Frame> got;
            for (qsizetype i = 0; i < c.stream.size(); i += chunk)
                r.feed(QByteArrayView(c.stream).sliced(i, qMin(chunk, c.stream.size() - i)),
                       [&](const FrameView& f) { got.push_back(Frame::fromView(f)); });
            ASSERT_EQ(got.size(), 1u) << c.name << " chunk " << chunk;
            EXPECT_EQ(got[0].field1, "after") << c.name;
            EXPECT_EQ(r.skippedFrames(), 1u) << c.name;
            // The reader must not keep the oversize bytes, only at most one frame's worth.
            EXPECT_LE(r.pendingBytes(), MaxFrameSize) << c.name;
        }
    }
    // The largest frame that is kept.
    const QByteArray fits = buildFrame(0, big.left(MaxFrameSize - 3));
    ASSERT_EQ(fits.size(), MaxFrameSize);
    EXPECT_EQ(cutInChunks(fits, {100, 40000}).size(), 1u);
}

// Ten mebibytes with no NUL at all put the reader into skipping with nothing held, however long
// the run lasts.
TEST(FrameReader, EndlessBytesWithoutNulKeepMemoryBounded) {
    FrameReader r;
    const QByteArray chunk(64 * 1024, 'z');
    int frames = 0;
    for (int i = 0; i < 160; ++i) // 10 MiB
        r.feed(chunk, [&](const FrameView&) { ++frames; });
    EXPECT_EQ(frames, 0);
    EXPECT_TRUE(r.isSkipping());
    EXPECT_EQ(r.pendingBytes(), 0);
    // The two NULs end the frame being skipped, after which "ok" is read as an ordinary frame.
    r.feed(bytes({0, 0}) + buildFrame(0, "ok"), [&](const FrameView& f) {
        ++frames;
        EXPECT_EQ(f.field1, "ok");
    });
    EXPECT_EQ(frames, 1);
}

// splitUserList returns each name that ends in byte 1, drops any text after the last one, and
// stops after max names. Empty names between separators still count.
TEST(UserListField, SplitTable) {
    struct Case {
        const char* name;
        QByteArray field;
        qsizetype max;
        QList<QByteArray> names;
    };
    const std::vector<Case> cases = {
        {"text after the last separator is not a name",
         "A\x01"
         "B\x01"
         "C",
         255,
         {"A", "B"}},
        {"empty field", "", 255, {}},
        {"empty names are names", "\x01\x01", 255, {"", ""}},
        {"cap",
         "a\x01"
         "b\x01"
         "c\x01",
         2,
         {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitUserList(c.field, c.max), c.names) << c.name;

    // appendUserListName adds the name followed by byte 1, the layout that splitUserList reads
    // back.
    QByteArray field;
    appendUserListName(field, "A");
    appendUserListName(field, "B");
    EXPECT_EQ(field, QByteArray("A\x01"
                                "B\x01"));
}

// versionNumberText shows the minor number with two digits, and 123 shows as "23". versionLine
// uses the second template and fills '%' only when the last argument is nonzero.
TEST(TextTemplate, VersionAndFillOrder) {
    EXPECT_EQ(versionNumberText(1, 0), QStringLiteral("1.00"));
    EXPECT_EQ(versionNumberText(1, 7), QStringLiteral("1.07"));
    EXPECT_EQ(versionNumberText(2, 123), QStringLiteral("2.23"));
    EXPECT_EQ(versionLine(QStringLiteral("S $"), QStringLiteral("S $ [beta %]"), 1, 0, 0),
              QStringLiteral("S 1.00"));
    EXPECT_EQ(versionLine(QStringLiteral("S $"), QStringLiteral("S $ [beta %]"), 1, 0, 4),
              QStringLiteral("S 1.00 [beta 4]"));
    // A value put in for '#' is itself subject to the '$' step.
    const QString line =
        fillPlaceholder(fillPlaceholder(QStringLiteral(" #:  $"), u'#', QStringLiteral("a$b")),
                        u'$', QStringLiteral("T#"));
    EXPECT_EQ(line, QStringLiteral(" aT#b:  T#"));
}
