/*
 * Checks what a message box returns when no person is there to press a button. A box takes an
 * answer queued in its own process, then one from the queue the whole machine shares, and failing
 * both its default button. What was shown is read back from the transcript as rows of text,
 * caption, flags, answer and process id. Answers must be queued before the call they are meant
 * for, because MessageBox returns with its answer already chosen.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::platform::BoxRecord;
using mfp::platform::QueueAnswer;
using mfp::platform::QueueMachineAnswer;
using mfp::platform::Transcript;

// The exact row counts in the tests need an empty transcript and empty answer queues at the start.
class MessageBoxTest : public mfp::testing::MachineTest {};

TEST_F(MessageBoxTest, AnswersComeFromThisProcessThenTheMachineThenTheDefault) {
  QueueMachineAnswer(IDNO);
  QueueAnswer(IDCANCEL);
  QueueAnswer(IDYES);
  EXPECT_EQ(MessageBoxA(HWND{}, "first", "Ask", MB_YESNOCANCEL | MB_ICONQUESTION), IDCANCEL);
  EXPECT_EQ(MessageBoxW(HWND{}, u"second", u"Ask", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(HWND{}, "third", "Ask", MB_YESNO), IDNO);
  // Both queues are empty by now, so this IDNO comes from MB_DEFBUTTON2, the second of Yes and No.
  EXPECT_EQ(MessageBoxA(HWND{}, "fourth", "Ask", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxA(HWND{}, "fifth", nullptr, MB_OKCANCEL | MB_ICONERROR | MB_TOPMOST), IDOK);

  auto boxes = Transcript();
  ASSERT_EQ(boxes.size(), 5u);
  const std::u16string texts[] = {u"first", u"second", u"third", u"fourth", u"fifth"};
  const int answers[] = {IDCANCEL, IDYES, IDNO, IDNO, IDOK};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].text, texts[i]);
    EXPECT_EQ(boxes[i].answer, answers[i]);
    EXPECT_EQ(boxes[i].processId, static_cast<std::uint32_t>(::getpid()));
  }
  EXPECT_EQ(boxes[0].caption, u"Ask");
  EXPECT_EQ(boxes[0].flags, MB_YESNOCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(boxes[4].caption, u"Error");  // a box without a caption
  // The flags are recorded whole, with the icon and topmost bits that have no part in choosing the
  // answer.
  EXPECT_EQ(boxes[4].flags, MB_OKCANCEL | MB_ICONERROR | MB_TOPMOST);

  mfp::platform::ClearTranscript();
  EXPECT_TRUE(Transcript().empty());
}

TEST_F(MessageBoxTest, DefaultButtonsAndRefusedAnswers) {
  struct Case {
    UINT flags;
    int expected;
  };
  // With nothing queued the flags alone decide: MB_DEFBUTTON2 on Yes, No, Cancel gives IDNO.
  const Case defaults[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
      {MB_YESNO | MB_DEFBUTTON4, IDYES},  // past the last button: the first one
  };
  for (const auto& c : defaults) EXPECT_EQ(MessageBoxA(HWND{}, "t", "c", c.flags), c.expected) << c.flags;

  // An answer that is not one of the buttons is used up and refused.
  QueueAnswer(IDYES);
  QueueAnswer(IDRETRY);
  // IDYES is no button here, so the default, Cancel, is returned. IDRETRY is still queued for the
  // next box, whose own default would have been IDCANCEL.
  EXPECT_EQ(MessageBoxA(HWND{}, "t", "c", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  EXPECT_EQ(MessageBoxA(HWND{}, "t", "c", MB_RETRYCANCEL | MB_DEFBUTTON2), IDRETRY);
  QueueMachineAnswer(IDCANCEL);
  EXPECT_EQ(MessageBoxA(HWND{}, "t", "c", MB_OK), IDOK);
  // IDOK shows that the box before used up the machine's IDCANCEL, though it could not return it.
  EXPECT_EQ(MessageBoxA(HWND{}, "t", "c", MB_OKCANCEL), IDOK);

  // No known button set: no box.
  std::size_t shown = Transcript().size();
  EXPECT_EQ(MessageBoxA(HWND{}, "t", "c", 0x7), 0);
  EXPECT_EQ(Transcript().size(), shown);
}

// The same box, nobody answering it, comes again at a human pace; an
// answered one and another box do not wait.
TEST_F(MessageBoxTest, AnUnansweredBoxThatComesAgainWaitsASecond) {
  // On the virtual clock the pace can be measured exactly, as a difference of two readings.
  mfp::platform::UseVirtualClock();
  const std::uint64_t start = mfp::platform::ClockNow();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MessageBoxA(HWND{}, "Door Open!!", "Warning", MB_OKCANCEL), IDOK);
  // Three showings make two waits, as the first has nothing to repeat.
  EXPECT_EQ(mfp::platform::ClockNow() - start, 2 * mfp::platform::kUnansweredBoxPace);
  const std::uint64_t then = mfp::platform::ClockNow();
  QueueAnswer(IDOK);
  EXPECT_EQ(MessageBoxA(HWND{}, "Door Open!!", "Warning", MB_OKCANCEL), IDOK);
  EXPECT_EQ(MessageBoxA(HWND{}, "Paper Jam!!", "Error", MB_OK), IDOK);
  EXPECT_EQ(mfp::platform::ClockNow(), then);
}

// The transcript keeps its newest rows; the numbers of the rows go on, so
// that what came after a row is found after the oldest ones rolled off.
TEST_F(MessageBoxTest, TheTranscriptKeepsItsNewestRows) {
  mfp::platform::NoteInTranscript(u"Test", u"first");
  const std::int64_t first = mfp::platform::TranscriptEnd();
  // With N rows kept, the loop writes first + 1 to first + N and the box becomes first + N + 1.
  // The newest N therefore begin at first + 2.
  for (std::int64_t i = 0; i < mfp::platform::kTranscriptRows; ++i) mfp::platform::NoteInTranscript(u"Test", u"more");
  MessageBoxA(HWND{}, "last", "Test", MB_OK);
  const auto rows = Transcript();
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), mfp::platform::kTranscriptRows);
  EXPECT_EQ(rows.front().seq, first + 2);
  EXPECT_EQ(rows.back().text, u"last");
  EXPECT_EQ(rows.back().seq, mfp::platform::TranscriptEnd());
  // The argument is a row number, and only rows after it are returned.
  const auto after = Transcript(mfp::platform::TranscriptEnd() - 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].text, u"last");
}

TEST_F(MessageBoxTest, TheTranscriptAndTheMachineQueueAreMachineWide) {
  QueueMachineAnswer(IDRETRY);  // for the child's box
  int status = mfp::testing::RunInChild([] {
    int answer = MessageBoxA(HWND{}, "Caf\xE9 paper out", "Printer", MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    QueueMachineAnswer(IDCANCEL);  // for the parent's box
    // The child's result travels back as its status, which the parent checks.
    return answer == IDRETRY ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The default would be IDOK, so IDCANCEL can only be the answer the child queued.
  EXPECT_EQ(MessageBoxW(HWND{}, u"Stop?", u"Printer", MB_OKCANCEL), IDCANCEL);

  auto boxes = Transcript();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].processId, boxes[1].processId);
  // The byte E9 given to the ANSI call is stored as the UTF-16 letter é.
  EXPECT_EQ(boxes[0].text, u"Café paper out");
  EXPECT_EQ(boxes[0].answer, IDRETRY);
  EXPECT_EQ(boxes[1].processId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(boxes[1].answer, IDCANCEL);
}

TEST_F(MessageBoxTest, BoxesAreEchoedWhenAsked) {
  ::setenv("MFP_ECHO_BOXES", "1", 1);
  ::testing::internal::CaptureStderr();
  MessageBoxA(HWND{}, "Out of paper", "Print Status", MB_OK);
  // Capturing ends before the checks, so their failure messages reach the real stderr.
  std::string echoed = ::testing::internal::GetCapturedStderr();
  ::unsetenv("MFP_ECHO_BOXES");
  EXPECT_NE(echoed.find("Print Status"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("Out of paper"), std::string::npos) << echoed;
  // Neither caption nor text contains a capital OK, so the match must come from another part of
  // the echo.
  EXPECT_NE(echoed.find("OK"), std::string::npos) << echoed;
}

}  // namespace
