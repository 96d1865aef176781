#include "MODUL_FileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <ostream>

using namespace palaverix;

namespace {

const QChar nul(0);

QString withNuls(const char* text) {
    return QString::fromLatin1(text).replace(u'~', nul);
}

struct ResultCase {
    const char* behaviour;
    quint32 flags;
    const char* buffer; // ~ stands for NUL
    const char* result;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.behaviour;
}

const ResultCase kResultCases[] = {
    {"OpenPathCutAtNul", OfnOpenOneFile, "/home/a/ping.wav~~", "/home/a/ping.wav"},
    {"SavePathCutAtNul", OfnSaveFile, "/home/a/log.txt~~", "/home/a/log.txt"},
    {"CancelledDialogGivesEmpty", OfnOpenOneFile, "", ""},
    {"BufferWithoutNulGivesEmpty", OfnSaveFile, "/home/a/log.txt", ""},
    {"MultipleChoiceKeptWhole", OfnOpenFiles, "/home/a~x.wav~y.wav~~", "/home/a~x.wav~y.wav~~"},
    {"OtherFlagsKeepBufferWhole", 0, "/home/a/ping.wav~~", "/home/a/ping.wav~~"},
};

class FileDialogResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(FileDialogResult, FollowsTheFlags) {
    const ResultCase& c = GetParam();
    EXPECT_EQ(fileDialogResult(c.flags, withNuls(c.buffer)), withNuls(c.result));
}

INSTANTIATE_TEST_SUITE_P(Table, FileDialogResult, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.behaviour); });

TEST(FileDialogRules, OnlyTheTwoOpenFlagValuesOpen) {
    EXPECT_TRUE(usesOpenDialog(0x81004));
    EXPECT_TRUE(usesOpenDialog(0x81204));
    EXPECT_FALSE(usesOpenDialog(0x80006));
    EXPECT_FALSE(usesOpenDialog(0x81000));
    EXPECT_FALSE(usesOpenDialog(0));
}

TEST(FileDialogRules, BufferListsChosenFilesLikeThePlatform) {
    EXPECT_EQ(fileDialogBuffer({}), QString());
    EXPECT_EQ(fileDialogBuffer({QStringLiteral("/m/a b.wav")}), withNuls("/m/a b.wav~~"));
    EXPECT_EQ(fileDialogBuffer({QStringLiteral("/m/x.wav"), QStringLiteral("/m/y.wav")}),
              withNuls("/m~x.wav~y.wav~~"));
}

TEST(FileDialogRules, FilterPairsBecomeNameFilters) {
    // The settings dialog's filter: its description already names the pattern.
    EXPECT_EQ(qtNameFilters(withNuls("Sounddateien (*.wav)~*.wav~~")),
              QStringList{QStringLiteral("Sounddateien (*.wav)")});
    EXPECT_EQ(qtNameFilters(withNuls("Sounds~*.wav;*.wave~All~*~~")),
              (QStringList{QStringLiteral("Sounds (*.wav *.wave)"), QStringLiteral("All (*)")}));
    EXPECT_TRUE(qtNameFilters(QString()).isEmpty());
}

// Answers the modal file dialog the way a user would, again on every tick
// until it is gone: its folder is read in the background, and an answer
// given before that may not close it. A message box the dialog raises over
// itself on such an early answer is dismissed, or the dialog below it would
// wait for it forever.
std::unique_ptr<QTimer> answerDialog(std::function<void(QFileDialog*)> answer) {
    auto poll = std::make_unique<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            answer(dialog);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::cerr << "dismissed: " << box->text().toStdString() << '\n';
            box->reject();
        }
    });
    poll->start(10);
    return poll;
}

// Types the path into the dialog's file name box, as a user does.
// selectFile() leaves that box alone once it has the focus, which the dialog
// gives it on showing, and the dialog would then accept its folder.
void typeFileName(QFileDialog* dialog, const QString& path) {
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    else
        dialog->selectFile(path);
}

TEST(ShowFileDialog, OpenFlagsChooseAnExistingFileAndSaveFlagsANewOne) {
    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("ping sound.wav"));
    QFile(sound).open(QIODevice::WriteOnly);
    const QString filter = withNuls("Sounds (*.wav)~*.wav~~");

    QFileDialog::AcceptMode mode = QFileDialog::AcceptSave;
    QString title;
    auto answer = answerDialog([&](QFileDialog* dialog) {
        mode = dialog->acceptMode();
        title = dialog->windowTitle();
        typeFileName(dialog, sound);
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(ShowFileDialog(nullptr, filter, OfnOpenOneFile, QStringLiteral("Pick"), dir.path()),
              sound);
    EXPECT_EQ(mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(title, QStringLiteral("Pick"));

    answer = answerDialog([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(ShowFileDialog(nullptr, filter, OfnOpenOneFile, QString(), dir.path()), QString());

    const QString target = dir.filePath(QStringLiteral("new.wav"));
    answer = answerDialog([&](QFileDialog* dialog) {
        mode = dialog->acceptMode();
        typeFileName(dialog, target);
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(ShowFileDialog(nullptr, filter, OfnSaveFile, QString(), dir.path()), target);
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
}

} // namespace
