// Developer outputs: answer lines in the log, the answer file and the template
// dump, all inside the debug folder and never on standard output.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/PMDebug.h"
#include "recognition/MRDAnswer.h"
#include "recognition/MRDResult.h"

namespace {

// A file that does not exist reads as an empty string, so a search in a log that was not yet
// created simply finds nothing.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own debug folder and captures standard output, so TearDown can check after
// every test that nothing was printed there.
class MrzAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mrz_answer_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetDebugState(0x80000001u, (dir_ + "/").c_str());
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The debug folder is unset before it is deleted, so that later log calls do not aim at it.
    SetDebugState(0, "");
    // rmdir removes only an empty folder; a new output file has to be added to this list. Names
    // that a test did not create fail to unlink without harm.
    for (const char *f : {"DebugLog.Log", "AnswerOutput.txt", "Template.txt"}) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  std::string log() { return slurp(dir_ + "/DebugLog.Log"); }
  std::string dir_;
};

TEST_F(MrzAnswer, PrintGoesToTheLogForPassportsOnly) {
  MRDAnswer a;
  std::memset(&a, 0, sizeof a);
  // The passport part is filled in, so the silence checked below must come from the form code
  // alone.
  a.formCode = MRD_FORM_IDCARD;
  std::memcpy(a.passport.docNumber, "L898902C3", 9);
  a.passport.docNumberValid = 1;
  EXPECT_EQ(MRDPrintAnswer(&a), 0);
  EXPECT_EQ(log().find("Second Line"), std::string::npos);
  a.formCode = MRD_FORM_PASSPORT;
  EXPECT_EQ(MRDPrintAnswer(&a), 0);
  const std::string l = log();
  EXPECT_NE(l.find("Second Line Passport Number is L898902C3\n"), std::string::npos);
  EXPECT_NE(l.find("First Line Country failed\n"), std::string::npos);
}

TEST_F(MrzAnswer, AnswerFileListsCandidates) {
  MRDAnswer a;
  std::memset(&a, 0, sizeof a);
  a.formCode = MRD_FORM_PASSPORT;
  // The number's flag stays 0 from the memset, which is what makes the writer list the candidates.
  MRDAnswerString c[2] = {{9, "L898902C3"}, {9, "L8989O2C3"}};
  a.passport.docNumberCands = {c, 2};
  a.passport.sex = 'F';
  a.passport.sexValid = 1;
  EXPECT_EQ(MRDWriteAnswerFile(&a), 0);
  const std::string f = slurp(dir_ + "/AnswerOutput.txt");
  EXPECT_NE(f.find("1.PassportNumber is L898902C3 L8989O2C3 \n"), std::string::npos);
  EXPECT_NE(f.find("4.Gender is F\n"), std::string::npos);
  EXPECT_EQ(f.substr(0, 91), std::string(90, '-') + "\n");
  // No debug folder: nothing is written anywhere.
  SetDebugState(0x80000001u, "");
  EXPECT_EQ(MRDWriteAnswerFile(&a), 0);
  EXPECT_EQ(access("AnswerOutput.txt", F_OK), -1);
}

TEST_F(MrzAnswer, TemplateDumpCountsAddUp) {
  // A dark bar in columns 10 to 19 and five dark rows at the top leave both dark and light cells
  // at every size.
  uint8_t glyph[30 * 30];
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) glyph[y * 30 + x] = (x >= 10 && x < 20) || y < 5 ? 0 : 255;
  ASSERT_EQ(MRDDumpTemplate(glyph, 30, 30, 7), 0);
  const std::string f = slurp(dir_ + "/Template.txt");
  // Captures size, set and count; the 7 is the index passed to the dump. The lines that repeat
  // "RoundSize" inside an allocation do not match, since there no " = number;" follows.
  std::regex size(R"(\[(\d+)\]\[7\]\.(Char|NoChar)RoundSize = (\d+);)");
  int blocks = 0, chars = 0;
  for (std::sregex_iterator it(f.begin(), f.end(), size), end; it != end; ++it) {
    const int s = std::stoi((*it)[1]), n = std::stoi((*it)[3]);
    if ((*it)[2] == "Char") {
      // blocks grows after the second set of a size, so the sizes must run from 15 up without a
      // gap, ending at 26.
      EXPECT_EQ(s, 15 + blocks);
      chars = n;
      EXPECT_GT(n, 0);
    } else {
      EXPECT_EQ(chars + n, s * s);
      ++blocks;
    }
  }
  EXPECT_EQ(blocks, 12);
  EXPECT_EQ(MRDDumpTemplate(glyph, 1, 30, 7), -4002);
}

}  // namespace
