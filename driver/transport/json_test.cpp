/*
 * Checks mJSONParser on text held in memory, then the device-file functions on real files under a
 * temporary HOME. Parser tests follow one path: Load a document, look values up with GetKeyValue,
 * and compare value and type with Python's answer or a table. Device tests write a file where
 * XrlDeviceFilePath expects it, call ReadXrlDeviceFile, and check the entry, the refusal or the
 * logged reason. HOME, the working directory and the driver log belong to the whole process, so
 * tests that change them set them up and restore or end them in a fixed order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "base/QvDbg.h"
#include "transport/XrlDeviceFile.h"
#include "mJSONParser.h"

namespace {

// Wraps inner in depth objects, so Nest(2, "1") gives {"k": {"k": 1}}. Containers inside inner add
// levels of their own: the "deep" document below has its outer object, 60 from here and one array,
// 62 in all.
std::string Nest(int depth, const std::string &inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"k\": ";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "}";
  return s;
}

// Owns one fresh directory from construction to destruction, when the whole tree goes. As a
// fixture member or a local it must outlive all use of the paths built from it.
class TempDir {
public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal. The member then keeps a copy, since the array ends with the
    // constructor.
    char tmpl[] = "/tmp/qvjsonXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { qvtest::runTool({"rm", "-rf", path}); }
  std::string path;
};

// Replaces the file's earlier content. Binary mode and the string's own length carry CR LF and
// zero bytes through unchanged, which several cases rely on. The temporary stream closes at the
// end of the statement, so the data is in the file before the caller reads it back.
void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Documents Python's json module reads too; every value the lookup paths reach
// must agree with what Python makes of it.
TEST(JsonReader, AgreesWithPythonOnValidDocuments) {
  if (!qvtest::haveTool("python3")) GTEST_SKIP() << "python3 missing";
  const std::string script = std::string(QV_SOURCE_DIR) + "/driver/transport/json_compare.py";
  // Raw strings keep backslashes as they stand, so the reader and Python both meet the escapes
  // themselves and not the characters they name.
  const std::string docs[] = {
      R"({"VendorName": "Norvex", "ProductName": "QZ58", "SerialNo": "SN001", "VID": "0x3a5c", "PID": "2ecd", "IpAddr": "127.0.0.1", "ScSiPort": 9100, "DeviceType": "1"})",
      R"({ "a" : { "b" : { "c" : [ 1 , 2.5 , -3e2 , 0.05 , -0 , 1E+5 , 2e-3 ] } } , "d" : [ ] , "e" : { } })",
      R"({"esc": "q\"uote \\ slash\/ \b\f\n\r\t \u00e9\u20AC", "utf8": "Größe €", "t": true, "f": false, "n": null})",
      R"({"list": [{"x": 1, "y": [true, null]}, {"x": "two"}, [3, 4], "five", 6, 7, 8, 9, 10, 11, 12, 13]})",
      R"({"dup": 1, "dup": 2, "pre": "a", "prefix": "shadowed", "other": "b"})",
      R"({"long": ")" + std::string(4000, 'x') + R"("})",
      "{\"deep\": " + Nest(60, "[\"bottom\"]") + "}",
      R"([1, {"a": 2}, "three"])",
      // JSON's four whitespace characters between tokens, as editors and tools write them.
      "{\n\t\"VendorName\":\t\"Norvex\",\n\t\"ScSiPort\": 9100,\n\t\"list\": [\n\t\t1,\n\t\t2\n\t]\n}\n",
      "{\r\n  \"VendorName\": \"Norvex\",\r\n  \"ScSiPort\": 9100\r\n}\r\n",
      "\r\n\t { \"a\" \t:\r\n 1 \r, \"b\"\n:[ \t2\r\n,\t3 ] } \t\r\n",
  };
  TempDir dir;
  std::vector<std::string> files;
  for (const std::string &doc : docs) {
    // The size is taken before the push, so docs[0] becomes doc0.json and files[i] stays paired
    // with docs[i] in the loop below.
    files.push_back(dir.path + "/doc" + std::to_string(files.size()) + ".json");
    WriteFile(files.back(), doc);
  }
  // The script runs twice over the same files. The "paths" run comes first because the loop reads
  // its .paths files; the loop writes a .results file beside each document, and the "check" run
  // then judges them.
  std::vector<std::string> argv = {"python3", script, "paths"};
  argv.insert(argv.end(), files.begin(), files.end());
  auto r = qvtest::runTool(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string &doc = docs[i];
    SCOPED_TRACE(doc.substr(0, 80));
    mJSONParser json;
    // Starts at a value Load should not leave behind, so the 0 expected below shows that success
    // writes the offset too.
    long offset = -1;
    ASSERT_TRUE(json.Load(doc.c_str(), &offset));
    EXPECT_EQ(offset, 0);
    std::ifstream paths(files[i] + ".paths");
    std::ostringstream results;
    std::string path;
    int count = 0;
    while (std::getline(paths, path)) {
      char *value = nullptr;
      int type = 0;
      if (json.GetKeyValue(path.c_str(), &value, &type)) {
        // One result a line: line ends inside an object's or array's text are
        // whitespace to JSON, a space keeps the value's meaning.
        std::string text = value;
        // Strings are left alone because the reader refuses raw control characters inside them, so
        // a change here could only hide an error. In other types one byte replaces one byte, and
        // the text keeps its length.
        if (type != mJSONParser::TYPE_STRING)
          for (char &ch : text)
            if (ch == '\n' || ch == '\r') ch = ' ';
        results << path << '\t' << type << '\t' << text << '\n';
      }
      else
        results << path << "\tMISSING\n";
      // Counts missing paths as well: this number only shows that the script supplied something to
      // look up, while right and wrong answers are left to the "check" run.
      ++count;
    }
    WriteFile(files[i] + ".results", results.str());
    // A document that opens with an array may have no paths. The test looks at the very first
    // byte, so the document that begins with CR LF is exempt as well.
    if (doc[0] == '{') {
      EXPECT_GT(count, 0);
    }
  }
  // Slot 2 holds the mode, after the interpreter and the script; the file list behind it stays the
  // same.
  argv[2] = "check";
  r = qvtest::runTool(argv);
  EXPECT_EQ(r.status, 0) << r.err;
}

// The reader's own rules: numbers are checked character by character, and input
// deeper or longer than its limits fails.
TEST(JsonReader, RefusesWhatItsGrammarRefuses) {
  struct Case {
    const char *name;
    std::string text;
    // Offsets count bytes from 0 and name the first byte that cannot continue the text. In [1.2.3]
    // the second point is byte 4; in [01] the 0 is a complete number, so the 1 at byte 2 is the
    // offender. Text that ends too early gives its length, as three spaces give 3.
    long offset;  // where parsing stopped; -1: not checked
  };
  const Case cases[] = {
      {"form feed between tokens", "{\f\"a\": 1}", 1},
      {"vertical tab after a number", "{\"a\": 1\v}", 7},
      {"tab inside a string", "{\"a\": \"x\ty\"}", -1},
      {"top-level number", "1", 0},
      {"top-level string", "\"a\"", 0},
      {"only spaces", "   ", 3},
      {"text after the value", "{} x", 3},
      {"two values", "{}{}", 2},
      {"unclosed object", "{\"a\": 1", -1},
      {"missing colon", "{\"a\" 1}", -1},
      {"trailing comma in object", "{\"a\": 1,}", -1},
      {"trailing comma in array", "[1,]", -1},
      {"key without quotes", "{a: 1}", -1},
      {"single-quoted string", "{\"a\": 'x'}", -1},
      {"backslash value", "{\"a\": \\x}", -1},
      {"control character in string", "{\"a\": \"x\x01y\"}", -1},
      {"unterminated string", "{\"a\": \"xyz", -1},
      {"bad escape", "{\"a\": \"\\x\"}", -1},
      {"short unicode escape", "{\"a\": \"\\u12G4\"}", -1},
      {"leading zero", "[01]", 2},
      {"negative leading zero", "[-01]", 3},
      {"three zeros", "[000]", 3},
      {"minus inside", "[1-2]", 2},
      {"plus before exponent", "[+1]", 1},
      {"plus without exponent", "[1+2]", 2},
      {"point first", "[-.5]", 2},
      {"two points", "[1.2.3]", 4},
      {"exponent without digits", "[1e]", 3},
      {"exponent sign without digits", "[1e+]", 4},
      {"two exponents", "[1e5e3]", 4},
      {"sign after exponent digits", "[1e5-3]", 4},
      {"letter in number", "[12x]", 3},
      {"number at the end of text", "[12", 3},
      {"lone minus", "[-]", -1},
      {"fals", "[fals]", -1},
      {"tru", "[tru]", -1},
      {"nul", "[nul]", -1},
      {"word with tail", "[truex]", -1},
      {"unexpected token", "[@]", 1},
      {"nesting too deep", Nest(mJSONParser::kMaxDepth + 1, "1"), -1},
      {"string too long", "{\"a\": \"" + std::string(mJSONParser::kMaxValueLength + 1, 'y') + "\"}", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each case, so a lookup that succeeds can't be answered from an earlier
    // document.
    mJSONParser json;
    long offset = -1;
    EXPECT_FALSE(json.Load(c.text.c_str(), &offset));
    if (c.offset >= 0) {
      EXPECT_EQ(offset, c.offset);
    }
    char *value = nullptr;
    int type = 0;
    // A failed Load must leave nothing to find, even where "a" was read before the error, as in
    // {"a": 1} with a vertical tab after the number.
    EXPECT_FALSE(json.GetKeyValue("a", &value, &type));
  }
  // The limits themselves still load.
  mJSONParser json;
  // Both limits are inclusive: kMaxDepth levels and kMaxValueLength characters load, one more of
  // either is refused above. The second Load reuses the parser without Unload. No lookup follows,
  // because the temporary texts are gone once each statement ends.
  long offset = -1;
  EXPECT_TRUE(json.Load(Nest(mJSONParser::kMaxDepth, "1").c_str(), &offset));
  EXPECT_TRUE(json.Load(("{\"a\": \"" + std::string(mJSONParser::kMaxValueLength, 'y') + "\"}").c_str(),
                        &offset));
  // Empty text fails without touching the offset, unlike text of spaces only, which reports its
  // end. A caller that reads the offset after a failure therefore has to initialise it.
  offset = 77;
  EXPECT_FALSE(json.Load("", &offset));
  EXPECT_EQ(offset, 77);
}

TEST(JsonReader, AcceptsWhatItsGrammarAccepts) {
  // Near neighbours of the refused cases: -0 and 0.05 pass where -01 and 01 fail, and a tab or
  // line end may follow a number or a word where a vertical tab may not.
  for (const char *text : {"[0.05]", "[-0]", "[0]", "[10]", "[1E+5]", "[ 1 , 2 ]", "{\"a\":[]}",
                           "{\"a\": \"\\u00ff\\/\"}", "[false, true, null]", "{\t\"a\": 1}",
                           "{\"a\": 1,\n\"b\": 2}", "{\"a\": 1}\r", "{\"a\": 1}\r\n", "\t[1\t,\r\n2]\n",
                           "[12\t]", "[true\r\n]", "{\"a\":\n\tnull}"}) {
    SCOPED_TRACE(text);
    mJSONParser json;
    long offset = -1;
    EXPECT_TRUE(json.Load(text, &offset));
  }
}

TEST(JsonReader, LooksUpByPath) {
  mJSONParser json;
  long offset = 0;
  // The raw string puts a backslash and an n into "s", four characters in all, and the lookup must
  // return the same four.
  ASSERT_TRUE(json.Load(R"({"VendorName": "N", "s": "a\nb", "o": {"p": [10, {"q": "deep"}]}, "n": 5})",
                        &offset));
  struct Case {
    const char *path;
    bool found;
    const char *value;
    int type;
  };
  // A dot steps into an object and [i] into an array, counted from 0. For o.p[1].q the steps are
  // the object o, its array p, the second element {"q": "deep"}, then "deep". Objects and arrays
  // come back as their source text, spaces included. p has two elements, so [2] is missing, and a
  // step into the number n finds nothing.
  const Case cases[] = {
      {"VendorName", true, "N", mJSONParser::TYPE_STRING},
      {"VendorNameX", false, nullptr, 0},  // a key is matched whole, never as a beginning
      {"s", true, "a\\nb", mJSONParser::TYPE_STRING},       // escapes stay as written
      {"o", true, "{\"p\": [10, {\"q\": \"deep\"}]}", mJSONParser::TYPE_OBJECT},
      {"o.p", true, "[10, {\"q\": \"deep\"}]", mJSONParser::TYPE_ARRAY},
      {"o.p[0]", true, "10", mJSONParser::TYPE_NUMBER},
      {"o.p[1].q", true, "deep", mJSONParser::TYPE_STRING},
      {"o.p[2]", false, nullptr, 0},
      {"o.p[x]", false, nullptr, 0},
      {"o.p[1", false, nullptr, 0},
      {"o.p[]", false, nullptr, 0},
      {"n.x", false, nullptr, 0},
      {"missing", false, nullptr, 0},
      {"Vendor", false, nullptr, 0},
      {"", false, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char *value = nullptr;
    int type = 0;
    // Stops the test on a mismatch, since value is still null when an expected path was not found.
    ASSERT_EQ(json.GetKeyValue(c.path, &value, &type), c.found);
    if (c.found) {
      EXPECT_STREQ(value, c.value);
      EXPECT_EQ(type, c.type);
    }
  }
  EXPECT_FALSE(json.GetKeyValue(nullptr, nullptr, nullptr));
  // "n" is a key of the loaded document, so the miss below can only come from Unload.
  json.Unload();
  char *value = nullptr;
  int type = 0;
  EXPECT_FALSE(json.GetKeyValue("n", &value, &type));
}

// The device file in a temporary HOME.
class DeviceFileTest : public ::testing::Test {
protected:
  // Makes the directories but not the file, so each test decides what stands in its place. mkdir
  // creates one level at a time, hence the two calls in this order.
  void SetUp() override {
    const char *home = getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (home) savedHome = home, hadHome = true;
    setenv("HOME", dir.path.c_str(), 1);
    ASSERT_EQ(mkdir((dir.path + "/Documents").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir.path + "/Documents/XRL").c_str(), 0700), 0);
    file = dir.path + "/Documents/XRL/XRL.json";
  }
  // Runs before the members are destroyed, so HOME points away from the directory by the time it
  // is removed. An unset HOME is unset again and not left as an empty string.
  void TearDown() override {
    if (hadHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
  }
  TempDir dir;
  std::string file, savedHome;
  bool hadHome = false;
};

// The tables below edit this text by searching for its pieces, such as 9100 or SN001, so a changed
// value must be changed there too. VID has a 0x prefix and PID has none, to cover both spellings;
// DeviceType is absent.
const char kGoodFile[] =
    "{ \"VendorName\": \"Norvex\",\n  \"ProductName\": \"QZ58\",\n  \"SerialNo\": \"SN001\",\n"
    "  \"VID\": \"0x0A1B\",\n  \"PID\": \"2c3d\",\n  \"IpAddr\": \"192.168.1.20\",\n"
    "  \"ScSiPort\": 9100\n}\n";

TEST_F(DeviceFileTest, ReadsTheEntryIntoARecord) {
  WriteFile(file, kGoodFile);
  XrlDeviceEntry e;
  ASSERT_TRUE(ReadXrlDeviceFile(&e));
  EXPECT_STREQ(e.szVendorName, "Norvex");
  EXPECT_STREQ(e.szProductName, "QZ58");
  EXPECT_STREQ(e.szSerialNo, "SN001");
  EXPECT_EQ(e.wVID, 0x0A1B);
  // "2c3d" is read as hexadecimal without a prefix.
  EXPECT_EQ(e.wPID, 0x2C3D);
  EXPECT_STREQ(e.szIpAddr, "192.168.1.20");
  EXPECT_EQ(e.wPort, 9100);
  // The file has no DeviceType, and a missing one reads as 0 where a missing SerialNo refuses the
  // file.
  EXPECT_EQ(e.lDeviceType, 0);

  QvDrvDeviceInformation record;
  FillXrlDeviceRecord(e, &record);
  // The link is virtual, yet the ids still go into the record's Usb block.
  EXPECT_EQ(record.LinkType, QV_LINK_VIRTUAL);
  EXPECT_EQ(record.Block.Usb.wVID, 0x0A1B);
  EXPECT_EQ(record.Block.Usb.wPID, 0x2C3D);
  EXPECT_STREQ(record.szVendorName, "Norvex");
  EXPECT_STREQ(record.szModelName, "QZ58");
  EXPECT_STREQ(record.szSerialNumber, "SN001");
  EXPECT_STREQ(record.szLinkAddress, "192.168.1.20");
  EXPECT_EQ(record.wLinkPort, 9100);
}

TEST_F(DeviceFileTest, GivesNoDeviceForABadFile) {
  const std::string good = kGoodFile;
  // Changes the first match only, in a copy of the good text. A piece that isn't there makes
  // std::string::replace throw, so a mistyped case can't pass as an unchanged file.
  auto replace = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char *name;
    std::string text;
    bool ok;
  };
  // Limits are tried from both sides where it matters: 127 characters of serial fit with their
  // ending zero and 128 do not. 0x10000 is the first id that needs a 17th bit. The cut before the
  // closing brace still holds all the keys, so it is refused for its form alone.
  const Case cases[] = {
      {"device type given", replace("9100", "9100, \"DeviceType\": 1"), true},
      {"port as a string of digits", replace("9100", "\"9100\""), true},
      {"port as an array", replace("9100", "[9100]"), false},
      {"empty", "", false},
      {"missing key", replace("\"SerialNo\"", "\"Number\""), false},
      {"not JSON", "VendorName=Norvex\n", false},
      {"vendor id beyond 16 bits", replace("0x0A1B", "0x10000"), false},
      {"negative port", replace("9100", "-1"), false},
      {"port beyond 16 bits", replace("9100", "70000"), false},
      {"address longer than its field", replace("192.168.1.20", "192.168.100.200.1"), false},
      {"serial longer than its field", replace("SN001", std::string(128, 'S')), false},
      {"serial that just fits", replace("SN001", std::string(127, 'S')), true},
      {"host name for the address", replace("192.168.1.20", "localhost"), false},
      {"address part beyond 255", replace("192.168.1.20", "192.168.1.256"), false},
      {"address of three parts", replace("192.168.1.20", "192.168.1"), false},
      {"IPv6 address", replace("192.168.1.20", "::1"), false},
      {"port 0", replace("9100", "0"), false},
      {"byte-order mark before the text", "\xEF\xBB\xBF" + good, true},
      {"byte-order mark alone", "\xEF\xBB\xBF", false},
      {"cut short", good.substr(0, good.find("\"IpAddr\"")), false},
      {"cut before its closing brace", good.substr(0, good.rfind('}')), false},
      {"zero bytes after the object", good + std::string(64, '\0'), false},
      {"a zero byte inside", good.substr(0, 10) + '\0' + good.substr(10), false},
      {"vendor id with letters past its digits", replace("0x0A1B", "0x0A1BZ"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, c.text);
    XrlDeviceEntry e;
    EXPECT_EQ(ReadXrlDeviceFile(&e), c.ok);
  }
}

// The search resumes behind the inserted text, which lets to contain from. Turning "\n" into
// "\r\n" in "a\nb" replaces at 1 and goes on at 3; resuming at 2 would find the same line feed for
// ever. from must not be empty.
std::string ReplaceAll(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Valid JSON in any of its whitespace gives the same entry: files written by
// editors on other systems end lines with CR LF and indent with tabs.
TEST_F(DeviceFileTest, ReadsFilesInAnyJsonWhitespace) {
  const std::string good = kGoodFile;
  struct Case {
    const char *name;
    std::string text;
  };
  const Case cases[] = {
      {"spaces and line feeds", good},
      {"tab indentation", ReplaceAll(good, "\n  ", "\n\t")},
      {"CR LF line ends", ReplaceAll(good, "\n", "\r\n")},
      {"tabs and CR LF", ReplaceAll(ReplaceAll(good, "\n  ", "\n\t"), "\n", "\r\n")},
      {"tabs around colons and commas", ReplaceAll(ReplaceAll(good, "\": ", "\"\t:\t"), ",\n", "\t,\n")},
      {"one line", ReplaceAll(ReplaceAll(good, "\n  ", " "), "\n", "")},
      {"blank lines before and after", "\r\n\t\n" + good + "\r\n\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, c.text);
    XrlDeviceEntry e;
    // Ends the test on a refusal, so the fields are compared only after a successful read.
    ASSERT_TRUE(ReadXrlDeviceFile(&e));
    EXPECT_STREQ(e.szVendorName, "Norvex");
    EXPECT_STREQ(e.szSerialNo, "SN001");
    EXPECT_EQ(e.wVID, 0x0A1B);
    EXPECT_EQ(e.wPID, 0x2C3D);
    EXPECT_STREQ(e.szIpAddr, "192.168.1.20");
    EXPECT_EQ(e.wPort, 9100);
  }
}

// The driver log a user reads names the file and says why it was refused.
TEST_F(DeviceFileTest, RefusalReasonReachesTheDriverLog) {
  const std::string logDir = dir.path + "/log", conf = dir.path + "/Debug.conf";
  ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
  WriteFile(conf, "DebugLevel 1\nSavePath " + logDir + "\nBufferedLog 0\n");
  ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
  const std::string good = kGoodFile;
  struct Case {
    const char *name;
    std::string text;  // "" with fifo: a pipe in the file's place
    bool fifo;
    const char *reason;
  };
  // Each case has one defect, so the reason is unambiguous. The oversized text is 70000 spaces
  // before a good object, which would be valid JSON, so only its size can refuse it.
  const Case cases[] = {
      {"host name", ReplaceAll(good, "192.168.1.20", "localhost"), false,
       "IpAddr = localhost is not a dotted IPv4 address"},
      {"cut short", good.substr(0, good.rfind('}')), false, "it is no complete JSON object"},
      {"missing key", ReplaceAll(good, "\"SerialNo\"", "\"Number\""), false, "it has no SerialNo"},
      {"empty", "", false, "it is empty"},
      {"a pipe", "", true, "it is not a regular file"},
      {"too large", std::string(70000, ' ') + good, false, "it is larger than 65536 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case logs the same file name, so the old log goes first; otherwise a reason from an
    // earlier case could satisfy the search.
    unlink((logDir + "/QVDrv.txt").c_str());
    InitializeDbgFrom(conf.c_str(), (logDir + "/").c_str());
    // The path must be free: mkfifo fails on an existing name, and WriteFile on the pipe left by
    // the case before would block waiting for a reader.
    unlink(file.c_str());
    if (c.fifo) ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else WriteFile(file, c.text);
    XrlDeviceEntry e;
    EXPECT_FALSE(ReadXrlDeviceFile(&e));
    // Logging ends before the log is read back, and the next round starts it again.
    TerminateDbg();
    std::ifstream in(logDir + "/QVDrv.txt");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text must hold the full path and the reason together; on failure the whole log is
    // printed.
    EXPECT_NE(log.find(" json file " + file + " refused: " + c.reason), std::string::npos) << log;
  }
}

TEST_F(DeviceFileTest, GivesNoDeviceWithoutAFile) {
  XrlDeviceEntry e;
  EXPECT_FALSE(ReadXrlDeviceFile(&e));  // no file
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(ReadXrlDeviceFile(&e));  // a pipe: refused without blocking
  // Each kind of file is removed before the next takes its name, as mkfifo and mkdir don't replace
  // what is there.
  unlink(file.c_str());
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  EXPECT_FALSE(ReadXrlDeviceFile(&e));
  rmdir(file.c_str());
  WriteFile(file, std::string(70000, ' ') + kGoodFile);
  EXPECT_FALSE(ReadXrlDeviceFile(&e));  // far larger than a device file
  // A good file is back in place, so the refusals that follow come from the missing HOME and not
  // from the file.
  WriteFile(file, kGoodFile);
  unsetenv("HOME");
  EXPECT_EQ(XrlDeviceFilePath(), "");
  EXPECT_FALSE(ReadXrlDeviceFile(&e));
}

// Only an absolute HOME names the file, and only while the name fits: a relative one
// would read the working directory's file (here, a good one).
TEST_F(DeviceFileTest, GivesNoDeviceForARelativeOrOverlongHome) {
  WriteFile(file, kGoodFile);
  char saved[4096];
  // The working directory is saved first because the test moves into the temporary one, where "."
  // as HOME would lead to the good file.
  ASSERT_TRUE(getcwd(saved, sizeof(saved)));
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // The slash, kXrlPathMaxBytes - 24 letters and the 23 characters of /Documents/XRL/XRL.json add
  // up to exactly kXrlPathMaxBytes, a length that is already refused.
  const std::string overlong = "/" + std::string(kXrlPathMaxBytes - 24, 'h');  // 128 with the name
  // An empty HOME is set but names no directory; joined blindly it would give an absolute path
  // from the root, so it has to be refused like the relative ones.
  for (const std::string &home : {std::string("."), std::string(""), std::string("./"), overlong}) {
    SCOPED_TRACE(home);
    setenv("HOME", home.c_str(), 1);
    XrlDeviceEntry e;
    EXPECT_EQ(XrlDeviceFilePath(), "");
    EXPECT_FALSE(ReadXrlDeviceFile(&e));
  }
  // Goes back before the fixture removes the directory, so later tests don't run in one that no
  // longer exists.
  EXPECT_EQ(chdir(saved), 0);
}

}  // namespace
