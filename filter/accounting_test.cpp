// Accounting: the JSON reader of the tool's job file, the tool run without a
// shell, and the monitor's account dialog.
#include "accounting.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>

#include "driver_feature.h"
#include "testing/JobRunSupport.h"

namespace {

// Each pair in fields holds a JsonField index and the text expected there after the call; ok is
// the expected return value.
struct JsonCase {
  const char* name;
  std::string text;
  bool ok;
  std::vector<std::pair<int, std::string>> fields;
};

// In the numeric case the 5 is not kept, leaving USERNAME, x, y, so USERNAME takes x. The cases
// that must fail also expect an empty USERNAME, as fields are filled only once the closing brace
// was found.
TEST(ParseJSONText, ReadsTheSevenKeys) {
  const std::string longValue(200, 'v');
  const JsonCase cases[] = {
      {"all keys, any case",
       R"({"authcode":"A1","UserName":"bob","ACCTPASS":"pw","DUPLEX":"on","DUPLEXTYPE":"BOOKLET",
           "NOTIFYURL":"http://n","CHECKAUTHCODEURL":"http://c"})",
       true,
       {{JSON_AUTHCODE, "A1"}, {JSON_USERNAME, "bob"}, {JSON_ACCTPASS, "pw"}, {JSON_DUPLEX, "on"},
        {JSON_DUPLEXTYPE, "BOOKLET"}, {JSON_NOTIFYURL, "http://n"}, {JSON_CHECKAUTHCODEURL, "http://c"}}},
      {"number between pairs shifts nothing", R"({"n": 5, "USERNAME": "bob"})", true,
       {{JSON_USERNAME, "bob"}}},
      {"a numeric value takes the next string", R"({"USERNAME": 5, "x": "y"})", true,
       {{JSON_USERNAME, "x"}}},
      {"no closing brace", R"({"USERNAME": "bob")", false, {{JSON_USERNAME, ""}}},
      {"string without closing quote", R"({"USERNAME": "bob)", false, {{JSON_USERNAME, ""}}},
      {"no object", R"("USERNAME": "bob")", false, {{JSON_USERNAME, ""}}},
      {"long value is cut", "{\"USERNAME\": \"" + longValue + "\"}", true,
       {{JSON_USERNAME, longValue.substr(0, kJsonEntryLength - 1)}}},
      {"key without value", R"({"a":"b","USERNAME"})", true, {{JSON_USERNAME, ""}}},
  };
  for (const JsonCase& c : cases) {
    // info starts uninitialised; the empty fields expected below rely on the clearing that
    // ParseJSONText does first.
    JsonJobInfo info;
    EXPECT_EQ(ParseJSONText(c.text.data(), c.text.size(), &info) != FALSE, c.ok) << c.name;
    for (const auto& f : c.fields) EXPECT_EQ(std::string(info.entry[f.first]), f.second) << c.name;
  }
}

TEST(ParseJSONText, ManyStringsAreBounded) {
  std::string text = "{";
  // 200 pairs make 400 strings, so USERNAME is the 401st, far past the 50 kept; k24 is the last
  // key stored. The call still returns TRUE because the scan runs on to the closing brace.
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\": \"v\", ";
  text += "\"USERNAME\": \"late\"}";
  JsonJobInfo info;
  EXPECT_TRUE(ParseJSONText(text.data(), text.size(), &info));
  EXPECT_STREQ(info.entry[JSON_USERNAME], "") << "only the first strings are kept";
}

class Accounting : public JobRun {
 protected:
  // Looks for the prefix that RunAccountingTool gives its mkdtemp folder; an empty list means that
  // RemoveAccountingJobFile took the folder away, which needs the job file gone first.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, "qvacct", 6) == 0) found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  }
};

// The title reaches the tool as one argument; nothing else runs.
TEST_F(Accounting, ToolRunsWithoutAShell) {
  Configure("printer q usb://Norvex/QZ58\n", DF_ACCOUNTING_TOOL,
            std::string("*qvAccountingTool: \"") + QV_ACCTOOL_PROGRAM + "\"\n");
  const std::string marker = dir_.File("ran");
  // Joins a separator, &&, a command substitution, backquotes, a pipe and a redirection; a shell
  // taking it apart could leave ran, ran2, ran3 or ran4 behind.
  const std::string title = "a; touch " + marker + " && $(touch " + marker + "2) `touch " + marker +
                            "3` | ../../x > " + marker + "4";
  RunSpec spec = Spec({"duplex=1", "pages=2"}, title);
  spec.env.push_back("ACCTOOL_LOG=" + dir_.File("tool.log"));
  RunResult r = RunProgram(spec);
  EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
  QvgdiJob job = Parse(r);
  EXPECT_EQ(job.pages.size(), 2u);
  EXPECT_TRUE(job.HasLine("@PJL SET USERNAME=\"carol\""));
  EXPECT_TRUE(job.HasLine("@PJL SET FAUTHCODE=\"A1\""));
  EXPECT_TRUE(job.HasLine("@PJL SET DUPLEX=OFF"));

  const std::string log = ReadFileText(dir_.File("tool.log"));
  // The five are the program path, -f, the job file, -n and the title; a title split at its blanks
  // would raise the count.
  EXPECT_EQ(log.rfind("argc=5\n-f\n", 0), 0u) << log;
  EXPECT_NE(log.find("\n-n\n" + title + "\n"), std::string::npos) << log;
  struct stat st;
  for (const char* suffix : {"", "2", "3", "4"})
    EXPECT_NE(stat((marker + suffix).c_str(), &st), 0) << "something ran: " << suffix;
  EXPECT_TRUE(Leftovers().empty()) << "the job file and its folder are removed";
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
}

// A missing tool or an unusable job file: the accounting lines stay empty.
TEST_F(Accounting, MissingToolLeavesEmptyValues) {
  // The fork can succeed here while execv fails, so the child leaves with 127 and no job file
  // exists. The run must still exit with 0 and print its page.
  Configure("printer q usb://Norvex/QZ58\n", DF_ACCOUNTING_TOOL,
            std::string("*qvAccountingTool: \"") + dir_.File("no-such-tool") + "\"\n");
  RunResult r = RunProgram(Spec({}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_EQ(job.pages.size(), 1u);
  EXPECT_TRUE(job.HasLine("@PJL SET USERNAME=\"\""));
  EXPECT_TRUE(Leftovers().empty());
}

// The edition's codes come from the PPD when it has them.
TEST_F(Accounting, EditionCodesFromTheSettings) {
  // AUTH42 and ORDER42 pass UsableCode with 6 and 7 characters, within the limit of 20. The round
  // without attributes expects the built-in values of AccountingSettings.
  for (bool fromPpd : {false, true}) {
    Configure("printer q usb://Norvex/QZ58\n", DF_ACCOUNTING_CODES,
              fromPpd ? "*qvAuthCode: \"AUTH42\"\n*qvOrderNo: \"ORDER42\"\n" : "");
    RunResult r = RunProgram(Spec({}));
    EXPECT_EQ(r.exitStatus, 0);
    QvgdiJob job = Parse(r);
    const std::string auth = fromPpd ? "AUTH42" : "QVAUTH00000000000000";
    const std::string order = fromPpd ? "ORDER42" : "QVORDER0000000000000";
    EXPECT_TRUE(job.HasLine("@PJL SET FAUTHCODE=" + auth)) << fromPpd;
    EXPECT_TRUE(job.HasLine("@PJL SET ORDERNO=" + order)) << fromPpd;
    EXPECT_EQ(r.err.find(auth), std::string::npos) << "codes are not logged";
  }
}

// The monitor's dialog answers name and password; the password is not logged.
TEST_F(Accounting, DialogAnswer) {
  Configure("printer q usb://Norvex/QZ58\naccount dave pass123\n", 0);
  // Type 2 needs both ID and password before AccountingDlg accepts the answer; its log line gets
  // kHiddenSecret in the password's place.
  RunResult r = RunProgram(Spec({"int12=2"}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.HasLine("@PJL SET USERNAME=\"dave\""));
  EXPECT_EQ(r.err.find("pass123"), std::string::npos);
  EXPECT_NE(ReadFileText(dir_.File("calls")).find("what=8 printer=q size=10410 type=2"),
            std::string::npos);
}

// A dialog nobody answers ends at its time-out and the job prints.
TEST_F(Accounting, UnansweredDialogTimesOut) {
  // 500 lies within the allowed 100 to 3600000 ms and is shorter than one kDialogPoll of 3000 ms,
  // so the wait must end between two reads.
  Configure("printer q usb://Norvex/QZ58\n", 0, "*qvAccountDialogTimeout: \"500\"\n");
  // AccountingDlg turns every type but 2 into 1, hence type=1 below for int12=3.
  RunResult r = RunProgram(Spec({"int12=3"}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_EQ(job.pages.size(), 1u);
  EXPECT_NE(ReadFileText(dir_.File("calls")).find("what=8 printer=q size=10410 type=1"),
            std::string::npos);
}

}  // namespace
